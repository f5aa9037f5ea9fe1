// SPDX-License-Identifier: MIT
// End-to-end: vorlink idb. Idblocks are built from images written by
// vorlink pack (with and without -n), from images built field by field, and
// from raw files; each is taken apart with the reference RC4 and checked
// field by field and byte for byte, new heads with digests from coreutils.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "support/idblock_check.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::RunResult;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kMiB = 1ull << 20;

// The banner followed by the lines.
std::string output_of(const std::vector<std::string>& lines)
{
    std::string text(vt::kBanner);
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "input files:" and one line per file.
std::vector<std::string> listing(const std::vector<std::string>& files)
{
    return concat({"input files:"}, files);
}

class IdbCommand : public testing::Test {
protected:
    vt::TempDir dir;

    RunResult idb(std::vector<std::string> args)
    {
        args.insert(args.begin(), "idb");
        RunResult run = vt::run_tool(args, dir.path());
        return run;
    }

    // Packs img with the built tool: a 471 entry plus the given options.
    void pack(const std::string& img, const std::vector<std::string>& options)
    {
        vt::write_bytes(dir / "u.bin", vt::pattern(100, 99));
        std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.2", "-1", "u.bin", "-o", img};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult run = vt::run_tool(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.out;
    }

    void file(const std::string& name, const Bytes& data) { vt::write_bytes(dir / name, data); }

    void sparse(const std::string& name, std::uint64_t size)
    {
        std::ofstream(dir / name).close();
        fs::resize_file(dir / name, size);
    }

    Bytes read(const std::string& name) { return vt::read_bytes(dir / name); }
    bool exists(const std::string& name) { return fs::exists(dir / name); }
};

// ---- legacy idblocks ---------------------------------------------------------

TEST_F(IdbCommand, LegacyFromLoaderImageKeepsOrUndoesTheScrambling)
{
    const struct {
        const char* name;
        std::size_t dataSize, bootSize;
        const char* rc4;
        bool plain;        // the payloads come out unscrambled
        bool bootFirst;    // FlashBoot packed before FlashData, among other loader entries
        std::size_t length;
    } cases[] = {
        {"rc4 0: payloads as stored", 8192, 16384, "0", false, false, (16 + 32 + 4) * 512},
        {"rc4 1: payloads plain", 8192, 16384, "1", true, false, (16 + 32 + 4) * 512},
        {"rc4 2 concerns 471/472 only", 4096, 6144, "2", false, false, 12288},
        {"rc4 3", 3000, 5000, "3", true, false, 12288},
        {"1-byte FlashData", 1, 2049, "0", false, false, 2048 + 2048 + 4096},
        {"empty FlashData", 0, 100, "1", true, false, 2048 + 2048},
        {"empty FlashBoot, found by name among others", 4097, 0, "0", false, true, 2048 + 6144},
        {"payloads past the read pieces, as stored", 65537, 1048577, "0", false, false, 2188 * 512},
        {"payloads past the read pieces, plain", 65537, 1048577, "1", true, true, 2188 * 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = vt::pattern(c.dataSize, 1);
        const Bytes boot = vt::pattern(c.bootSize, 2);
        file("FlashData.bin", data);
        file("FlashBoot.bin", boot);
        file("extra.bin", vt::pattern(3000, 3));
        std::vector<std::string> options = {"-r", c.rc4};
        if (c.bootFirst) {
            options = concat(options, {"-3", "extra.bin", "-3", "FlashBoot.bin", "-3", "FlashData.bin", "-3", "extra.bin"});
        } else {
            options = concat(options, {"-3", "FlashData.bin", "-3", "FlashBoot.bin"});
        }
        pack("img.bin", options);

        const RunResult run = idb({"-l", "-o", "out.img", "img.bin"});
        EXPECT_EQ(run.out, output_of({"set input file as loader ", "output file is out.img", "input files:", "img.bin",
                                      "creating idblock from loader...", "idblock binary saving at out.img",
                                      "Info:Creating idblock ok."}));
        EXPECT_EQ(run.status, 0);
        const Bytes out = read("out.img");
        EXPECT_EQ(out.size(), c.length);
        vt::expect_legacy_idb(out, data, boot, c.plain, c.name);
    }
}

TEST_F(IdbCommand, LegacyFromFilesIsTheIdblockOfTheLoaderImagePackedFromThem)
{
    const struct {
        std::size_t dataSize, bootSize;
        std::size_t length;
    } cases[] = {
        {4096, 6144, 12288}, {100, 5000, 10240}, {1, 1, 6144}, {0, 3000, 6144}, {2048, 0, 4096}, {0, 0, 2048},
        {1048577, 65537, 1120256},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.dataSize) + " + " + std::to_string(c.bootSize);
        SCOPED_TRACE(name);
        const Bytes data = vt::pattern(c.dataSize, 5);
        const Bytes boot = vt::pattern(c.bootSize, 6);
        file("a.bin", data);
        file("b.bin", boot);

        RunResult run = idb({"a.bin", "b.bin", "-o", "files.img"});
        EXPECT_EQ(run.out, output_of({"output file is files.img", "input files:", "a.bin", "b.bin",
                                      "Creating new idblock from files...", "idblock binary saving at files.img",
                                      "Info:Creating idblock ok."}));
        EXPECT_EQ(run.status, 0);
        const Bytes fromFiles = read("files.img");
        EXPECT_EQ(fromFiles.size(), c.length);
        vt::expect_legacy_idb(fromFiles, data, boot, false, name);

        file("FlashData.bin", data);
        file("FlashBoot.bin", boot);
        pack("img.bin", {"-r", "0", "-3", "FlashData.bin", "-3", "FlashBoot.bin"});
        run = idb({"-l", "img.bin", "-o", "loader.img"});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(read("loader.img"), fromFiles);
    }
}

// ---- new idblocks ------------------------------------------------------------

TEST_F(IdbCommand, NewFromPackedImageIsItsFlashHeadAndLoaderFiles)
{
    const struct {
        const char* name;
        std::vector<std::size_t> sizes;
        bool keepKey;
        const char* rc4;
        bool plain;
        bool params;  // a loader parameter file
    } cases[] = {
        {"rc4 0: every sector scrambled", {3000, 2048}, false, "0", false, false},
        {"rc4 1: plain", {3000, 2048}, false, "1", true, false},
        {"4096-byte head, rc4 3", {100}, true, "3", true, false},
        {"four images with an empty one, -k, parameters", {1, 0, 5000, 2048}, true, "0", false, true},
        {"rc4 2 leaves the flash images scrambled", {4096}, false, "2", false, true},
        {"an image past the read pieces, plain", {3000, 1048577}, false, "1", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt::HeadExpectation want;
        want.headSize = c.keepKey ? 4096 : 2048;
        std::vector<std::string> options = {"-n", "-r", c.rc4};
        if (c.keepKey) options.push_back("-k");
        std::vector<std::string> names;
        for (std::size_t k = 0; k < c.sizes.size(); ++k) {
            names.push_back("f" + std::to_string(k) + ".bin");
            want.images.push_back(vt::pattern(c.sizes[k], static_cast<std::uint32_t>(10 + k)));
            file(names.back(), want.images.back());
            options = concat(options, {"-3", names.back()});
        }
        if (c.params) {
            const Bytes words = vt::pattern(32, 7);
            file("l.bin", words);
            options = concat(options, {"-l", "l.bin"});
            for (std::size_t k = 0; k < c.sizes.size(); ++k) {
                want.imageParams.push_back(vt::le32(words, 8 * k));
                want.imageParams.push_back(vt::le32(words, 8 * k + 4));
            }
        }
        pack("img.bin", options);

        const RunResult run = idb({"-o", "out.img", "-l", "img.bin"});
        EXPECT_EQ(run.out, output_of({"output file is out.img", "set input file as loader ", "input files:", "img.bin",
                                      "creating new idblock from loader...", "idblock binary saving at out.img",
                                      "Info:Creating idblock ok."}));
        EXPECT_EQ(run.status, 0);
        const Bytes out = read("out.img");
        vt::expect_new_idb(out, want, !c.plain, c.name);

        // Unscrambled and without parameters, it is the idblock -n builds from the same files.
        if (c.plain && !c.keepKey && !c.params) {
            ASSERT_EQ(idb(concat({"-n", "-o", "files.img"}, names)).status, 0);
            EXPECT_EQ(read("files.img"), out);
        }
    }
    // The example of two files of 3000 and 2048 bytes: 2048 + 4096 + 2048 bytes.
    file("f0.bin", vt::pattern(3000, 1));
    file("f1.bin", vt::pattern(2048, 2));
    pack("img.bin", {"-n", "-3", "f0.bin", "-3", "f1.bin"});
    ASSERT_EQ(idb({"-l", "-o", "out.img", "img.bin"}).status, 0);
    EXPECT_EQ(read("out.img").size(), 8192u);
}

TEST_F(IdbCommand, NewFromOneToFourFiles)
{
    const std::vector<std::vector<std::size_t>> cases = {{3000}, {3000, 100}, {0, 5000, 1}, {2048, 1, 4096, 7}};
    for (const auto& sizes : cases) {
        vt::HeadExpectation want;
        std::vector<std::string> names;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            names.push_back("i" + std::to_string(k) + ".bin");
            want.images.push_back(vt::pattern(sizes[k], static_cast<std::uint32_t>(20 + k)));
            file(names.back(), want.images.back());
        }
        SCOPED_TRACE(std::to_string(sizes.size()) + " files");
        const RunResult run = idb(concat({"-n", "-o", "out.img"}, names));
        EXPECT_EQ(run.out, output_of(concat(concat({"set new idb flag ", "output file is out.img"}, listing(names)),
                                            {"Creating new idblock from files...", "idblock binary saving at out.img",
                                             "Info:Creating idblock ok."})));
        EXPECT_EQ(run.status, 0);
        vt::expect_new_idb(read("out.img"), want, false, "idb -n");
    }
}

// ---- the command -------------------------------------------------------------

TEST_F(IdbCommand, OptionsMayStandBeforeBetweenOrAfterTheFiles)
{
    file("a.bin", vt::pattern(3000, 1));
    file("b.bin", vt::pattern(5000, 2));
    file("FlashData.bin", vt::pattern(3000, 1));
    file("FlashBoot.bin", vt::pattern(5000, 2));
    pack("img.bin", {"-3", "FlashData.bin", "-3", "FlashBoot.bin"});
    const std::vector<std::string> legacyTail = {"Creating new idblock from files...", "idblock binary saving at out.img",
                                                 "Info:Creating idblock ok."};
    const std::vector<std::string> newTail = legacyTail;
    const std::vector<std::string> loaderTail = {"creating idblock from loader...", "idblock binary saving at out.img",
                                                 "Info:Creating idblock ok."};
    const std::string out = "output file is out.img";
    const std::string newFlag = "set new idb flag ";
    const std::string loaderFlag = "set input file as loader ";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        const char* sameAs;  // the file whose idblock this one must equal
    } cases[] = {
        {{"-o", "out.img", "a.bin", "b.bin"}, concat({out}, concat(listing({"a.bin", "b.bin"}), legacyTail)), "legacy"},
        {{"a.bin", "-o", "out.img", "b.bin"}, concat({out}, concat(listing({"a.bin", "b.bin"}), legacyTail)), "legacy"},
        {{"a.bin", "b.bin", "-o", "out.img"}, concat({out}, concat(listing({"a.bin", "b.bin"}), legacyTail)), "legacy"},
        {{"a.bin", "b.bin", "--out=out.img"}, concat({out}, concat(listing({"a.bin", "b.bin"}), legacyTail)), "legacy"},
        {{"a.bin", "--ou", "out.img", "b.bin"}, concat({out}, concat(listing({"a.bin", "b.bin"}), legacyTail)), "legacy"},
        {{"-o", "x.img", "a.bin", "b.bin", "-o", "out.img"},
         concat({"output file is x.img", out}, concat(listing({"a.bin", "b.bin"}), legacyTail)), "legacy"},
        {{"-x", "a.bin", "b.bin", "-o", "out.img"},
         concat({"Unknown option 120", out}, concat(listing({"a.bin", "b.bin"}), legacyTail)), "legacy"},
        {{"a.bin", "--bogus", "b.bin", "-o", "out.img"},
         concat({"Unknown option 0", out}, concat(listing({"a.bin", "b.bin"}), legacyTail)), "legacy"},
        {{"a.bin", "-n", "b.bin", "-o", "out.img"},
         concat({newFlag, out}, concat(listing({"a.bin", "b.bin"}), newTail)), "new"},
        {{"a.bin", "b.bin", "--out", "out.img", "--new"},
         concat({out, newFlag}, concat(listing({"a.bin", "b.bin"}), newTail)), "new"},
        {{"img.bin", "-o", "out.img", "--loader"}, concat({out, loaderFlag}, concat(listing({"img.bin"}), loaderTail)),
         "legacy"},
        {{"-l", "-n", "-o", "out.img", "img.bin"},
         concat({loaderFlag, newFlag, out}, concat(listing({"img.bin"}), loaderTail)), "legacy"},
        {{"-n", "a.bin", "-ol", "b.bin"}, {}, nullptr},  // -ol: "l" is the output path
    };
    std::map<std::string, Bytes> first;
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        fs::remove(dir / "out.img");
        const RunResult run = idb(c.args);
        if (c.sameAs == nullptr) {
            EXPECT_EQ(run.out, output_of({newFlag, "output file is l", "input files:", "a.bin", "b.bin",
                                          "Creating new idblock from files...", "idblock binary saving at l",
                                          "Info:Creating idblock ok."}));
            EXPECT_EQ(run.status, 0);
            continue;
        }
        EXPECT_EQ(run.out, output_of(c.lines));
        EXPECT_EQ(run.status, 0);
        const Bytes bytes = read("out.img");
        if (!first.contains(c.sameAs)) {
            first[c.sameAs] = bytes;
        } else {
            EXPECT_EQ(bytes, first[c.sameAs]);
        }
    }
    vt::expect_legacy_idb(first["legacy"], vt::pattern(3000, 1), vt::pattern(5000, 2), false, "legacy");
    vt::expect_new_idb(first["new"], {2048, {vt::pattern(3000, 1), vt::pattern(5000, 2)}, {}, {}, {}}, false, "new");
}

TEST_F(IdbCommand, EveryStatusWithItsMessages)
{
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}) file(name, vt::pattern(100, 1));
    file("FlashData.bin", vt::pattern(100, 2));
    file("FlashBoot.bin", vt::pattern(100, 3));
    pack("img.bin", {"-3", "FlashData.bin", "-3", "FlashBoot.bin"});
    const std::string out = "output file is out.img";
    const std::string create = "Creating new idblock from files...";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        int status;
    } cases[] = {
        {{"-o", "out.img"}, {out, "Error:No found any input file!"}, status::idb::kNoInput},
        {{"-n", "-l", "--out=out.img"},
         {"set new idb flag ", "set input file as loader ", out, "Error:No found any input file!"}, status::idb::kNoInput},
        {{"-l", "a.bin", "b.bin"},
         concat({"set input file as loader "}, concat(listing({"a.bin", "b.bin"}),
                                                      {"Error:Loader source must be only 1 input file!"})), status::idb::kLoaderNotOne},
        {{"-n", "-l", "-o", "out.img", "a.bin", "b.bin"},
         concat({"set new idb flag ", "set input file as loader ", out},
                concat(listing({"a.bin", "b.bin"}), {"Error:Loader source must be only 1 input file!"})), status::idb::kLoaderNotOne},
        {{"-n", "-o", "out.img", "a.bin", "b.bin", "c.bin", "d.bin", "e.bin"},
         concat({"set new idb flag ", out}, concat(listing({"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}),
                                                   {"Error:New idblock must be no more than 4 input files"})), status::idb::kTooManyNew},
        {{"a.bin"}, concat(listing({"a.bin"}), {"Error:idblock must be 2 input files"}), status::idb::kNotTwo},
        {{"-o", "out.img", "a.bin", "b.bin", "c.bin"},
         concat({out}, concat(listing({"a.bin", "b.bin", "c.bin"}), {"Error:idblock must be 2 input files"})), status::idb::kNotTwo},
        {{"-l", "-o", "out.img", "missing.img"},
         concat({"set input file as loader ", out},
                concat(listing({"missing.img"}), {"Error:Failed to open missing.img,err=2"})), status::idb::kFromLoader},
        {{"-l", "-o", "out.img", "a.bin"},
         concat({"set input file as loader ", out},
                concat(listing({"a.bin"}), {"Error:Failed to init boot object,err=-2!"})), status::idb::kFromLoader},
        {{"-l", "img.bin"},
         concat({"set input file as loader "},
                concat(listing({"img.bin"}), {"creating idblock from loader...", "Error:Failed to create ,err=2"})), status::idb::kFromLoader},
        {{"-l", "-o", "nodir/out.img", "img.bin"},
         concat({"set input file as loader ", "output file is nodir/out.img"},
                concat(listing({"img.bin"}),
                       {"creating idblock from loader...", "Error:Failed to create nodir/out.img,err=2"})), status::idb::kFromLoader},
        {{"-o", "/dev/full", "-l", "img.bin"},
         concat({"output file is /dev/full", "set input file as loader "},
                concat(listing({"img.bin"}),
                       {"creating idblock from loader...", "Error:write /dev/full failed,err=28"})), status::idb::kFromLoader},
        {{"-n", "-o", "out.img", "a.bin", "missing.bin"},
         concat({"set new idb flag ", out},
                concat(listing({"a.bin", "missing.bin"}), {create, "Error:open missing.bin failed,err=2"})), status::idb::kNew},
        {{"-n", "a.bin"},
         concat({"set new idb flag "}, concat(listing({"a.bin"}), {create, "Error:create failed,err=2"})), status::idb::kNew},
        {{"-n", "-o", "/dev/full", "a.bin"},
         concat({"set new idb flag ", "output file is /dev/full"},
                concat(listing({"a.bin"}), {create, "Error:write /dev/full failed,err=28"})), status::idb::kNew},
        {{"-o", "out.img", "missing.bin", "b.bin"},
         concat({out}, concat(listing({"missing.bin", "b.bin"}), {create, "Error:open missing.bin failed,err=2"})), status::idb::kLegacy},
        {{"-o", "out.img", "a.bin", "missing.bin"},
         concat({out}, concat(listing({"a.bin", "missing.bin"}), {create, "Error:open missing.bin failed,err=2"})), status::idb::kLegacy},
        {{"a.bin", "b.bin", "-o"},
         concat({"Missing option for 111"}, concat(listing({"a.bin", "b.bin"}), {create, "Error:create failed,err=2"})),
         status::idb::kLegacy},
        {{"-o", "/dev/full", "a.bin", "b.bin"},
         concat({"output file is /dev/full"},
                concat(listing({"a.bin", "b.bin"}), {create, "Error:write /dev/full failed,err=28"})), status::idb::kLegacy},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult run = idb(c.args);
        EXPECT_EQ(run.out, output_of(c.lines));
        EXPECT_EQ(run.status, vt::exit_of(c.status));
        EXPECT_FALSE(exists("out.img"));
    }
}

// ---- hostile images and inputs past the limits ------------------------------

// A loader image built field by field, written as crafted.img.
class IdbCrafted : public IdbCommand {
protected:
    RunResult idb_of(const vt::ImageRecipe& recipe)
    {
        file("crafted.img", vt::build_image(recipe));
        return idb({"-l", "-o", "out.img", "crafted.img"});
    }
    static std::vector<std::string> lines_of(const std::vector<std::string>& tail)
    {
        return concat({"set input file as loader ", "output file is out.img", "input files:", "crafted.img"}, tail);
    }

    // An image the command refuses: the lines after the input listing, status
    // -5, and no output file.
    struct Refused {
        const char* name;
        vt::ImageRecipe recipe;
        std::vector<std::string> tail;
    };
    void expect_refused(const std::vector<Refused>& cases)
    {
        for (const Refused& c : cases) {
            SCOPED_TRACE(c.name);
            const RunResult run = idb_of(c.recipe);
            EXPECT_EQ(run.out, output_of(lines_of(c.tail)));
            EXPECT_EQ(run.status, vt::exit_of(status::idb::kFromLoader));
            EXPECT_FALSE(exists("out.img"));
        }
    }
};

TEST_F(IdbCrafted, ImagesTheAssemblyRefuses)
{
    const Bytes unit(2048, 0x5A);
    vt::ImageRecipe badTag = vt::loader_image({vt::entry("FlashData", unit), vt::entry("FlashBoot", unit)});
    badTag.tag = {'B', 'O', 'O', 'X'};
    vt::ImageRecipe badCrc = badTag;
    badCrc.validCrc = false;
    vt::ImageRecipe newerMerge = vt::loader_image({vt::entry("FlashData", unit)});
    newerMerge.tag = {'L', 'D', 'R', ' '};
    newerMerge.mergeVersion = 0x01000001;
    vt::ImageRecipe pastEnd = vt::loader_image({vt::entry("FlashData", unit)});
    pastEnd.entriesLoader[0].dataSize = 4096;
    vt::ImageRecipe emptyHead =
        vt::loader_image({vt::entry("FlashHead"), vt::entry("FlashData", unit), vt::entry("FlashBoot", unit)});
    emptyHead.tag = {'L', 'D', 'R', ' '};

    expect_refused({
        {"CRC mismatch before a bad tag", badCrc, {"Error:Failed to init boot object,err=-2!"}},
        {"unknown tag", badTag, {"Error:Failed to init boot object,err=-3!"}},
        {"newer merge version", newerMerge, {"Error:Failed to init boot object,err=-4!"}},
        {"entry past the end", pastEnd, {"Error:Failed to init boot object,err=-5!"}},
        // Each entry missing is named, with the loader entries there are.
        {"neither payload", vt::loader_image({vt::entry("Other", unit), vt::entry("spl-2024", unit)}),
         {"creating idblock from loader...", "no loader entry named FlashData (found: Other, spl-2024)",
          "no loader entry named FlashBoot (found: Other, spl-2024)", "Failed to create idblock,ret=-1"}},
        {"no FlashBoot", vt::loader_image({vt::entry("spl-2024", unit), vt::entry("FlashData", unit)}),
         {"creating idblock from loader...", "no loader entry named FlashBoot (found: spl-2024, FlashData)",
          "Failed to create idblock,ret=-1"}},
        {"no FlashData", vt::loader_image({vt::entry("FlashBoot", unit)}),
         {"creating idblock from loader...", "no loader entry named FlashData (found: FlashBoot)",
          "Failed to create idblock,ret=-3"}},
        {"FlashData among 471 entries only", [&] {
             vt::ImageRecipe s = vt::loader_image({vt::entry("FlashBoot", unit)});
             s.entries471 = {vt::entry("FlashData", unit)};
             return s;
         }(),
         {"creating idblock from loader...", "no loader entry named FlashData (found: FlashBoot)",
          "Failed to create idblock,ret=-3"}},
        {"no loader entries", vt::loader_image({}),
         {"creating idblock from loader...", "no loader entry named FlashData (found: none)",
          "no loader entry named FlashBoot (found: none)", "Failed to create idblock,ret=-1"}},
        {"names escaped", vt::loader_image({vt::entry("Flash\x1b[0mBoot", unit), vt::entry("FlashData", unit)}),
         {"creating idblock from loader...", "no loader entry named FlashBoot (found: Flash\\x1b[0mBoot, FlashData)",
          "Failed to create idblock,ret=-1"}},
        {"empty FlashHead", emptyHead,
         {"creating new idblock from loader...", "Error:loader entry FlashHead is empty"}},
    });
}

TEST_F(IdbCrafted, EntriesAreFoundByNameInAnyLetterCaseFirstOneWins)
{
    vt::ImageRecipe recipe;
    recipe.rc4DisableFlag = 1;
    const Bytes data = vt::pattern(2048, 1);
    const Bytes boot = vt::pattern(4096, 2);
    Bytes storedData = data, storedBoot = boot;
    vt::ref_rc4_blocks(storedData.data(), storedData.size());
    vt::ref_rc4_blocks(storedBoot.data(), storedBoot.size());
    recipe.entriesLoader = {vt::entry("flashboot", storedBoot), vt::entry("FLASHDATA", storedData),
                          vt::entry("FlashData", vt::pattern(2048, 3)), vt::entry("FlashBoot", vt::pattern(2048, 4))};
    const RunResult run = idb_of(recipe);
    EXPECT_EQ(run.out, output_of(lines_of({"creating idblock from loader...", "idblock binary saving at out.img",
                                           "Info:Creating idblock ok."})));
    EXPECT_EQ(run.status, 0);
    vt::expect_legacy_idb(read("out.img"), data, boot, true, "first of each name");
}

TEST_F(IdbCrafted, SectorCountsPastTheSixteenBitFieldsAreRefused)
{
    // 16384 units of 2048 bytes are 65536 sectors; entries may share their data.
    const std::uint32_t over = 16384 * 2048;
    const std::uint32_t largest = 16383 * 2048;
    expect_refused({
        {"FlashData of 65536 sectors", vt::sharing_data(over, {{"FlashData", 0}, {"FlashBoot", 2048}}),
         {"creating idblock from loader...", "Error:loader entry FlashData is too large for an idblock"}},
        {"FlashBoot of 65536 sectors", vt::sharing_data(over, {{"FlashBoot", 0}, {"FlashData", 2048}}),
         {"creating idblock from loader...", "Error:loader entry FlashBoot is too large for an idblock"}},
        {"payloads of 65532 sectors each", vt::sharing_data(largest, {{"FlashData", 0}, {"FlashBoot", largest}}),
         {"creating idblock from loader...", "Error:idblock payloads take more than 65535 sectors"}},
        {"FlashHead of 65536 sectors", vt::sharing_data(over, {{"FlashHead", 0}}),
         {"Error:loader entry FlashHead is too large for an idblock"}},
        {"images past sector 65535", vt::sharing_data(largest, {{"Image", 0}, {"FlashHead", 2048}}),
         {"creating new idblock from loader...", "Error:images end past sector 65535"}},
    });
}

TEST_F(IdbCommand, InputsTooLargeAreRefusedWithoutBeingRead)
{
    sparse("big.img", 4 * kGiB);
    sparse("big.bin", 4 * kGiB);
    sparse("over.bin", 32 * kMiB);             // 65536 sectors
    sparse("largest.bin", 32 * kMiB - 2048);   // 65532 sectors
    file("a.bin", vt::pattern(100, 1));
    const std::string create = "Creating new idblock from files...";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> tail;
        int status;
    } cases[] = {
        {{"-l", "big.img"}, {"Error:file big.img is too large"}, status::idb::kFromLoader},
        {{"big.bin", "a.bin"}, {create, "Error:file big.bin is too large"}, status::idb::kLegacy},
        {{"a.bin", "big.bin"}, {create, "Error:file big.bin is too large"}, status::idb::kLegacy},
        {{"over.bin", "a.bin"}, {create, "Error:file over.bin is too large for an idblock"}, status::idb::kLegacy},
        {{"a.bin", "over.bin"}, {create, "Error:file over.bin is too large for an idblock"}, status::idb::kLegacy},
        {{"largest.bin", "largest.bin"}, {create, "Error:idblock payloads take more than 65535 sectors"}, status::idb::kLegacy},
        {{"-n", "big.bin"}, {create, "Error:file big.bin is too large"}, status::idb::kNew},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = concat({"-o", "out.img"}, c.args);
        SCOPED_TRACE(args[2] + " " + args.back());
        std::vector<std::string> files;
        std::vector<std::string> flags;
        for (const std::string& a : c.args) {
            if (a == "-l") flags.push_back("set input file as loader ");
            else if (a == "-n") flags.push_back("set new idb flag ");
            else files.push_back(a);
        }
        const RunResult run = idb(args);
        EXPECT_EQ(run.out, output_of(concat(concat(concat({"output file is out.img"}, flags), listing(files)), c.tail)));
        EXPECT_EQ(run.status, vt::exit_of(c.status));
        EXPECT_FALSE(exists("out.img"));
    }
}

TEST_F(IdbCommand, ShortReadsAreErrors)
{
    // A sysfs attribute reports a size of a page but reads back far less.
    const std::string attr = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::error_code ec;
    if (fs::file_size(attr, ec) != 4096 || ec) GTEST_SKIP() << "no sysfs attribute to read short";
    file("a.bin", vt::pattern(100, 1));
    RunResult run = idb({"-l", "-o", "out.img", attr});
    EXPECT_EQ(run.out, output_of(concat({"set input file as loader ", "output file is out.img"},
                                        concat(listing({attr}), {"Error:Failed to read " + attr + ",err=5"}))));
    EXPECT_EQ(run.status, vt::exit_of(status::idb::kFromLoader));
    for (const std::vector<std::string>& inputs : {std::vector<std::string>{attr, "a.bin"}, {"a.bin", attr}}) {
        run = idb(concat({"-o", "out.img"}, inputs));
        EXPECT_EQ(run.out, output_of(concat({"output file is out.img"},
                                            concat(listing(inputs), {"Creating new idblock from files...",
                                                                     "Error:read " + attr + " failed,err=5"}))));
        EXPECT_EQ(run.status, vt::exit_of(status::idb::kLegacy));
    }
    EXPECT_FALSE(exists("out.img"));
}

}  // namespace
