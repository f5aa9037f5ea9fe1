// SPDX-License-Identifier: MIT
// End-to-end: `vorlink pack` writes loader images. Every image is read with the
// tests' own reader, held to the packer's layout rules (record offsets, sizes,
// constants, the reference CRC-32 trailer) and unscrambled with the reference
// RC4.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/format.h"
#include "cli/vorlink/statuses.h"
#include "support/idb_head.h"
#include "support/image_reader.h"
#include "support/reference.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::ImageRecord;
using vt::LoaderImage;
using vt::RunResult;
using vt::TempDir;

class Pack : public testing::Test {
protected:
    fs::path file(const std::string& name, std::size_t size, std::uint32_t seed = 1)
    {
        const fs::path path = dir / name;
        fs::create_directories(path.parent_path());
        vt::write_bytes(path, vt::pattern(size, seed));
        return path;
    }

    RunResult pack(const std::vector<std::string>& args) { return vt::run_tool(withPack(args), dir.path()); }

    static std::vector<std::string> withPack(std::vector<std::string> args)
    {
        args.insert(args.begin(), "pack");
        return args;
    }

    // Runs a pack that must succeed and returns the parsed image.
    LoaderImage packed(const std::vector<std::string>& args, const std::string& out = "out.img")
    {
        const RunResult run = pack(args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(run.out.ends_with("Info:Pack loader ok.\n")) << run.out;
        return vt::read_packed_image(vt::read_bytes(dir / out));
    }

    TempDir dir;
};

// --- Option reading and the checks before the packer -----------------------

TEST_F(Pack, EchoesEveryOptionAsTypedAndPacks)
{
    file("a.bin", 10);
    file("dir/b.bin", 20);
    file("c.bin", 30);
    const RunResult run = pack({"--ch=-qxf3", "--ver", "1.2", "-1", "a.bin", "--472", "dir\\b.bin",
                                "--loader", "c.bin", "-r", "3x", "-d", "250", "--472_sleep=-5", "-o", "out.img"});
    EXPECT_EQ(run.out, vt::with_banner({"chip is -qxf3", "version is 1.2", "471 entry is a.bin",
                                        "472 entry is dir\\x5cb.bin", "loader entry is c.bin", "rc4 flag is 3x",
                                        "471 sleep is 250", "472 sleep is -5", "output File is out.img",
                                        "Info:Pack loader ok."}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "vorlink: warning: rc4 flag 3x is not 0, 1, 2 or 3, ignored (--strict refuses it)\n"
                       "vorlink: warning: no loader entry is named FlashData or FlashBoot (entries: c; an entry is "
                       "named by its file name up to the first dot), so idb -l cannot build an idblock of this image\n");
    const LoaderImage img = vt::read_packed_image(vt::read_bytes(dir / "out.img"));
    EXPECT_EQ(img.chip, 0x80u);  // upper-cased before the table lookup
    EXPECT_EQ(img.e472().at(0).name, "b");
    EXPECT_EQ(img.rc4Disable, 1);
    EXPECT_EQ(img.bootRc4Off, 1);
}

TEST_F(Pack, OptionErrorsAreReportedAndReadingGoesOn)
{
    file("a.bin", 10);
    file("c.bin", 10);
    const RunResult run = pack({"-x", "stray", "-c", "-QXF1", "--bogus", "-v", "2", "-1", "a.bin", "-3",
                                "c.bin", "-o", "out.img", "-c"});
    EXPECT_EQ(run.out, vt::with_banner({"Unknown option 120", "regular argument stray", "chip is -QXF1",
                                        "Unknown option 0", "version is 2", "471 entry is a.bin",
                                        "loader entry is c.bin", "output File is out.img", "Missing option for 99",
                                        "Info:Pack loader ok."}));
    EXPECT_EQ(run.status, 0);
}

struct CheckCase {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> tail;  // lines after the echo lines
    int status;
};

class PackChecks : public Pack, public testing::WithParamInterface<CheckCase> {};

TEST_P(PackChecks, FailBeforeAnythingIsWritten)
{
    file("a.bin", 10);
    file("c.bin", 10);
    file("p41.bin", 41);
    file("p33.bin", 33);
    file("p40.bin", 40);
    const CheckCase& c = GetParam();
    const RunResult run = pack(c.args);
    std::string expected(vt::kBanner);
    for (std::size_t i = 0; i + 1 < c.args.size(); ++i) {
        const std::string& opt = c.args[i];
        const std::string& val = c.args[i + 1];
        const char* echo = opt == "-c" ? "chip is " : opt == "-v" ? "version is " : opt == "-o" ? "output File is "
                         : opt == "-1" ? "471 entry is " : opt == "-3" ? "loader entry is "
                         : opt == "-p" ? "boot0 param file is " : opt == "-q" ? "boot1 param file is "
                         : opt == "-l" ? "loader param file is " : nullptr;
        if (echo != nullptr) {
            expected += echo + val + "\n";
            ++i;
        }
    }
    for (const std::string& line : c.tail) {
        std::string text = line;
        const std::size_t at = text.find("$DIR");
        if (at != std::string::npos) text.replace(at, 4, dir.path().string());
        expected += text + "\n";
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, vt::exit_of(c.status));
    EXPECT_FALSE(fs::exists(dir / "out.img"));
}

INSTANTIATE_TEST_SUITE_P(
    Pack, PackChecks,
    testing::Values(
        CheckCase{"NoChip", {"-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"}, {"chip is blank!"}, status::pack::kNoChip},
        CheckCase{"NoVersion", {"-c", "-QXF3", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"}, {"version is blank!"}, status::pack::kNoVersion},
        CheckCase{"NoOutput", {"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin"}, {"output is blank"}, status::pack::kNoOutput},
        CheckCase{"NoEntriesReportsLoaderFirst", {"-c", "-QXF3", "-v", "1", "-o", "out.img"},
                  {"loader entry is blank"}, status::pack::kNoLoaderEntry},
        CheckCase{"No471", {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-3", "c.bin"}, {"471 entry is blank"}, status::pack::kNo471Entry},
        CheckCase{"Boot0TooLong",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-p", "p41.bin"},
                  {"Error:read p41.binfailed,buffer is not enough"}, status::pack::kBoot0Param},
        CheckCase{"Boot0Missing",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-p", "none.bin"},
                  {"Error:open none.bin failed,err=2"}, status::pack::kBoot0Param},
        CheckCase{"Boot1Missing",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-p", "p40.bin", "-q",
                   "none.bin"},
                  {"Error:open none.bin failed,err=2"}, status::pack::kBoot1Param},
        CheckCase{"Boot1TooLong",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-q", "p33.bin"},
                  {"Error:read p33.binfailed,buffer is not enough"}, status::pack::kBoot1Param},
        CheckCase{"LoaderParamTooLong",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-l", "p33.bin"},
                  {"Error:read p33.binfailed,buffer is not enough"}, status::pack::kLoaderParam},
        CheckCase{"LoaderParamMissing",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-l", "none.bin"},
                  {"Error:open none.bin failed,err=2"}, status::pack::kLoaderParam},
        CheckCase{"ChipWithoutFamilyPrefix", {"-c", "-ZZ9000", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"},
                  {"Error:Chip is invalid,must be started with -QX or -QY!"}, loader::kPackBadChip},
        CheckCase{"ChipPrefixAlone", {"-c", "-qx", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"},
                  {"Error:Chip = -QXis invalid!"}, loader::kPackBadChip},
        CheckCase{"ChipTooShort", {"-c", "Q", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"},
                  {"Error:Chip is invalid,must be started with -QX or -QY!"}, -2}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.label; });

// --- Header fields ------------------------------------------------------------

struct ChipCase {
    const char* chip;
    std::uint32_t code;
};

TEST_F(Pack, ChipCodesFromTheTableAndFromPackedCharacters)
{
    file("a.bin", 1);
    file("c.bin", 1);
    const ChipCase cases[] = {
        {"-QXMOTH", 0x30}, {"-QXFROND", 0x31}, {"-QXE5", 0x20},    {"-QXE51Y", 0x21}, {"-QXOTTER", 0x22},
        {"-QXTOWER", 0x40}, {"-QXMARLIN", 0x11}, {"-QXE6", 0x50}, {"-QXE62Y", 0x51}, {"-QXF1", 0x60},
        {"-qxf1c", 0x61},  {"-QxF2", 0x70},     {"-QXF3", 0x80},
        // Not in the table: up to four characters after the prefix, big-endian.
        {"-QX9000", 0x39303030}, {"-QX90001", 0x39303030}, {"-qx9000", 0x39303030},
        {"-QY9A", 0x39410000},   {"-QXZ", 0x5A000000},
    };
    for (const ChipCase& c : cases) {
        const LoaderImage img = packed({"-c", c.chip, "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
        EXPECT_EQ(img.chip, c.code) << c.chip;
    }
    // Stored little-endian: 30 30 30 39 for 9000.
    const LoaderImage img = packed({"-c", "-QX9000", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
    EXPECT_EQ(Bytes(img.bytes.begin() + 21, img.bytes.begin() + 25), (Bytes{0x30, 0x30, 0x30, 0x39}));
}

TEST_F(Pack, VersionIsMajorTimes256PlusMinor)
{
    file("a.bin", 1);
    file("c.bin", 1);
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"2", 0x0200}, {"1.5", 0x0105}, {"1.026", 0x011A}, {"258.1", 0x0201},
        {"1.5.7", 0x0105}, {"abc", 0}, {" 3.x", 0x0300}, {"1.26", 0x011A},
        // Every bit of the low byte of each part counts.
        {"1.200", 0x01C8}, {"255.255", 0xFFFF}, {"1.256", 0x0100},
    };
    for (const auto& [text, code] : cases) {
        const LoaderImage img = packed({"-c", "-QXF3", "-v", text, "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
        EXPECT_EQ(img.version, code) << text;
    }
    const LoaderImage img = packed({"-c", "-QXF3", "-v", "1.26", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
    EXPECT_EQ(Bytes(img.bytes.begin() + 6, img.bytes.begin() + 10), (Bytes{0x1A, 0x01, 0x00, 0x00}));
}

TEST_F(Pack, ReleaseTimeIsTheLocalTimeOfPacking)
{
    unsetenv("SOURCE_DATE_EPOCH");
    file("a.bin", 1);
    file("c.bin", 1);
    const std::time_t before = std::time(nullptr);
    const LoaderImage img = packed({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
    const std::time_t after = std::time(nullptr);
    std::tm t{};
    t.tm_year = img.released.year - 1900;
    t.tm_mon = img.released.month - 1;
    t.tm_mday = img.released.day;
    t.tm_hour = img.released.hour;
    t.tm_min = img.released.minute;
    t.tm_sec = img.released.second;
    t.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&t);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_EQ(img.tag, "BOOT");
}

TEST_F(Pack, EntryNamesComeFromTheFileName)
{
    const std::pair<std::string, std::string> cases[] = {
        {"out/img/stage_one.rev2.bin", "stage_one"},
        {"plain", "plain"},
        {"dir/.hidden", ""},
        {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrst"},
        {"a\\b.bin", "a/b"},  // the option turns "\" into "/" before the name is taken
    };
    std::vector<std::string> args = {"-c", "-QXF3", "-v", "1", "-3", "c.bin", "-o", "out.img"};
    file("c.bin", 1);
    for (const auto& [path, name] : cases) {
        file(std::string(path == "a\\b.bin" ? "a/b.bin" : path), 5);
        args.push_back("-1");
        args.push_back(path);
    }
    const LoaderImage img = packed(args);
    ASSERT_EQ(img.e471().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(img.e471().at(i).name, cases[i].second == "a/b" ? "b" : cases[i].second);
    // A name of exactly 20 characters fills all 40 bytes, without a terminating unit.
    EXPECT_EQ(img.e471().at(3).units.at(19), 't');
}

TEST_F(Pack, SizesRoundUpTo2048AndOffsetsFollowEachOther)
{
    file("one.bin", 100, 1);
    file("two.bin", 3000, 2);
    file("three.bin", 4096, 3);
    file("empty.bin", 0, 4);
    file("odd.bin", 2049, 5);
    const LoaderImage img = packed({"-c", "-QXF3", "-v", "1", "-1", "one.bin", "-2", "two.bin", "-3", "three.bin",
                              "-3", "empty.bin", "-3", "odd.bin", "-o", "out.img"});
    const std::uint32_t start = loader::kHeaderSize + loader::kRecordSize * 5;
    EXPECT_EQ(img.e471().at(0).offset, start);
    EXPECT_EQ(img.e471().at(0).size, 2048u);
    EXPECT_EQ(img.e472().at(0).offset, start + 2048);
    EXPECT_EQ(img.e472().at(0).size, 4096u);
    EXPECT_EQ(img.loader().at(0).offset, start + 2048 + 4096);
    EXPECT_EQ(img.loader().at(0).size, 4096u);
    EXPECT_EQ(img.loader().at(1).size, 0u);  // takes no bytes: the next entry starts at the same offset
    EXPECT_EQ(img.loader().at(2).offset, img.loader().at(1).offset);
    EXPECT_EQ(img.loader().at(2).size, 4096u);
    EXPECT_EQ(img.bytes.size(), start + 2048u + 4096u + 4096u + 4096u + 4u);
}

TEST_F(Pack, WithoutA472ListThe472TableIsEmpty)
{
    file("a.bin", 100, 1);
    file("c.bin", 3000, 2);
    const LoaderImage img = packed({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
    EXPECT_TRUE(img.e472().empty());
    EXPECT_EQ(img.t472.offset, img.tLoader.offset);  // the empty table has the next table's offset
}

TEST_F(Pack, EntriesKeepCommandLineOrderAndCarryTheirDelays)
{
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"}) file(name, 10);
    const LoaderImage img = packed({"-1", "a.bin", "-1", "b.bin", "-3", "c.bin", "-1", "d.bin", "-2", "e.bin",
                              "-2", "f.bin", "-c", "-QXF3", "-v", "1", "-d", "100", "-d", "250", "-s", "-7x",
                              "-o", "out.img"});
    ASSERT_EQ(img.e471().size(), 3u);
    EXPECT_EQ(img.e471().at(0).name, "a");
    EXPECT_EQ(img.e471().at(1).name, "b");
    EXPECT_EQ(img.e471().at(2).name, "d");
    for (const ImageRecord& r : img.e471()) EXPECT_EQ(r.delay, 250);
    for (const ImageRecord& r : img.e472()) EXPECT_EQ(r.delay, -7);
    for (const ImageRecord& r : img.loader()) EXPECT_EQ(r.delay, 0);
}

TEST_F(Pack, SignFlagFollowsTheLoaderFilesOnly)
{
    const std::pair<Bytes, std::uint8_t> cases[] = {
        {{'R', 'S', 'A', 'K', 1, 2}, 'S'}, {{'Q', 'X', 'S', 'S'}, 'S'}, {{'r', 's', 'a', 'k', 0}, 0},
        {{'Q', 'X', 'S'}, 0},              {{'X', 'R', 'S', 'A', 'K'}, 0},
    };
    file("a.bin", 10);
    file("plain.bin", 10);
    for (const auto& [content, flag] : cases) {
        vt::write_bytes(dir / "tagged.bin", content);
        const LoaderImage img =
            packed({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "plain.bin", "-3", "tagged.bin", "-o", "out.img"});
        EXPECT_EQ(img.signFlag, flag);
    }
    vt::write_bytes(dir / "tagged.bin", {'R', 'S', 'A', 'K'});
    const LoaderImage img = packed({"-c", "-QXF3", "-v", "1", "-1", "tagged.bin", "-2", "tagged.bin", "-3", "plain.bin",
                              "-o", "out.img"});
    EXPECT_EQ(img.signFlag, 0);
}

// --- Scrambling ---------------------------------------------------------------

class PackRc4 : public Pack, public testing::WithParamInterface<int> {};

TEST_P(PackRc4, EntriesUnscrambleToTheirFilesFollowedByZeros)
{
    const int flag = GetParam();
    const Bytes f471 = vt::read_bytes(file("first.bin", 1, 1));
    const Bytes f472 = vt::read_bytes(file("second.bin", 3000, 2));
    const Bytes fData = vt::read_bytes(file("FlashData.bin", 2048, 3));
    const Bytes fBoot = vt::read_bytes(file("FlashBoot.bin", 5000, 4));
    const LoaderImage img = packed({"-c", "-QXF3", "-v", "1.2", "-r", std::to_string(flag), "-1", "first.bin", "-2",
                              "second.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin", "-o", "out.img"});
    EXPECT_EQ(img.rc4Disable, flag & 1);
    EXPECT_EQ(img.bootRc4Off, (flag & 2) ? 1 : 0);
    EXPECT_EQ(img.plain(img.e471().at(0)), vt::padded_image(f471));
    EXPECT_EQ(img.plain(img.e472().at(0)), vt::padded_image(f472));
    // Loader entries are stored block-wise scrambled whatever the flag says.
    EXPECT_EQ(img.plain(img.loader().at(0)), vt::padded_image(fData));
    EXPECT_EQ(img.plain(img.loader().at(1)), vt::padded_image(fBoot));

    const Bytes stored471 = img.stored(img.e471().at(0));
    ASSERT_EQ(stored471.size(), 2048u);
    if (flag & 2) {
        EXPECT_EQ(stored471, vt::padded_image(f471));  // plain file bytes and zeros
    } else {
        // Whole-entry RC4: the zero fill is scrambled too, with one running keystream.
        EXPECT_NE(Bytes(stored471.begin() + 1, stored471.end()), Bytes(2047, 0));
        Bytes blockwise = vt::padded_image(f471);
        vt::ref_rc4_blocks(blockwise.data(), blockwise.size());
        EXPECT_NE(stored471, blockwise);
    }
}

INSTANTIATE_TEST_SUITE_P(Pack, PackRc4, testing::Values(0, 1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Rc4Flag" + std::to_string(info.param);
                         });

TEST_F(Pack, LongWholeEntriesShareOneKeystream)
{
    // Two or more 471/472 entries longer than the keystream the tool carries
    // (256 KiB) are scrambled together, 256 KiB at a time, each written in
    // its place; the trailer's CRC is joined from theirs. Shorter and empty
    // entries among them, and entries ending just inside or past a piece.
    constexpr std::size_t kPiece = 256 * 1024;
    const std::vector<std::vector<std::size_t>> cases = {
        {kPiece + 1, kPiece + 2049},
        {300000, 1, 0, 700001},
        {3 * kPiece - 1, 3 * kPiece, 3 * kPiece + 1, 1300000},
    };
    for (const std::vector<std::size_t>& sizes : cases) {
        SCOPED_TRACE(testing::PrintToString(sizes));
        std::vector<std::string> args = {"-c", "-QXF3", "-v", "1", "-3", "FlashBoot.bin", "-o", "out.img"};
        std::vector<Bytes> files;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const std::string name = "e" + std::to_string(k) + ".bin";
            files.push_back(vt::read_bytes(file(name, sizes[k], static_cast<std::uint32_t>(20 + k))));
            args.insert(args.end(), {k % 2 == 0 ? "-1" : "-2", name});
        }
        const Bytes boot = vt::read_bytes(file("FlashBoot.bin", 5000, 4));
        const LoaderImage img = packed(args);
        ASSERT_EQ(img.e471().size() + img.e472().size(), sizes.size());
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const ImageRecord& record = k % 2 == 0 ? img.e471().at(k / 2) : img.e472().at(k / 2);
            EXPECT_EQ(img.plain(record), vt::padded_image(files[k])) << "entry " << k;
        }
        EXPECT_EQ(img.plain(img.loader().at(0)), vt::padded_image(boot));
    }
}

// --- Failures of the packer ------------------------------------------------------

TEST_F(Pack, UnopenableEntryFilesFailWithTheirKindsCode)
{
    file("a.bin", 10);
    file("b.bin", 10);
    file("c.bin", 10);
    struct Case {
        std::vector<std::string> entries;
        std::string missing;
        int status;
    };
    const Case cases[] = {
        {{"-1", "a.bin", "-1", "gone1.bin", "-3", "c.bin"}, "gone1.bin", loader::kPack471Failed},
        {{"-1", "a.bin", "-2", "b.bin", "-2", "gone2.bin", "-3", "c.bin"}, "gone2.bin", loader::kPack472Failed},
        {{"-1", "a.bin", "-3", "c.bin", "-3", "gone3.bin"}, "gone3.bin", loader::kPackLoaderFailed},
    };
    const Bytes previous = vt::pattern(5000, 9);
    for (const Case& c : cases) {
        for (const bool before : {false, true}) {
            SCOPED_TRACE(c.missing + (before ? " over a previous image" : ""));
            fs::remove(dir / "out.img");
            if (before) vt::write_bytes(dir / "out.img", previous);
            std::vector<std::string> args = {"-c", "-QXF3", "-v", "1", "-o", "out.img"};
            args.insert(args.end(), c.entries.begin(), c.entries.end());
            const RunResult run = pack(args);
            EXPECT_TRUE(run.out.ends_with("Error:open " + c.missing + " failed,err=2\n")) << run.out;
            EXPECT_EQ(run.out.find("Info:"), std::string::npos);
            EXPECT_EQ(run.status, vt::exit_of(c.status));
            // The records written before the failure never reach the path.
            if (before) {
                EXPECT_EQ(vt::read_bytes(dir / "out.img"), previous);
            } else {
                EXPECT_FALSE(fs::exists(dir / "out.img"));
            }
        }
    }
}

TEST_F(Pack, OutputThatCannotBeCreated)
{
    file("a.bin", 10);
    file("c.bin", 10);
    const RunResult run = pack({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "no/such/out.img"});
    EXPECT_TRUE(run.out.ends_with("output File is no/such/out.img\ncreate loader failed,err=2\n")) << run.out;
    EXPECT_EQ(run.status, vt::exit_of(loader::kPackCreateFailed));
}

TEST_F(Pack, AFailedWriteIsNeverReportedAsSuccess)
{
    file("a.bin", 10);
    file("FlashBoot.bin", 10);
    for (const std::size_t size : {std::size_t{10}, std::size_t{300000}}) {
        file("FlashData.bin", size);
        const RunResult run = pack({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "FlashData.bin", "-3",
                                    "FlashBoot.bin", "-o", "/dev/full"});
        EXPECT_TRUE(run.out.ends_with("output File is /dev/full\nError:write loader failed,err=28\n")) << run.out;
        EXPECT_EQ(run.status, vt::exit_of(loader::kPackWriteFailed));
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(Pack, InputTheFormatCannotDescribeIsRefusedBeforeTheOutputIsOpened)
{
    file("a.bin", 10);
    file("c.bin", 10);
    // Sparse files: their sizes are real, their data is never read.
    const fs::path almost = dir / "almost4g.bin";
    vt::write_text(almost, "");
    fs::resize_file(almost, 0xFFFFF801ull);  // rounds up past 32 bits
    const fs::path huge = dir / "huge.bin";
    vt::write_text(huge, "");
    fs::resize_file(huge, 0x100000000ull);
    const fs::path half = dir / "half.bin";
    vt::write_text(half, "");
    fs::resize_file(half, 0x80000000ull);

    std::vector<std::string> many = {"-c", "-QXF3", "-v", "1", "-3", "c.bin", "-o", "out.img"};
    for (int i = 0; i < 256; ++i) {
        many.push_back("-1");
        many.push_back("a.bin");
    }
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {many, "Error:too many 471 entries(256),at most 255 are allowed"},
        {{"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "almost4g.bin", "-o", "out.img"},
         "Error:entry almost4g.bin is too large for a loader image"},
        {{"-c", "-QXF3", "-v", "1", "-1", "huge.bin", "-3", "c.bin", "-o", "out.img"},
         "Error:entry huge.bin is too large for a loader image"},
        {{"-c", "-QXF3", "-v", "1", "-1", "half.bin", "-2", "half.bin", "-3", "c.bin", "-o", "out.img"},
         "Error:loader image would be " + std::to_string(102 + 57 * 3 + 2 * 0x80000000ull + 2048 + 4) +
             " bytes,it must stay below 4 GiB"},
    };
    for (const Case& c : cases) {
        const RunResult run = pack(c.args);
        EXPECT_TRUE(run.out.ends_with("\n" + c.line + "\n")) << run.out.substr(run.out.size() - 200);
        EXPECT_EQ(run.status, vt::exit_of(status::pack::kUnrepresentable));
        EXPECT_FALSE(fs::exists(dir / "out.img"));
    }
    // 255 entries of a kind are still fine.
    many.resize(many.size() - 2);
    EXPECT_EQ(packed(many).e471().size(), 255u);
}

TEST_F(Pack, ParameterFilesWithinTheirLimitsAreAccepted)
{
    file("a.bin", 10);
    file("c.bin", 10);
    file("p40.bin", 40);
    file("q32.bin", 32);
    file("empty.bin", 0);
    const RunResult run = pack({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-p", "p40.bin", "-q",
                                "q32.bin", "-l", "empty.bin", "-o", "out.img"});
    EXPECT_EQ(run.status, 0) << run.out;
}

}  // namespace
