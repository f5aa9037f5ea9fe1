// End-to-end: vorlink pack -n. The image is taken apart by the test's own
// parsing, the "UsbHead" and "FlashHead" entries are unscrambled with the
// reference RC4 and every head field and digest is checked independently.
// The tool runs as a copy in a directory of its own, where the head files are
// made and must never be left behind.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/idb_head.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;

// Stands for "no parameter file" in the case table. Zero can't do that, because a file of length 0
// is a case of its own: it is written and passed to the tool, and must leave the default words as
// they are.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One record of a table together with the data it points to. Nothing is unscrambled while parsing;
// that is left to plain_boot_entry and plain_loader_entry, as the two kinds are stored
// differently.
struct Entry {
    std::string name;
    std::uint32_t type = 0;
    // Exactly as in the image file, zero fill included, and still scrambled where the image says
    // so.
    Bytes stored;
};

struct Image {
    // The first four bytes of the file. The tests expect "LDR " from a pack with -n and "BOOT"
    // from one without.
    std::string tag;
    std::uint8_t rc4Disable = 0;
    // Zero means that the 471 and 472 entries are scrambled, anything else that they are stored
    // plain. Loader entries don't depend on it.
    std::uint8_t bootRc4Off = 0;
    // Kept apart by table and in the order of the records, since the tests find the heads at index
    // 0 and the caller's files by position.
    std::vector<Entry> e471, e472, loader;
};

// Parses a loader image from its literal offsets; checks the CRC trailer.
Image parse_image(const Bytes& b)
{
    // The smallest size let through, 106 bytes, is a header of 102 bytes and the 4-byte CRC
    // trailer.
    Image image;
    EXPECT_GE(b.size(), 106u);
    // EXPECT_GE only records the failure, and ASSERT can't be used in a function that returns a
    // value. Returning here keeps the fixed offsets below inside the buffer; the caller then sees
    // an image with empty tables.
    if (b.size() < 106) return image;
    image.tag.assign(b.begin(), b.begin() + 4);
    image.rc4Disable = b[44];
    image.bootRc4Off = b[45];
    // The sum covers the whole file but its own four bytes at the end.
    EXPECT_EQ(vt::le32(b, b.size() - 4), vt::ref_crc32(b.data(), b.size() - 4)) << "CRC trailer";
    // Each table is described by a count byte with its 32-bit offset right behind it, and the
    // three descriptions lie 6 bytes apart.
    const struct {
        std::size_t countAt, offsetAt;
        std::vector<Entry>* into;
    } tables[] = {{25, 26, &image.e471}, {31, 32, &image.e472}, {37, 38, &image.loader}};
    for (const auto& t : tables) {
        for (std::size_t i = 0; i < b[t.countAt]; ++i) {
            // Records are 57 bytes long, so the second record of a table at 102 starts at 159.
            const std::size_t r = vt::le32(b, t.offsetAt) + 57 * i;
            Entry e;
            // Names are 16-bit units from byte 5 of the record, ended by a zero unit or by the
            // limit of 20. A name of 20 characters has no zero behind it, so the limit is needed
            // to keep from reading on into the offset field at byte 45.
            for (std::size_t u = 0; u < 20 && vt::le16(b, r + 5 + 2 * u) != 0; ++u) {
                e.name.push_back(static_cast<char>(vt::le16(b, r + 5 + 2 * u)));
            }
            e.type = vt::le32(b, r + 1);
            const std::uint32_t offset = vt::le32(b, r + 45);
            const std::uint32_t size = vt::le32(b, r + 49);
            // The sum is made in 64 bits, because two 32-bit values could wrap round and look
            // small. Data must also end before the 4-byte trailer.
            EXPECT_LE(std::uint64_t{offset} + size, b.size() - 4) << e.name;
            // Skips the record after the failed check, so that the copy below can't run past the
            // buffer. The table then comes out one entry short, which the count checks of the
            // caller notice.
            if (std::uint64_t{offset} + size > b.size() - 4) continue;
            e.stored.assign(b.begin() + offset, b.begin() + offset + size);
            t.into->push_back(e);
        }
    }
    return image;
}

// Whole-entry RC4 for 471 / 472 entries unless they are stored plain.
Bytes plain_boot_entry(const Image& image, const Entry& e)
{
    // Works on a copy, so the stored bytes stay as they were. RC4 XORs a keystream onto the data,
    // so running it a second time undoes it.
    Bytes data = e.stored;
    if (image.bootRc4Off == 0) vt::ref_rc4(data.data(), data.size());
    return data;
}

// Loader entries are always stored block-wise scrambled.
Bytes plain_loader_entry(const Entry& e)
{
    Bytes data = e.stored;
    // Unlike the boot entries, the data goes through the cipher in blocks, and no header flag is
    // asked.
    vt::ref_rc4_blocks(data.data(), data.size());
    return data;
}

// Words of a parameter file laid over their defaults, as the head must hold them.
template <std::size_t N>
std::array<std::uint32_t, N> words_over(std::array<std::uint32_t, N> words, const Bytes& file)
{
    // Lays the default words out as little-endian bytes, puts the file over the front and reads
    // the words back. A file of 5 bytes thus replaces word 0 and the lowest byte of word 1 and
    // leaves the rest at their defaults. The file must not be longer than 4 * N bytes, the size of
    // this buffer.
    Bytes bytes(4 * N);
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<std::uint8_t>(words[i] >> (8 * j));
    }
    std::copy(file.begin(), file.end(), bytes.begin());
    for (std::size_t i = 0; i < N; ++i) words[i] = vt::le32(bytes, 4 * i);
    return words;
}

// Copies the tool into a directory below the working directory and runs it from there. The two
// places differ, so a head file left beside the tool and one left in the working directory can be
// told apart.
class PackNewIdb : public ::testing::Test {
protected:
    // Must be declared before bin, whose initialiser uses it: members are set up in the order of
    // their declaration.
    vt::TempDir work;
    fs::path bin = work / "bin";
    fs::path exe;

    void SetUp() override
    {
        // The directory has to exist before the tool can be copied into it.
        fs::create_directory(bin);
        exe = vt::copy_tool_into(bin);
    }

    // Runs with work as the current directory, which is why the cases can name their files without
    // a path.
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

    // Adds an option and the line the tool must print for it in one step, so that the two lists
    // keep the same order. An empty value stands for an option that takes none, such as -n or -k,
    // and puts no empty argument on the command line.
    void add(const std::string& option, const std::string& value, const std::string& line)
    {
        args.push_back(option);
        if (!value.empty()) args.push_back(value);
        echo.push_back(line);
    }
    // Builds the complete expected output: banner, echo lines in the order of the options, then
    // the closing lines in tail.
    std::string output(const std::vector<std::string>& tail) const
    {
        std::string text(vt::kBanner);
        for (const std::string& line : echo) text += line + "\n";
        for (const std::string& line : tail) text += line + "\n";
        return text;
    }
};

// Packs each case, takes the image apart and compares both the entries and the two heads with
// values worked out here from the input files alone.
TEST_F(PackNewIdb, HeadsDescribeTheImagesWithTheirParameters)
{
    const struct {
        const char* name;
        // File sizes, one file per number. The table has files below, at and just above 2048
        // bytes, empty ones, and up to four images for one head.
        std::vector<std::size_t> s471, s472, sLoader;
        bool keepKey;
        const char* rc4;  // null: no -r
        // 40 bytes fill the ten words of -p and 32 bytes the eight of -q and of -l. The other
        // lengths end early, some in the middle of a word, as 5, 13 and 31 do.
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
        // The 471 and 472 files share one list, because the USB head describes both, the 471 files
        // first. The flash head describes only the loader files.
        std::vector<Bytes> usbImages, loaderImages;
        std::vector<std::string> n471, n472, nLoader;
        // Goes up with each file, so no two input files of a case are made from the same seed.
        std::uint32_t seed = 1;
        for (std::size_t k = 0; k < c.s471.size(); ++k) {
            const std::string name = "u" + std::to_string(k);
            usbImages.push_back(vt::pattern(c.s471[k], seed++));
            vt::write_bytes(work / (name + ".bin"), usbImages.back());
            cmd.add("-1", name + ".bin", "471 entry is " + name + ".bin");
            n471.push_back(name);
        }
        for (std::size_t k = 0; k < c.s472.size(); ++k) {
            const std::string name = "v" + std::to_string(k);
            usbImages.push_back(vt::pattern(c.s472[k], seed++));
            vt::write_bytes(work / (name + ".bin"), usbImages.back());
            cmd.add("-2", name + ".bin", "472 entry is " + name + ".bin");
            n472.push_back(name);
        }
        for (std::size_t k = 0; k < c.sLoader.size(); ++k) {
            const std::string name = "f" + std::to_string(k);
            loaderImages.push_back(vt::pattern(c.sLoader[k], seed++));
            vt::write_bytes(work / (name + ".bin"), loaderImages.back());
            cmd.add("-3", name + ".bin", "loader entry is " + name + ".bin");
            nLoader.push_back(name);
        }
        if (c.rc4 != nullptr) cmd.add("-r", c.rc4, std::string("rc4 flag is ") + c.rc4);
        cmd.add("-n", "", "new idb flag is set");
        if (c.keepKey) cmd.add("-k", "", "keep key flag is set");

        std::array<std::uint32_t, 10> boot0{};
        std::array<std::uint32_t, 8> boot1{};
        // The defaults of the loader words are four pairs of 0xFFFFFFFF and 0. A 12-byte file
        // replaces the first three words and leaves the pattern from the fourth on.
        std::array<std::uint32_t, 8> loaderWords = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
        if (c.p != kNone) {
            const Bytes file = vt::pattern(c.p, 77);
            vt::write_bytes(work / "p.bin", file);
            cmd.add("-p", "p.bin", "boot0 param file is p.bin");
            boot0 = words_over(boot0, file);
        }
        if (c.q != kNone) {
            const Bytes file = vt::pattern(c.q, 78);
            vt::write_bytes(work / "q.bin", file);
            cmd.add("-q", "q.bin", "boot1 param file is q.bin");
            boot1 = words_over(boot1, file);
        }
        if (c.l != kNone) {
            const Bytes file = vt::pattern(c.l, 79);
            vt::write_bytes(work / "l.bin", file);
            cmd.add("-l", "l.bin", "loader param file is l.bin");
            loaderWords = words_over(loaderWords, file);
        }
        cmd.add("-o", "out.img", "output File is out.img");

        const vt::RunResult run = pack(cmd.args);
        EXPECT_EQ(run.out, cmd.output({"Info:Pack loader ok."}));
        EXPECT_EQ(run.err, "");
        // The output is compared first, so a failed run still shows what it printed. Without an
        // image there is nothing to parse, so the test stops here.
        ASSERT_EQ(run.status, 0);
        expect_no_head_files(c.name);

        const Image image = parse_image(vt::read_bytes(work / "out.img"));
        EXPECT_EQ(image.tag, "LDR ");
        // The head adds one entry to the 471 table and one to the loader table, and none to the
        // 472 table. These checks stop the test on a mismatch because the loops below index by
        // position.
        ASSERT_EQ(image.e471.size(), c.s471.size() + 1);
        ASSERT_EQ(image.e472.size(), c.s472.size());
        ASSERT_EQ(image.loader.size(), c.sLoader.size() + 1);

        // The heads come first, the caller's files follow in their order.
        const std::size_t headSize = c.keepKey ? 4096 : 2048;
        EXPECT_EQ(image.e471[0].name, "UsbHead");
        EXPECT_EQ(image.loader[0].name, "FlashHead");
        for (std::size_t k = 0; k < n471.size(); ++k) {
            EXPECT_EQ(image.e471[k + 1].name, n471[k]);
            EXPECT_EQ(plain_boot_entry(image, image.e471[k + 1]), vt::padded_image(usbImages[k]));
        }
        for (std::size_t k = 0; k < n472.size(); ++k) {
            EXPECT_EQ(image.e472[k].name, n472[k]);
            // 472 files follow the 471 files in usbImages: with two of each, the second 472 file
            // is usbImages[2 + 1].
            EXPECT_EQ(plain_boot_entry(image, image.e472[k]), vt::padded_image(usbImages[n471.size() + k]));
        }
        for (std::size_t k = 0; k < nLoader.size(); ++k) {
            EXPECT_EQ(image.loader[k + 1].name, nLoader[k]);
            EXPECT_EQ(plain_loader_entry(image.loader[k + 1]), vt::padded_image(loaderImages[k]));
        }

        // The -l words are left empty for the USB head and appear only in the flash head below,
        // while both heads must carry the -p and -q words.
        vt::expect_new_idb_head(plain_boot_entry(image, image.e471[0]), {headSize, usbImages, {}, boot0, boot1},
                                "UsbHead");
        vt::expect_new_idb_head(plain_loader_entry(image.loader[0]),
                                {headSize, loaderImages, {loaderWords.begin(), loaderWords.end()}, boot0, boot1},
                                "FlashHead");
    }
}

// Stops the packer at different stages, from the first head to the writing of the image, and
// checks after each that neither head file remains.
TEST_F(PackNewIdb, FailuresLeaveNoHeadFileBehind)
{
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}) vt::write_bytes(work / name, Bytes(100, 1));
    {
        std::ofstream(work / "huge.bin").close();
        // 40 MiB are 81920 sectors of 512 bytes, past the limit of 65535. Resizing gives the file
        // its length without writing the data.
        fs::resize_file(work / "huge.bin", 40u << 20);
    }
    const std::vector<std::string> base = {"pack", "-c", "-QXF3", "-v", "1.2", "-n"};
    const std::vector<std::string> baseEcho = {"chip is -QXF3", "version is 1.2", "new idb flag is set"};
    const struct {
        const char* name;
        // Always in pairs, as the loop below reads two strings at a time.
        std::vector<std::string> entries;  // option, file pairs
        std::string out;
        std::vector<std::string> tail;     // lines after the echo lines
        // The packer's own negative code; vt::exit_of turns it into the status the process ends
        // with.
        int status;
    } cases[] = {
        {"five usb images",
         {"-1", "a.bin", "-1", "b.bin", "-1", "c.bin", "-2", "d.bin", "-2", "e.bin", "-3", "a.bin"}, "out.img",
         {"failed to create usbhead.bin for new idb,images is too more"}, -11},
        {"missing 471 file",
         {"-1", "missing.bin", "-3", "a.bin"}, "out.img",
         {"Error:open missing.bin failed,err=2", "failed to create usbhead.bin for new idb"}, -11},
        {"usb images past sector 65535",
         {"-1", "huge.bin", "-3", "a.bin"}, "out.img",
         {"Error:images end past sector 65535", "failed to create usbhead.bin for new idb"}, -11},
        {"five loader images",
         {"-1", "a.bin", "-3", "a.bin", "-3", "b.bin", "-3", "c.bin", "-3", "d.bin", "-3", "e.bin"}, "out.img",
         {"failed to create flashhead.bin for new idb,images is too more"}, -11},
        {"missing loader file",
         {"-1", "a.bin", "-3", "b.bin", "-3", "missing.bin"}, "out.img",
         {"Error:open missing.bin failed,err=2", "failed to create flashhead.bin for new idb"}, -11},
        {"output in a missing directory",
         {"-1", "a.bin", "-3", "b.bin"}, "nodir/out.img",
         {"create loader failed,err=2"}, -7},
        {"output cannot be written",
         {"-1", "a.bin", "-3", "b.bin"}, "/dev/full",
         {"Error:write loader failed,err=28"}, -15},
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
        // Matters most in the rows that fail after the USB head, at the flash head or at the
        // image, when a head may already have been made.
        expect_no_head_files(c.name);
        // The heads are made before the output is opened, so a failure with -11 must leave no
        // image. The other rows can't be asked this: /dev/full exists anyway.
        if (c.status == -11) {
            EXPECT_FALSE(fs::exists(work / c.out)) << "no image is opened";
        }
    }
}

// Head files left from earlier must survive a pack without -n, and must be neither used nor kept
// by one with -n.
TEST_F(PackNewIdb, StaleHeadFilesAreReplacedAndRemoved)
{
    vt::write_bytes(work / "a.bin", vt::pattern(3000, 1));
    vt::write_bytes(work / "b.bin", vt::pattern(100, 2));
    // Longer than the 2048-byte head expected below, so old content taken over in whole or left as
    // a tail would not pass for a head.
    const Bytes stale(5000, 0xEE);

    // Without -n the head files are none of the packer's business.
    vt::write_bytes(bin / "UsbHead.bin", stale);
    vt::write_bytes(bin / "FlashHead.bin", stale);
    vt::RunResult run = pack({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "a.bin", "-3", "b.bin", "-o", "plain.img"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(parse_image(vt::read_bytes(work / "plain.img")).tag, "BOOT");
    EXPECT_EQ(vt::read_bytes(bin / "UsbHead.bin"), stale);
    EXPECT_EQ(vt::read_bytes(bin / "FlashHead.bin"), stale);

    run = pack({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "a.bin", "-3", "b.bin", "-n", "-o", "new.img"});
    ASSERT_EQ(run.status, 0) << run.out;
    // The old files are gone too, not just the newly made ones.
    expect_no_head_files("after a pack over stale head files");
    const Image image = parse_image(vt::read_bytes(work / "new.img"));
    ASSERT_EQ(image.e471.size(), 2u);
    ASSERT_EQ(image.loader.size(), 2u);
    // The same default loader words as without a -l file in the test of the parameters.
    const std::array<std::uint32_t, 8> noLoadAddr = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
    vt::expect_new_idb_head(plain_boot_entry(image, image.e471[0]), {2048, {vt::pattern(3000, 1)}, {}, {}, {}},
                            "fresh UsbHead");
    vt::expect_new_idb_head(plain_loader_entry(image.loader[0]),
                            {2048, {vt::pattern(100, 2)}, {noLoadAddr.begin(), noLoadAddr.end()}, {}, {}},
                            "fresh FlashHead");
}

}  // namespace
