// SPDX-License-Identifier: MIT
// End-to-end: vorlink unpack on images written by vorlink pack and on images
// built field by field, with its complete output, status and files.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "support/file_state.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::ImageRecipe;
using vt::RunResult;
using vt::entry;

// The stored form of an entry file: its bytes and zeros up to whole 2048-byte units.
Bytes stored(Bytes data)
{
    data.resize((data.size() + 2047) / 2048 * 2048, 0);
    return data;
}

std::set<std::string> files_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class Unpack : public testing::Test {
protected:
    RunResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "unpack");
        RunResult result = vt::run_tool(args, dir.path());
        return result;
    }

    void make_out() { fs::create_directory(dir / "out"); }

    // Packs with the built tool; every file is written first.
    void pack(const std::vector<std::string>& options)
    {
        std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.0", "-o", "img.bin"};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult packed = vt::run_tool(args, dir.path());
        ASSERT_EQ(packed.status, 0) << packed.out;
    }

    vt::TempDir dir;
};

// Statuses before the image is parsed.

TEST_F(Unpack, NoInputIsMinusTwo)
{
    make_out();
    RunResult r = run({"-o", "out"});
    EXPECT_EQ(r.out, vt::with_banner({"output directory is out", "loader is not existed!()"}));
    EXPECT_EQ(r.status, vt::exit_of(status::unpack::kNoInput));

    r = run({"--in", "missing.bin", "--out=out"});
    EXPECT_EQ(r.out, vt::with_banner({"input loader is missing.bin", "output directory is out",
                                      "loader is not existed!(missing.bin)"}));
    EXPECT_EQ(r.status, vt::exit_of(status::unpack::kNoInput));
}

TEST_F(Unpack, NoOutputDirectoryIsMinusThree)
{
    vt::write_bytes(dir / "img.bin", vt::build_image(ImageRecipe{}));
    RunResult r = run({"-i", "img.bin"});
    EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "OutputDir is not existed!()"}));
    EXPECT_EQ(r.status, vt::exit_of(status::unpack::kNoOutputDir));

    r = run({"-i", "img.bin", "-o", "gone\\parts"});
    EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "output directory is gone\\x5cparts",
                                      "OutputDir is not existed!(gone\\x5cparts)"}));
    EXPECT_EQ(r.status, vt::exit_of(status::unpack::kNoOutputDir));
}

TEST_F(Unpack, OptionErrorsAreReportedAndReadingGoesOn)
{
    make_out();
    vt::write_bytes(dir / "img.bin", vt::build_image(ImageRecipe{}));
    const RunResult r = run({"-x", "stray", "--ou", "out", "-i", "img.bin", "-i"});
    EXPECT_EQ(r.out, vt::with_banner({"Unknown option 120", "regular argument stray", "output directory is out",
                                      "input loader is img.bin", "Missing option for 105",
                                      "Info:Unpack loader ok."}));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(Unpack, UnreadableInputIsMinusFour)
{
    make_out();
    // A socket exists but is not a regular file: refused without being opened.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock = (dir / "sock").string();
    ASSERT_LT(sock.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
    fs::create_directory(dir / "folder");
    // 4 GiB without a single byte on disk: refused without being read.
    {
        vt::write_bytes(dir / "huge.bin", {});
        fs::resize_file(dir / "huge.bin", 1ull << 32);
    }

    const struct {
        const char* input;
        const char* line;
    } cases[] = {
        {"sock", "Error:sock is not a regular file"},
        {"folder", "Error:Failed to read folder,err=21"},
        {"huge.bin", "Error:loader huge.bin is too large"},
    };
    for (const auto& c : cases) {
        const RunResult r = run({"-i", c.input, "-o", "out"});
        EXPECT_EQ(r.out, vt::with_banner({std::string("input loader is ") + c.input, "output directory is out",
                                          c.line}));
        EXPECT_EQ(r.status, vt::exit_of(status::unpack::kReadFailed));
    }
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(Unpack, ShortReadIsMinusFour)
{
    // A sysfs attribute claims a size of a whole page but gives far fewer bytes.
    const std::string attribute = "/sys/class/net/lo/mtu";
    if (!fs::exists(attribute) || fs::file_size(attribute) <= 64) GTEST_SKIP() << "no sysfs attribute to read";
    make_out();
    const RunResult r = run({"-i", attribute, "-o", "out"});
    EXPECT_EQ(r.out, vt::with_banner({"input loader is " + attribute, "output directory is out",
                                      "Error:Failed to read " + attribute + ",err=5"}));
    EXPECT_EQ(r.status, vt::exit_of(status::unpack::kReadFailed));
}

// Every refusal of the reader, reported with its code.
TEST_F(Unpack, RefusedImagesAreMinusSixAndWriteNothing)
{
    make_out();
    auto image = [](const std::function<void(ImageRecipe&)>& change) {
        ImageRecipe recipe;
        recipe.entries471 = {entry("ddr", vt::pattern(2048, 1))};
        recipe.entriesLoader = {entry("FlashBoot", vt::pattern(2048, 2))};
        change(recipe);
        return vt::build_image(recipe);
    };
    const struct {
        int code;
        Bytes bytes;
    } cases[] = {
        {-2, image([](ImageRecipe& s) { s.validCrc = false; })},
        {-2, Bytes{}},
        {-3, image([](ImageRecipe& s) { s.tag = {'B', 'O', 'O', 'X'}; })},
        {-4, image([](ImageRecipe& s) { s.tag = {'L', 'D', 'R', ' '}; s.mergeVersion = 0x02000000; })},
        {-5, image([](ImageRecipe& s) { s.countLoader = 200; })},
        {-5, image([](ImageRecipe& s) { s.entriesLoader[0].dataSize = 0x7FFFFFFF; })},
    };
    for (const auto& c : cases) {
        vt::write_bytes(dir / "img.bin", c.bytes);
        const RunResult r = run({"-i", "img.bin", "-o", "out"});
        EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "output directory is out",
                                          "Error:Failed to init boot object,err=" + std::to_string(c.code) + "!"}));
        EXPECT_EQ(r.status, vt::exit_of(status::unpack::kBadImage));
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

// Entries may share their data; unpack writes each whole, but refuses an
// image whose entries would write more than 16 times its size, before
// writing anything. Sixteen times is still written.
TEST_F(Unpack, OverlappingEntriesAreBoundedBySixteenTimesTheImage)
{
    make_out();
    const std::uint32_t region = 64 * 1024;
    for (const std::size_t count : {std::size_t{16}, std::size_t{17}, std::size_t{255}}) {
        SCOPED_TRACE(count);
        std::vector<std::pair<std::string, std::uint32_t>> entries;
        for (std::size_t i = 0; i < count; ++i) entries.emplace_back("e" + std::to_string(i), region);
        const Bytes bytes = vt::build_image(vt::sharing_data(region, entries));
        vt::write_bytes(dir / "img.bin", bytes);
        const RunResult r = run({"-i", "img.bin", "-o", "out"});
        const std::uint64_t written = std::uint64_t{region} * count;
        if (written <= 16 * bytes.size()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(vt::names_in(dir / "out").size(), count);
        } else {
            EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "output directory is out",
                                              "Error:entries of img.bin would write " + std::to_string(written) +
                                                  " bytes,more than 16 times its " + std::to_string(bytes.size()) +
                                                  " bytes"}));
            EXPECT_EQ(r.status, vt::exit_of(status::unpack::kBadImage));
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
        for (const auto& e : fs::directory_iterator(dir / "out")) fs::remove(e.path());
    }
}

// Entries are written while the CRC-32 is checked, in one pass, only where
// nothing can be seen before the check: with a FIFO at an entry's path the
// CRC comes first, so a bad image opens nothing (the run would wait on the
// FIFO otherwise) and leaves no temporary file; a good one writes the other
// entries the same either way. So do images of more entries than one pass
// holds open.
TEST_F(Unpack, OnePassOnlyWhereTheCheckComesFirstAnyway)
{
    make_out();
    ImageRecipe recipe;
    recipe.entries471 = {entry("ddr", vt::pattern(2048, 1))};
    recipe.entriesLoader = {entry("FlashBoot", vt::pattern(4096, 2))};
    recipe.validCrc = false;
    vt::write_bytes(dir / "img.bin", vt::build_image(recipe));
    ASSERT_EQ(mkfifo((dir / "out/ddr.bin").c_str(), 0600), 0);
    const RunResult r = vt::run_tool_within(20, {"unpack", "-i", "img.bin", "-o", "out"}, dir.path());
    EXPECT_EQ(r.status, vt::exit_of(status::unpack::kBadImage)) << r.out;
    EXPECT_EQ(vt::names_in(dir / "out"), (std::set<std::string>{"ddr.bin"}));

    // Twenty entries of one kind, each to a file of its own.
    ImageRecipe many;
    for (int i = 0; i < 20; ++i) many.entries471.push_back(entry("e" + std::to_string(i), vt::pattern(700, i)));
    many.entriesLoader = {entry("FlashBoot", vt::pattern(2048, 99))};
    // The entries are stored plain when bootRc4Off is set, as the builder writes them.
    many.bootRc4Off = 1;
    vt::write_bytes(dir / "many.bin", vt::build_image(many));
    fs::remove(dir / "out/ddr.bin");
    const RunResult m = run({"-i", "many.bin", "-o", "out"});
    EXPECT_EQ(m.status, 0) << m.out;
    for (int i = 0; i < 20; ++i) {
        Bytes want = vt::pattern(700, i);
        EXPECT_EQ(vt::read_bytes(dir / "out" / ("e" + std::to_string(i) + ".bin")), want) << i;
    }
    EXPECT_EQ(vt::names_in(dir / "out").size(), 21u);
}

// Round trip through the built packer: each entry comes back as its file
// followed by zeros up to its stored length, whatever the rc4 flag.
struct RoundTrip {
    int rc4;
    bool with472;
};

class UnpackRoundTrip : public Unpack, public testing::WithParamInterface<RoundTrip> {};

TEST_P(UnpackRoundTrip, GivesBackEveryFileWithItsZeroFill)
{
    struct File {
        const char* option;
        std::string path;
        Bytes data;
        std::string label;
        std::string outName;
    };
    std::vector<File> files = {
        {"-1", "first.bin", vt::pattern(1000, 1), "471", "first.bin"},
        {"-1", "empty.bin", {}, "471", "empty.bin"},
        {"-1", "abcdefghijklmnopqrstuvwxy.bin", vt::pattern(5, 2), "471", "abcdefghijklmnopqrs.bin"},
        {"-2", "sub/second.v2.bin", vt::pattern(2049, 3), "472", "second.bin"},
        {"-2", "usb.bin", vt::pattern(4096, 4), "472", "usb.bin"},
        {"-3", "FlashData.bin", vt::pattern(2049, 5), "loader", "FlashData.bin"},
        {"-3", "FlashBoot", vt::pattern(700, 6), "loader", "FlashBoot.bin"},
    };
    if (!GetParam().with472) {
        std::erase_if(files, [](const File& f) { return std::string(f.option) == "-2"; });
    }
    fs::create_directory(dir / "sub");
    std::vector<std::string> options = {"-r", std::to_string(GetParam().rc4)};
    for (const File& f : files) {
        vt::write_bytes(dir / f.path, f.data);
        options.push_back(f.option);
        options.push_back(f.path);
    }
    pack(options);
    make_out();

    const RunResult r = run({"-i", "img.bin", "-o", "out"});
    std::string expected = vt::with_banner({"input loader is img.bin", "output directory is out"});
    for (const File& f : files) expected += "extracting entry=" + f.label + ",file=" + f.outName + "\n";
    expected += "Info:Unpack loader ok.\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);

    std::set<std::string> names;
    for (const File& f : files) {
        names.insert(f.outName);
        EXPECT_EQ(vt::read_bytes(dir / "out" / f.outName), stored(f.data)) << f.outName;
    }
    EXPECT_EQ(files_in(dir / "out"), names);
}

INSTANTIATE_TEST_SUITE_P(Unpack, UnpackRoundTrip,
                         testing::Values(RoundTrip{0, true}, RoundTrip{1, true}, RoundTrip{2, true},
                                         RoundTrip{3, true}, RoundTrip{0, false}, RoundTrip{3, false}),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                             return "Rc4Flag" + std::to_string(info.param.rc4) +
                                    (info.param.with472 ? "With472" : "Without472");
                         });

// Entries of any length: 471/472 data is one RC4 stream exactly when the
// image says it is scrambled; loader data is block-wise, a short last block
// on its own.
TEST_F(Unpack, UnscramblesEntriesThatAreNotWholeUnits)
{
    for (const std::uint8_t bootRc4Off : {0, 1}) {
        const Bytes a = vt::pattern(1000, 11);
        const Bytes b = vt::pattern(3, 12);
        const Bytes loader = vt::pattern(1300, 13);  // two whole blocks and 276 bytes
        Bytes sa = a;
        Bytes sb = b;
        if (bootRc4Off == 0) {
            vt::ref_rc4(sa.data(), sa.size());
            vt::ref_rc4(sb.data(), sb.size());
        }
        Bytes sl = loader;
        vt::ref_rc4_blocks(sl.data(), sl.size());
        ImageRecipe recipe;
        recipe.bootRc4Off = bootRc4Off;
        recipe.rc4DisableFlag = 1;  // says nothing about how loader data is stored
        recipe.entries471 = {entry("a", sa)};
        recipe.entries472 = {entry("b", sb)};
        recipe.entriesLoader = {entry("l", sl)};
        vt::write_bytes(dir / "img.bin", vt::build_image(recipe));
        fs::remove_all(dir / "out");
        make_out();

        const RunResult r = run({"-i", "img.bin", "-o", "out"});
        EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "output directory is out",
                                          "extracting entry=471,file=a.bin", "extracting entry=472,file=b.bin",
                                          "extracting entry=loader,file=l.bin", "Info:Unpack loader ok."}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(vt::read_bytes(dir / "out/a.bin"), a);
        EXPECT_EQ(vt::read_bytes(dir / "out/b.bin"), b);
        EXPECT_EQ(vt::read_bytes(dir / "out/l.bin"), loader);
    }
}

TEST_F(Unpack, SameNameTwiceKeepsTheLaterEntry)
{
    fs::create_directories(dir / "x");
    fs::create_directories(dir / "y");
    vt::write_bytes(dir / "x/ddr.bin", vt::pattern(100, 1));
    vt::write_bytes(dir / "y/ddr.bin", vt::pattern(3000, 2));
    vt::write_bytes(dir / "FlashBoot.bin", vt::pattern(10, 3));
    pack({"-1", "x/ddr.bin", "-2", "y/ddr.bin", "-3", "FlashBoot.bin"});
    make_out();

    const RunResult r = run({"-i", "img.bin", "-o", "out"});
    EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "output directory is out",
                                      "extracting entry=471,file=ddr.bin", "extracting entry=472,file=ddr.bin",
                                      "extracting entry=loader,file=FlashBoot.bin", "Info:Unpack loader ok."}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(vt::read_bytes(dir / "out/ddr.bin"), stored(vt::pattern(3000, 2)));
}

TEST_F(Unpack, OutputDirectorySpellings)
{
    vt::write_bytes(dir / "d.bin", vt::pattern(10, 1));
    vt::write_bytes(dir / "l.bin", vt::pattern(10, 2));
    pack({"-1", "d.bin", "-3", "l.bin"});
    fs::create_directories(dir / "out/parts");

    // Lines print a backslash as \x5c, like every byte that could be misread.
    const auto shown = [](std::string text) {
        std::string out;
        for (const char c : text) out += c == '\\' ? std::string("\\x5c") : std::string(1, c);
        return out;
    };
    for (const std::string spelling : {"out\\parts", "out/parts/", "out\\parts\\", "./out//parts"}) {
        for (const auto& e : fs::directory_iterator(dir / "out/parts")) fs::remove(e.path());
        const RunResult r = run({"-i", "img.bin", "-o", spelling});
        EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "output directory is " + shown(spelling),
                                          "extracting entry=471,file=d.bin", "extracting entry=loader,file=l.bin",
                                          "Info:Unpack loader ok."}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(files_in(dir / "out/parts"), (std::set<std::string>{"d.bin", "l.bin"})) << spelling;
    }
    // The paths in failure lines show how the directory is joined: one "/".
    vt::write_text(dir / "out/plain", "not a directory");
    for (const std::string spelling : {"out/plain", "out/plain/", "out\\plain"}) {
        const RunResult r = run({"-i", "img.bin", "-o", spelling});
        EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "output directory is " + shown(spelling),
                                          "extracting entry=471,file=d.bin",
                                          "Error:Failed to save out/plain/d.bin,err=20",
                                          "extracting entry=loader,file=l.bin",
                                          "Error:Failed to save out/plain/l.bin,err=20"}));
        EXPECT_EQ(r.status, vt::exit_of(status::unpack::kEntryFailed));
    }
}

// Names come from the image: one with a "/" is never used as a path; every
// other name, however odd, stays inside the output directory.
TEST_F(Unpack, EntryNamesCannotLeaveTheOutputDirectory)
{
    ImageRecipe recipe;
    recipe.entries471 = {entry("../escape", vt::pattern(10, 1)), entry("ok", vt::pattern(20, 2))};
    recipe.entries472 = {entry("/tmp/abs", vt::pattern(30, 3)), entry("a/b", vt::pattern(40, 4))};
    recipe.entriesLoader = {entry("", vt::pattern(50, 5)), entry(".", vt::pattern(60, 6)), entry("..", vt::pattern(70, 7))};
    recipe.bootRc4Off = 1;
    // Loader data is stored block-wise scrambled.
    for (vt::ImageEntry& e : recipe.entriesLoader) vt::ref_rc4_blocks(e.data.data(), e.data.size());
    vt::write_bytes(dir / "img.bin", vt::build_image(recipe));
    fs::create_directories(dir / "deep/out");

    const RunResult r = run({"-i", "img.bin", "-o", "deep/out"});
    EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "output directory is deep/out",
                                      "extracting entry=471,file=../escape.bin",
                                      "Error:Invalid entry name=../escape,skipped",
                                      "extracting entry=471,file=ok.bin",
                                      "extracting entry=472,file=/tmp/abs.bin",
                                      "Error:Invalid entry name=/tmp/abs,skipped",
                                      "extracting entry=472,file=a/b.bin",
                                      "Error:Invalid entry name=a/b,skipped",
                                      "extracting entry=loader,file=.bin",
                                      "extracting entry=loader,file=..bin",
                                      "extracting entry=loader,file=...bin"}));
    EXPECT_EQ(r.status, vt::exit_of(status::unpack::kEntryFailed));
    EXPECT_EQ(files_in(dir / "deep/out"), (std::set<std::string>{"ok.bin", ".bin", "..bin", "...bin"}));
    EXPECT_EQ(files_in(dir / "deep"), (std::set<std::string>{"out"}));
    EXPECT_EQ(vt::read_bytes(dir / "deep/out/ok.bin"), vt::pattern(20, 2));
    EXPECT_EQ(vt::read_bytes(dir / "deep/out/..bin"), vt::pattern(60, 6));
}

// A file that cannot be opened, or whose data does not reach the disk, is an
// error for that entry; the others are still written.
TEST_F(Unpack, FailedWritesAreReportedAndEndInMinusSeven)
{
    vt::write_bytes(dir / "ddr.bin", vt::pattern(10, 1));
    vt::write_bytes(dir / "usb.bin", vt::pattern(20, 2));
    vt::write_bytes(dir / "FlashBoot.bin", vt::pattern(3000, 3));
    pack({"-1", "ddr.bin", "-2", "usb.bin", "-3", "FlashBoot.bin"});
    make_out();
    fs::create_directory(dir / "out/usb.bin");  // cannot be opened as a file

    // Files may not grow past 2048 bytes: ddr.bin fits, FlashBoot.bin (4096
    // bytes stored) does not. The run is not killed by SIGXFSZ.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const rlimit limit{2048, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    vt::ToolProcess process = vt::start_tool({"unpack", "-i", "img.bin", "-o", "out"}, dir.path());
    setrlimit(RLIMIT_FSIZE, &saved);
    const RunResult r = vt::finish_tool(process);
    EXPECT_EQ(r.out, vt::with_banner({"input loader is img.bin", "output directory is out",
                                      "extracting entry=471,file=ddr.bin", "extracting entry=472,file=usb.bin",
                                      "Error:Failed to save out/usb.bin,err=21",
                                      "extracting entry=loader,file=FlashBoot.bin",
                                      "Error:Failed to save out/FlashBoot.bin,err=27"}));
    EXPECT_EQ(r.status, vt::exit_of(status::unpack::kEntryFailed));
    EXPECT_EQ(vt::read_bytes(dir / "out/ddr.bin"), stored(vt::pattern(10, 1)));
    EXPECT_FALSE(fs::exists(dir / "out/FlashBoot.bin"));
}

// However few descriptors the process may open, unpack gives the same lines,
// status and files: one temporary file per entry while it can hold them, one
// at a time when it cannot. Images of 2, 4, 17 and 200 entries (one of them
// the loader entry), at ulimit -n 5, 7, 16 and unlimited.
TEST_F(Unpack, TheSameResultWhateverTheDescriptorLimit)
{
    const std::vector<std::string> tool = vt::tool_command(vt::tool_path());
    if (tool.size() > 1) GTEST_SKIP() << "the emulator needs descriptors of its own";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak checker needs descriptors of its own at exit";
#endif
    for (const int count : {2, 4, 17, 200}) {
        SCOPED_TRACE(std::to_string(count) + " entries");
        ImageRecipe recipe;
        for (int i = 0; i + 1 < count; ++i) recipe.entries471.push_back(entry("e" + std::to_string(i), vt::pattern(700, i)));
        recipe.entriesLoader = {entry("FlashBoot", vt::pattern(2048, 99))};
        recipe.bootRc4Off = 1;
        vt::write_bytes(dir / "img.bin", vt::build_image(recipe));

        std::string command = "exec";
        for (const std::string& word : tool) command += " '" + word + "'";
        command += " unpack -i img.bin -o out";
        RunResult want;
        std::map<std::string, Bytes> wantFiles;
        for (const char* limit : {"unlimited", "16", "7", "5"}) {
            SCOPED_TRACE(std::string("ulimit -n ") + limit);
            fs::remove_all(dir / "out");
            make_out();
            // Descriptors a test runner leaves open would count against the
            // limit: the tool starts with standard input, output and error only.
            const std::string closeInherited =
                "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done; ";
            const std::string line = closeInherited + (std::string(limit) == "unlimited"
                                                           ? command
                                                           : std::string("ulimit -n ") + limit + " && " + command);
            const RunResult r = vt::run_tool({"-c", line}, dir.path(), "/bin/bash");
            std::map<std::string, Bytes> files;
            for (const std::string& name : vt::names_in(dir / "out")) files[name] = vt::read_bytes(dir / "out" / name);
            if (std::string(limit) == "unlimited") {
                ASSERT_EQ(r.status, 0) << r.out;
                ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
                EXPECT_EQ(files["e0.bin"], vt::pattern(700, 0));
                want = r;
                wantFiles = files;
            }
            EXPECT_EQ(r.status, want.status);
            EXPECT_EQ(r.out, want.out);
            EXPECT_TRUE(files == wantFiles);
        }
    }
}

// An end signal while the entries are written (their temporary files are
// there) ends the run by it with no temporary file left and no entry file
// in place; one that comes as they are put in place waits for the last, so
// a run never leaves some entries and not others. 32 MiB in 128 entries,
// the signal sent once the first temporary file is seen: with most of the
// image still to write, the run must not get to its renames.
TEST_F(Unpack, ASignalMidwayLeavesNoTemporaryFileAndNoneOrAllEntries)
{
    constexpr int kEntries = 128;
    ImageRecipe recipe;
    for (int i = 0; i + 1 < kEntries; ++i) {
        recipe.entries471.push_back(entry("e" + std::to_string(i), Bytes(256 * 1024, static_cast<std::uint8_t>(i))));
    }
    recipe.entriesLoader = {entry("FlashBoot", vt::pattern(2048, 1))};
    recipe.bootRc4Off = 1;
    vt::write_bytes(dir / "img.bin", vt::build_image(recipe));
    const auto temporaries = [&] {
        std::size_t n = 0;
        for (const std::string& name : vt::names_in(dir / "out")) n += name.ends_with(".part") ? 1 : 0;
        return n;
    };
    for (const int sig : {SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove_all(dir / "out");
        make_out();
        vt::ToolProcess process = vt::start_tool({"unpack", "-i", "img.bin", "-o", "out"}, dir.path());
        std::size_t seen = 0;
        for (int waited = 0; waited < 50000 && (seen = temporaries()) == 0; ++waited) usleep(100);
        kill(process.pid, sig);
        const RunResult r = vt::finish_tool(process, true);
        EXPECT_EQ(temporaries(), 0u);
        const std::size_t entries = vt::names_in(dir / "out").size();
        if (!r.signaled) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(entries, static_cast<std::size_t>(kEntries));
            continue;
        }
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_TRUE(entries == 0 || entries == static_cast<std::size_t>(kEntries)) << entries << " entries";
        if (seen > 0 && seen < kEntries / 4) {
            EXPECT_EQ(entries, 0u) << "signal sent with " << seen << " entries written";
        }
    }
}

}  // namespace
