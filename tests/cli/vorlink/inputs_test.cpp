// SPDX-License-Identifier: MIT
// End-to-end: an output never lands on an input of the same run, and inputs
// that are not regular files are refused without being read or waited on.
// Every run must end within a few seconds, print exactly the expected lines
// and leave every file it was given byte for byte as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/statuses.h"
#include "support/file_state.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::snapshot;
using vt::RunResult;
using vt::TempDir;

constexpr int kSeconds = 10;

// The inputs every case works from in dir: files, a packed image holding a
// 471 entry "d1" and a loader entry "FlashBoot", a FIFO and a link to
// /dev/zero.
void make_inputs(const fs::path& dir)
{
    vt::write_bytes(dir / "d1.bin", vt::pattern(3000, 1));
    vt::write_bytes(dir / "FlashData.bin", vt::pattern(2500, 2));
    vt::write_bytes(dir / "FlashBoot.bin", vt::pattern(5000, 3));
    vt::write_bytes(dir / "u.bin", vt::pattern(2049, 4));
    vt::write_bytes(dir / "p.bin", vt::pattern(40, 5));
    vt::write_bytes(dir / "q.bin", vt::pattern(32, 6));
    vt::write_bytes(dir / "l.bin", vt::pattern(32, 7));
    fs::create_directory(dir / "out");
    ASSERT_EQ(
        vt::run_tool({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "d1.bin", "-3", "FlashBoot.bin", "-o", "img.bin"}, dir)
            .status,
        0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
}

// Makes `name` in dir lead to `target`: the same path, a hard link or a
// symbolic link.
void link_as(const fs::path& dir, const std::string& how, const std::string& target, const std::string& name)
{
    if (how == "hard") fs::create_hard_link(dir / target, dir / name);
    if (how == "symlink") fs::create_symlink(target, dir / name);
}

class Inputs : public ::testing::Test {
protected:
    void SetUp() override { make_inputs(dir.path()); }

    TempDir dir;
};

std::string pack_echo(const std::vector<std::string>& args)
{
    static const std::map<std::string, std::string> labels = {
        {"-c", "chip is "},           {"-v", "version is "},         {"-1", "471 entry is "},
        {"-2", "472 entry is "},      {"-3", "loader entry is "},    {"-p", "boot0 param file is "},
        {"-q", "boot1 param file is "}, {"-l", "loader param file is "}, {"-o", "output File is "},
    };
    std::string text;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) text += labels.at(args[i]) + args[i + 1] + "\n";
    return text;
}

std::vector<std::string> pack_args(const std::vector<std::string>& extra, const std::string& out)
{
    std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", out});
    return args;
}

std::string config_text(const std::string& d1, const std::string& image, const std::string& idb)
{
    return "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\nMINOR=2\n[OUTPUT]\nPATH=" + image + "\nIDB_PATH=" + idb +
           "\n[FLAG]\nCREATE_IDB=true\n[CODE471_OPTION]\nNUM=1\nPath1=" + d1 +
           "\n[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\nFlashData=FlashData.bin\n"
           "FlashBoot=FlashBoot.bin\n";
}

std::string idb_echo(const std::string& flag, const std::string& out, const std::vector<std::string>& files)
{
    std::string text = flag == "-l" ? "set input file as loader \n" : flag == "-n" ? "set new idb flag \n" : "";
    text += "output file is " + out + "\ninput files:\n";
    for (const std::string& f : files) text += f + "\n";
    return text;
}

std::vector<std::string> idb_args(const std::string& flag, const std::string& out,
                                  const std::vector<std::string>& files)
{
    std::vector<std::string> args = {"idb"};
    if (!flag.empty()) args.push_back(flag);
    args.insert(args.end(), {"-o", out});
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

// ---- outputs that lead to inputs --------------------------------------------

struct Collision {
    const char* name;
    // Writes what the case needs beyond the fixture; gives the arguments,
    // the lines after the banner and the status. `out` is the output path
    // to use, which leads to the input.
    std::function<void(const fs::path& dir, const std::string& how)> prepare;
    std::function<std::vector<std::string>(const std::string& out)> args;
    std::function<std::string(const std::string& out)> expected;
    int status;
    const char* input;                 // the input the output must not replace
    std::vector<std::string> created;  // files the run writes nonetheless
    std::vector<std::string> kinds = {"self", "hard", "symlink"};
};

void PrintTo(const Collision& c, std::ostream* os)
{
    *os << c.name;
}

class OutputIsInput : public ::testing::TestWithParam<Collision> {};

TEST_P(OutputIsInput, RefusedAndNothingReplaced)
{
    const Collision& c = GetParam();
    for (const std::string& how : c.kinds) {
        SCOPED_TRACE(how);
        TempDir dir;
        make_inputs(dir.path());
        if (c.prepare) c.prepare(dir.path(), how);
        const std::string out = how == "self" ? c.input : std::string("link-") + how;
        link_as(dir.path(), how, c.input, out);
        const std::map<std::string, Bytes> before = snapshot(dir.path());

        const RunResult r = vt::run_tool_within(kSeconds, c.args(out), dir.path());
        EXPECT_EQ(r.out, std::string(vt::kBanner) + c.expected(out));
        EXPECT_EQ(r.status, vt::exit_of(c.status));

        std::map<std::string, Bytes> after = snapshot(dir.path());
        for (const std::string& name : c.created) {
            EXPECT_EQ(after.count(name), 1u) << name;
            after.erase(name);
            if (before.count(name) != 0) after[name] = before.at(name);
        }
        EXPECT_EQ(after, before);
    }
}

const std::string kPackLoaderOk = "Info:Pack loader ok.\n";

const Collision kCollisions[] = {
    {"pack_over_471", nullptr,
     [](const std::string& out) { return pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin"}, out); },
     [](const std::string& out) {
         return pack_echo(pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin"}, out)) + "Error:output " + out +
                " is also an input\n";
     },
     -14, "d1.bin", {}},
    {"pack_over_loader", nullptr,
     [](const std::string& out) { return pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin"}, out); },
     [](const std::string& out) {
         return pack_echo(pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin"}, out)) + "Error:output " + out +
                " is also an input\n";
     },
     -14, "FlashBoot.bin", {}},
    {"pack_over_param", nullptr,
     [](const std::string& out) {
         return pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin", "-n", "-p", "p.bin", "-q", "q.bin", "-l", "l.bin"},
                          out);
     },
     [](const std::string& out) {
         return std::string("chip is -QXF3\nversion is 1.2\n471 entry is d1.bin\nloader entry is FlashBoot.bin\n"
                            "new idb flag is set\nboot0 param file is p.bin\nboot1 param file is q.bin\n"
                            "loader param file is l.bin\noutput File is ") +
                out + "\nError:output " + out + " is also an input\n";
     },
     -14, "q.bin", {}},
    {"config_over_entry",
     [](const fs::path& f, const std::string&) { vt::write_text(f / "job.ini", config_text("d1.bin", "LINK", "i.img")); },
     [](const std::string&) { return std::vector<std::string>{"job.ini"}; },
     [](const std::string& out) { return "Error:output " + out + " is also an input\n"; }, -14, "FlashData.bin",
     {}},
    {"config_over_itself",
     [](const fs::path& f, const std::string&) { vt::write_text(f / "job.ini", config_text("d1.bin", "LINK", "i.img")); },
     [](const std::string&) { return std::vector<std::string>{"job.ini"}; },
     [](const std::string& out) { return "Error:output " + out + " is also an input\n"; }, -14, "job.ini", {}},
    {"config_idblock_over_entry",
     [](const fs::path& f, const std::string&) {
         vt::write_text(f / "job.ini", config_text("d1.bin", "new.bin", "LINK"));
     },
     [](const std::string&) { return std::vector<std::string>{"job.ini"}; },
     [](const std::string& out) { return kPackLoaderOk + "Error:output " + out + " is also an input\n"; }, -7,
     "d1.bin", {"new.bin"}},
    {"config_idblock_over_image",
     [](const fs::path& f, const std::string&) {
         vt::write_text(f / "job.ini", config_text("d1.bin", "new.bin", "LINK"));
     },
     [](const std::string&) { return std::vector<std::string>{"job.ini"}; },
     [](const std::string& out) { return kPackLoaderOk + "Error:output " + out + " is also an input\n"; }, -7,
     "new.bin", {"new.bin"}, {"self", "symlink"}},
    {"idb_loader", nullptr, [](const std::string& out) { return idb_args("-l", out, {"img.bin"}); },
     [](const std::string& out) {
         return idb_echo("-l", out, {"img.bin"}) + "Error:output " + out + " is also an input\n";
     },
     -5, "img.bin", {}},
    {"idb_new", nullptr, [](const std::string& out) { return idb_args("-n", out, {"u.bin", "d1.bin"}); },
     [](const std::string& out) {
         return idb_echo("-n", out, {"u.bin", "d1.bin"}) + "Error:output " + out + " is also an input\n";
     },
     -6, "d1.bin", {}},
    {"idb_legacy", nullptr,
     [](const std::string& out) { return idb_args("", out, {"FlashData.bin", "FlashBoot.bin"}); },
     [](const std::string& out) {
         return idb_echo("", out, {"FlashData.bin", "FlashBoot.bin"}) + "Error:output " + out +
                " is also an input\n";
     },
     -7, "FlashBoot.bin", {}},
};

// The configuration cases name the output inside job.ini: LINK stands for it.
std::vector<Collision> collisions()
{
    std::vector<Collision> all(std::begin(kCollisions), std::end(kCollisions));
    for (Collision& c : all) {
        if (!c.prepare) continue;
        const auto prepare = c.prepare;
        const std::string input = c.input;
        c.prepare = [prepare, input](const fs::path& f, const std::string& how) {
            prepare(f, how);
            const Bytes bytes = vt::read_bytes(f / "job.ini");
            std::string text(bytes.begin(), bytes.end());
            const std::string out = how == "self" ? input : "link-" + how;
            text.replace(text.find("LINK"), 4, out);
            vt::write_text(f / "job.ini", text);
        };
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Writers, OutputIsInput, ::testing::ValuesIn(collisions()),
                         [](const auto& info) { return std::string(info.param.name); });

// unpack: the entry that would land on the image is skipped with its line in
// place of "extracting", the others are written, status -7.
TEST_F(Inputs, UnpackSkipsTheEntryThatIsTheImage)
{
    for (const std::string how : {"self", "hard", "symlink"}) {
        SCOPED_TRACE(how);
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        std::string image = "img.bin";
        if (how == "self") {
            fs::copy_file(dir / "img.bin", dir / "out/FlashBoot.bin");
            image = "out/FlashBoot.bin";
        } else if (how == "hard") {
            fs::create_hard_link(dir / "img.bin", dir / "out/FlashBoot.bin");
        } else {
            fs::create_symlink("../img.bin", dir / "out/FlashBoot.bin");
        }
        const std::map<std::string, Bytes> before = snapshot(dir.path());

        const RunResult r = vt::run_tool_within(kSeconds, {"unpack", "-i", image, "-o", "out"}, dir.path());
        EXPECT_EQ(r.out, vt::with_banner({"input loader is " + image, "output directory is out",
                                          "extracting entry=471,file=d1.bin",
                                          "Error:output out/FlashBoot.bin is also an input"}));
        EXPECT_EQ(r.status, vt::exit_of(status::unpack::kEntryFailed));

        std::map<std::string, Bytes> after = snapshot(dir.path());
        Bytes d1 = vt::read_bytes(dir / "d1.bin");
        d1.resize(4096, 0);
        EXPECT_EQ(after["out/d1.bin"], d1);
        after.erase("out/d1.bin");
        EXPECT_EQ(after, before);
    }
}

// ---- inputs that are not regular files ---------------------------------------

struct Special {
    const char* name;
    std::function<std::vector<std::string>(const std::string& input)> args;
    std::function<std::string(const std::string& input)> echo;  // the lines before the refusal
    int status;
};

std::string refusal(const std::string& input)
{
    return "Error:" + input + " is not a regular file\n";
}

const Special kSpecials[] = {
    {"pack_471", [](const std::string& x) { return pack_args({"-1", x, "-3", "FlashBoot.bin"}, "o.bin"); },
     [](const std::string& x) { return pack_echo(pack_args({"-1", x, "-3", "FlashBoot.bin"}, "o.bin")); }, loader::kPack471Failed},
    {"pack_472",
     [](const std::string& x) { return pack_args({"-1", "d1.bin", "-2", x, "-3", "FlashBoot.bin"}, "o.bin"); },
     [](const std::string& x) {
         return pack_echo(pack_args({"-1", "d1.bin", "-2", x, "-3", "FlashBoot.bin"}, "o.bin"));
     },
     loader::kPack472Failed},
    {"pack_loader", [](const std::string& x) { return pack_args({"-1", "d1.bin", "-3", x}, "o.bin"); },
     [](const std::string& x) { return pack_echo(pack_args({"-1", "d1.bin", "-3", x}, "o.bin")); }, loader::kPackLoaderFailed},
    {"pack_boot0", [](const std::string& x) { return pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin", "-p", x}, "o.bin"); },
     [](const std::string& x) {
         return pack_echo(pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin", "-p", x}, "o.bin"));
     },
     status::pack::kBoot0Param},
    {"pack_boot1", [](const std::string& x) { return pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin", "-q", x}, "o.bin"); },
     [](const std::string& x) {
         return pack_echo(pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin", "-q", x}, "o.bin"));
     },
     status::pack::kBoot1Param},
    {"pack_loader_param",
     [](const std::string& x) { return pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin", "-l", x}, "o.bin"); },
     [](const std::string& x) {
         return pack_echo(pack_args({"-1", "d1.bin", "-3", "FlashBoot.bin", "-l", x}, "o.bin"));
     },
     status::pack::kLoaderParam},
    {"idb_loader", [](const std::string& x) { return idb_args("-l", "o.img", {x}); },
     [](const std::string& x) { return idb_echo("-l", "o.img", {x}); }, status::idb::kFromLoader},
    {"idb_new", [](const std::string& x) { return idb_args("-n", "o.img", {"u.bin", x}); },
     [](const std::string& x) {
         return idb_echo("-n", "o.img", {"u.bin", x}) + "Creating new idblock from files...\n";
     },
     status::idb::kNew},
    {"idb_legacy", [](const std::string& x) { return idb_args("", "o.img", {x, "FlashBoot.bin"}); },
     [](const std::string& x) { return idb_echo("", "o.img", {x, "FlashBoot.bin"}) + "Creating new idblock from files...\n"; },
     status::idb::kLegacy},
    {"unpack_image", [](const std::string& x) { return std::vector<std::string>{"unpack", "-i", x, "-o", "out"}; },
     [](const std::string& x) { return "input loader is " + x + "\noutput directory is out\n"; }, status::unpack::kReadFailed},
};

void PrintTo(const Special& s, std::ostream* os)
{
    *os << s.name;
}

class NotRegular : public Inputs, public ::testing::WithParamInterface<Special> {};

TEST_P(NotRegular, RefusedUnreadWithTheStatusOfThatInput)
{
    const Special& s = GetParam();
    for (const std::string input : {"fifo", "zero"}) {
        SCOPED_TRACE(input);
        const std::map<std::string, Bytes> before = snapshot(dir.path());
        const RunResult r = vt::run_tool_within(kSeconds, s.args(input), dir.path());
        EXPECT_EQ(r.out, std::string(vt::kBanner) + s.echo(input) + refusal(input));
        EXPECT_EQ(r.status, vt::exit_of(s.status));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Roles, NotRegular, ::testing::ValuesIn(kSpecials),
                         [](const auto& info) { return std::string(info.param.name); });

// A configuration file entry is an input like any other; a configuration file
// that is not a regular file is not loaded at all, nor is one past 16 MiB.
TEST_F(Inputs, ConfigurationFileAndItsEntries)
{
    vt::write_text(dir / "fifo-entry.ini", config_text("fifo", "new.bin", "i.img"));
    vt::write_text(dir / "zero-entry.ini", config_text("zero", "new.bin", "i.img"));
    ASSERT_EQ(mkfifo((dir / "pipe.ini").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    vt::write_bytes(dir / "big.ini", Bytes((16u << 20) + 1, '#'));
    vt::write_bytes(dir / "limit.ini", Bytes(16u << 20, '#'));

    const struct {
        const char* file;
        std::string lines;
        int status;
    } cases[] = {
        {"fifo-entry.ini", refusal("fifo"), loader::kPack471Failed},
        {"zero-entry.ini", refusal("zero"), loader::kPack471Failed},
        {"pipe.ini", "failed to load pipe.ini\n", status::config::kUnreadable},
        {"zero.ini", "failed to load zero.ini\n", status::config::kUnreadable},
        {"big.ini", "failed to load big.ini\n", status::config::kUnreadable},
        // Loaded: it names no chip.
        {"limit.ini", "chip is blank!\n", status::pack::kNoChip},
    };
    const std::map<std::string, Bytes> before = snapshot(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = vt::run_tool_within(kSeconds, {c.file}, dir.path());
        EXPECT_EQ(r.out, std::string(vt::kBanner) + c.lines);
        EXPECT_EQ(r.status, vt::exit_of(c.status));
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// ---- exceptions --------------------------------------------------------------

// An exception out of a command ends the run with one line and its own
// status; a command that returns keeps its status and prints nothing more.
TEST(RunGuarded, AnExceptionBecomesOneLine)
{
    const struct {
        const char* name;
        std::function<int()> job;
        const char* line;
        int status;
    } cases[] = {
        {"bad_alloc", []() -> int { throw std::bad_alloc(); }, "Error:out of memory\n", kStatusStopped},
        {"runtime_error", []() -> int { throw std::runtime_error("boom"); }, "Error:unexpected failure\n",
         kStatusStopped},
        {"integer", []() -> int { throw 7; }, "Error:unexpected failure\n", kStatusStopped},
        {"returns", [] { return -5; }, "", -5},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / c.name;
        const int exit = vt::run_with_file_size_limit(1u << 20, out, [&] { return run_guarded(c.job) == c.status; });
        EXPECT_EQ(exit, 0);
        const Bytes text = vt::read_bytes(out);
        EXPECT_EQ(std::string(text.begin(), text.end()), c.line);
    }
}

// The whole tool under an address-space limit: a configuration file just
// within the size limit whose keys need far more memory than the limit
// allows. The allocation failure ends the run with one line on standard
// output and the stopped status, nothing on standard error.
TEST(RunGuarded, OutOfMemoryEndsTheRunWithOneLine)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any useful limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any useful limit";
#endif
#endif
    if (vt::tool_command(vt::tool_path()).size() > 1) {
        GTEST_SKIP() << "the emulator that runs the tool needs more address space than the limit leaves";
    }
    const fs::path prlimit = "/usr/bin/prlimit";
    if (!fs::exists(prlimit)) GTEST_SKIP() << "no prlimit to limit the address space";
    TempDir dir;
    std::string text = "[KEYS]\n";
    for (int i = 0; text.size() < (16u << 20) - 32; ++i) text += "k" + std::to_string(i) + "=v\n";
    vt::write_text(dir / "keys.ini", text);

    const RunResult r = vt::run_tool({"--as=" + std::to_string(128u << 20), vt::tool_path().string(), "keys.ini"},
                                     dir.path(), prlimit);
    EXPECT_EQ(r.out, vt::with_banner({"Error:out of memory"}));
    EXPECT_EQ(r.status, vt::exit_of(kStatusStopped));
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
}

}  // namespace
