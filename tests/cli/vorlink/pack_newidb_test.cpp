// SPDX-License-Identifier: MIT
// End-to-end: vorlink pack -n. The image is taken apart by the tests' own
// reader and held to the packer's layout rules, the "UsbHead" and "FlashHead"
// entries are unscrambled with the reference RC4 and every head field and
// digest is checked independently.
// The tool runs as a copy in a directory of its own, where nothing may be
// made, changed or removed: the heads are built in memory.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "support/idb_head.h"
#include "support/image_reader.h"
#include "support/reference.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Words of a parameter file laid over their defaults, as the head must hold them.
template <std::size_t N>
std::array<std::uint32_t, N> words_over(std::array<std::uint32_t, N> words, const Bytes& file)
{
    Bytes bytes(4 * N);
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<std::uint8_t>(words[i] >> (8 * j));
    }
    std::copy(file.begin(), file.end(), bytes.begin());
    for (std::size_t i = 0; i < N; ++i) words[i] = vt::le32(bytes, 4 * i);
    return words;
}

class PackNewIdb : public ::testing::Test {
protected:
    vt::TempDir work;
    fs::path bin = work / "bin";
    fs::path exe;

    void SetUp() override
    {
        fs::create_directory(bin);
        exe = vt::copy_tool_into(bin);
    }

    vt::RunResult pack(const std::vector<std::string>& args) { return vt::run_tool(args, work.path(), exe); }

    void expect_no_head_files(const std::string& what)
    {
        EXPECT_FALSE(fs::exists(bin / "UsbHead.bin")) << what;
        EXPECT_FALSE(fs::exists(bin / "FlashHead.bin")) << what;
        EXPECT_FALSE(fs::exists(work / "UsbHead.bin")) << what;
        EXPECT_FALSE(fs::exists(work / "FlashHead.bin")) << what;
    }
};

// Arguments and the echo lines they give, built side by side.
struct CommandLine {
    std::vector<std::string> args;
    std::vector<std::string> echo;

    void add(const std::string& option, const std::string& value, const std::string& line)
    {
        args.push_back(option);
        if (!value.empty()) args.push_back(value);
        echo.push_back(line);
    }
    std::string output(const std::vector<std::string>& tail) const
    {
        std::string text(vt::kBanner);
        for (const std::string& line : echo) text += line + "\n";
        for (const std::string& line : tail) text += line + "\n";
        return text;
    }
};

TEST_F(PackNewIdb, HeadsDescribeTheImagesWithTheirParameters)
{
    const struct {
        const char* name;
        std::vector<std::size_t> s471, s472, sLoader;
        bool keepKey;
        const char* rc4;  // null: no -r
        std::size_t p, q, l;  // parameter file lengths, kNone: no file
    } cases[] = {
        {"one of each, no parameters", {3000}, {}, {5000, 100}, false, nullptr, kNone, kNone, kNone},
        {"4096-byte heads", {100}, {2049}, {4096}, true, nullptr, kNone, kNone, kNone},
        {"four images per head, full parameter files", {1, 2}, {3, 4}, {10, 20, 30, 40}, false, nullptr, 40, 32, 32},
        {"short parameter files, 471/472 stored plain", {700}, {}, {2048, 0}, false, "2", 0, 5, 4},
        {"5-byte boot0, both rc4 bits, 4096-byte heads", {3000, 0}, {5}, {1}, true, "3", 5, kNone, 12},
        {"loader marked rc4-disabled", {2048}, {}, {6000}, false, "1", 13, 31, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine cmd;
        cmd.args.push_back("pack");
        cmd.add("-c", "-QXF3", "chip is -QXF3");
        cmd.add("-v", "1.2", "version is 1.2");
        // 471 and 472 files are the images of the USB head, loader files
        // those of the flash head; in the image each kind's files follow its
        // head entry, if it has one.
        std::vector<Bytes> usbImages, loaderImages;
        struct Files {
            const char* option;
            const char* prefix;
            const char* kind;
            const std::vector<std::size_t>& sizes;
            std::vector<Bytes>& headImages;
            std::size_t firstIndex;  // of the files in their table
            std::vector<std::string> names = {};
            std::vector<Bytes> contents = {};
        };
        Files files[] = {
            {"-1", "u", "471", c.s471, usbImages, 1},
            {"-2", "v", "472", c.s472, usbImages, 0},
            {"-3", "f", "loader", c.sLoader, loaderImages, 1},
        };
        std::uint32_t seed = 1;
        for (Files& f : files) {
            for (std::size_t k = 0; k < f.sizes.size(); ++k) {
                const std::string name = f.prefix + std::to_string(k);
                f.contents.push_back(vt::pattern(f.sizes[k], seed++));
                f.headImages.push_back(f.contents.back());
                vt::write_bytes(work / (name + ".bin"), f.contents.back());
                cmd.add(f.option, name + ".bin", std::string(f.kind) + " entry is " + name + ".bin");
                f.names.push_back(name);
            }
        }
        if (c.rc4 != nullptr) cmd.add("-r", c.rc4, std::string("rc4 flag is ") + c.rc4);
        cmd.add("-n", "", "new idb flag is set");
        if (c.keepKey) cmd.add("-k", "", "keep key flag is set");

        std::array<std::uint32_t, 10> boot0{};
        std::array<std::uint32_t, 8> boot1{};
        std::array<std::uint32_t, 8> loaderWords = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
        // A parameter file of the given length (kNone: none) sets the words it covers.
        const auto param_file = [&](std::size_t length, const char* option, const std::string& name,
                                    const std::string& what, std::uint32_t fill, auto& words) {
            if (length == kNone) return;
            const Bytes file = vt::pattern(length, fill);
            vt::write_bytes(work / name, file);
            cmd.add(option, name, what + " param file is " + name);
            words = words_over(words, file);
        };
        param_file(c.p, "-p", "p.bin", "boot0", 77, boot0);
        param_file(c.q, "-q", "q.bin", "boot1", 78, boot1);
        param_file(c.l, "-l", "l.bin", "loader", 79, loaderWords);
        cmd.add("-o", "out.img", "output File is out.img");

        const vt::RunResult run = pack(cmd.args);
        EXPECT_EQ(run.out, cmd.output({"Info:Pack loader ok."}));
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(run.status, 0);
        expect_no_head_files(c.name);

        const vt::LoaderImage image = vt::read_packed_image(vt::read_bytes(work / "out.img"));
        EXPECT_EQ(image.tag, "LDR ");
        const std::vector<vt::ImageRecord>* tables[] = {&image.e471(), &image.e472(), &image.loader()};
        for (std::size_t t = 0; t < std::size(files); ++t) {
            ASSERT_EQ(tables[t]->size(), files[t].firstIndex + files[t].names.size()) << files[t].kind;
        }

        // The heads come first, the caller's files follow in their order.
        const std::size_t headSize = c.keepKey ? 4096 : 2048;
        EXPECT_EQ(image.e471().at(0).name, "UsbHead");
        EXPECT_EQ(image.loader().at(0).name, "FlashHead");
        for (std::size_t t = 0; t < std::size(files); ++t) {
            for (std::size_t k = 0; k < files[t].names.size(); ++k) {
                const vt::ImageRecord& record = tables[t]->at(files[t].firstIndex + k);
                EXPECT_EQ(record.name, files[t].names[k]);
                EXPECT_EQ(image.plain(record), vt::padded_image(files[t].contents[k]));
            }
        }

        vt::expect_new_idb_head(image.plain(image.e471().at(0)), {headSize, usbImages, {}, boot0, boot1}, "UsbHead");
        vt::expect_new_idb_head(image.plain(image.loader().at(0)),
                                {headSize, loaderImages, {loaderWords.begin(), loaderWords.end()}, boot0, boot1},
                                "FlashHead");
    }
}

TEST_F(PackNewIdb, FailuresLeaveNoHeadFileBehind)
{
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}) vt::write_bytes(work / name, Bytes(100, 1));
    {
        std::ofstream(work / "huge.bin").close();
        fs::resize_file(work / "huge.bin", 40u << 20);
    }
    const std::vector<std::string> base = {"pack", "-c", "-QXF3", "-v", "1.2", "-n"};
    const std::vector<std::string> baseEcho = {"chip is -QXF3", "version is 1.2", "new idb flag is set"};
    const struct {
        const char* name;
        std::vector<std::string> entries;  // option, file pairs
        std::string out;
        std::vector<std::string> tail;     // lines after the echo lines
        int status;
    } cases[] = {
        {"five usb images",
         {"-1", "a.bin", "-1", "b.bin", "-1", "c.bin", "-2", "d.bin", "-2", "e.bin", "-3", "a.bin"}, "out.img",
         {"failed to create usbhead.bin for new idb,images is too more"}, loader::kPackHeadFailed},
        {"missing 471 file",
         {"-1", "missing.bin", "-3", "a.bin"}, "out.img",
         {"Error:open missing.bin failed,err=2", "failed to create usbhead.bin for new idb"}, loader::kPackHeadFailed},
        {"usb images past sector 65535",
         {"-1", "huge.bin", "-3", "a.bin"}, "out.img",
         {"Error:images end past sector 65535", "failed to create usbhead.bin for new idb"}, loader::kPackHeadFailed},
        {"five loader images",
         {"-1", "a.bin", "-3", "a.bin", "-3", "b.bin", "-3", "c.bin", "-3", "d.bin", "-3", "e.bin"}, "out.img",
         {"failed to create flashhead.bin for new idb,images is too more"}, loader::kPackHeadFailed},
        {"missing loader file",
         {"-1", "a.bin", "-3", "b.bin", "-3", "missing.bin"}, "out.img",
         {"Error:open missing.bin failed,err=2", "failed to create flashhead.bin for new idb"}, loader::kPackHeadFailed},
        {"output in a missing directory",
         {"-1", "a.bin", "-3", "b.bin"}, "nodir/out.img",
         {"create loader failed,err=2"}, loader::kPackCreateFailed},
        {"output cannot be written",
         {"-1", "a.bin", "-3", "b.bin"}, "/dev/full",
         {"Error:write loader failed,err=28"}, loader::kPackWriteFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = base;
        std::vector<std::string> echo = baseEcho;
        for (std::size_t i = 0; i < c.entries.size(); i += 2) {
            args.push_back(c.entries[i]);
            args.push_back(c.entries[i + 1]);
            const std::string kind = c.entries[i] == "-1" ? "471" : c.entries[i] == "-2" ? "472" : "loader";
            echo.push_back(kind + " entry is " + c.entries[i + 1]);
        }
        args.push_back("-o");
        args.push_back(c.out);
        echo.push_back("output File is " + c.out);

        std::string expected(vt::kBanner);
        for (const std::string& line : echo) expected += line + "\n";
        for (const std::string& line : c.tail) expected += line + "\n";

        const vt::RunResult run = pack(args);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, vt::exit_of(c.status));
        expect_no_head_files(c.name);
        if (c.status == -11) {
            EXPECT_FALSE(fs::exists(work / c.out)) << "no image is opened";
        }
    }
}

TEST_F(PackNewIdb, HeadFilesInTheProgramDirectoryAreNeverTouched)
{
    vt::write_bytes(work / "a.bin", vt::pattern(3000, 1));
    vt::write_bytes(work / "b.bin", vt::pattern(100, 2));
    const Bytes stale(5000, 0xEE);

    // Files of the heads' names beside the program are neither read nor
    // replaced nor removed, with or without -n.
    vt::write_bytes(bin / "UsbHead.bin", stale);
    vt::write_bytes(bin / "FlashHead.bin", stale);
    vt::RunResult run = pack({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "a.bin", "-3", "b.bin", "-o", "plain.img"});
    ASSERT_EQ(run.status, 0) << run.out;
    const vt::LoaderImage plain = vt::read_packed_image(vt::read_bytes(work / "plain.img"));
    EXPECT_EQ(plain.tag, "BOOT");
    EXPECT_EQ(plain.find("UsbHead"), nullptr);
    EXPECT_EQ(plain.find("FlashHead"), nullptr);
    EXPECT_EQ(vt::read_bytes(bin / "UsbHead.bin"), stale);
    EXPECT_EQ(vt::read_bytes(bin / "FlashHead.bin"), stale);

    run = pack({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "a.bin", "-3", "b.bin", "-n", "-o", "new.img"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(vt::read_bytes(bin / "UsbHead.bin"), stale);
    EXPECT_EQ(vt::read_bytes(bin / "FlashHead.bin"), stale);
    const vt::LoaderImage image = vt::read_packed_image(vt::read_bytes(work / "new.img"));
    ASSERT_EQ(image.e471().size(), 2u);
    ASSERT_EQ(image.loader().size(), 2u);
    const std::array<std::uint32_t, 8> noLoadAddr = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
    vt::expect_new_idb_head(image.plain(image.e471().at(0)), {2048, {vt::pattern(3000, 1)}, {}, {}, {}},
                            "fresh UsbHead");
    vt::expect_new_idb_head(image.plain(image.loader().at(0)),
                            {2048, {vt::pattern(100, 2)}, {noLoadAddr.begin(), noLoadAddr.end()}, {}, {}},
                            "fresh FlashHead");
}

}  // namespace
