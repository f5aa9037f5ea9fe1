// SPDX-License-Identifier: MIT
// End-to-end: what a build system relies on. --quiet prints nothing when a
// run succeeds and only what failed when it fails, with the same status and
// files; --depfile writes, only after a run that succeeded, the make rules
// naming every file the run read.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "support/pack_inputs.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

// make as a build run from a terminal starts it: not as the sub-make of a
// package build (whose MAKEFLAGS would have it name the directories it
// enters, and hand it a jobserver it does not hold).
const std::string kMake = "env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s --no-print-directory";

namespace fs = std::filesystem;
using vt::Bytes;
using vt::RunResult;
using Args = std::vector<std::string>;

const std::string kJob = "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\nMINOR=2\n[OUTPUT]\nPATH=out.img\n"
                         "IDB_PATH=idblock.img\n[FLAG]\nCREATE_IDB=true\n"
                         "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\n[CODE472_OPTION]\nNUM=1\nPath1=usb.bin\n"
                         "[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
                         "FlashData=FlashData.bin\nFlashBoot=boot v2.bin\n";

class BuildSystem : public testing::Test {
protected:
    vt::TempDir dir;

    BuildSystem()
    {
        vt::write_pack_inputs(dir.path(), vt::kCommandLineInputs);
        vt::write_bytes(dir / "boot v2.bin", vt::pattern(9000, 4));
        vt::write_bytes(dir / "boot0.bin", vt::pattern(40, 5));
        vt::write_text(dir / "job.ini", kJob);
        fs::create_directory(dir / "parts");
        setenv("SOURCE_DATE_EPOCH", "1734000000", 1);
    }
    ~BuildSystem() override { unsetenv("SOURCE_DATE_EPOCH"); }

    RunResult run(const Args& args) { return vt::run_tool(args, dir.path()); }
    std::string text(const char* name)
    {
        const Bytes bytes = vt::read_bytes(dir / name);
        return std::string(bytes.begin(), bytes.end());
    }
};

const Args kPack = {"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-2", "usb.bin",
                    "-3", "FlashData.bin", "-3", "FlashBoot.bin", "-o", "out.img"};

Args with(Args args, std::size_t at, std::initializer_list<std::string> more)
{
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), more);
    return args;
}

// --- --quiet ------------------------------------------------------------------

// Every job that succeeds: silent, and the same files as a run that talks.
TEST_F(BuildSystem, QuietRunsThatSucceedPrintNothingAndWriteTheSameFiles)
{
    ASSERT_EQ(run(kPack).status, 0);
    ASSERT_EQ(run({"idb", "-l", "-o", "idb.img", "out.img"}).status, 0);
    const struct {
        const char* label;
        Args args;
        std::vector<const char*> outputs;
    } cases[] = {
        {"pack", with(kPack, 1, {"--quiet"}), {"out.img"}},
        {"pack -n", with(kPack, 1, {"-n", "-p", "boot0.bin", "--qu"}), {"out.img"}},
        {"unpack", {"unpack", "-i", "out.img", "-o", "parts", "--quiet"}, {"parts/FlashData.bin"}},
        {"idb -l", {"idb", "--quiet", "-l", "-o", "idb.img", "out.img"}, {"idb.img"}},
        {"idb -n", {"idb", "-n", "-o", "nidb.img", "ddr.bin", "usb.bin", "--quiet"}, {"nidb.img"}},
        {"configuration file", {"job.ini", "--quiet"}, {"out.img", "idblock.img"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Args loud;
        for (const std::string& arg : c.args) {
            if (!arg.starts_with("--q")) loud.push_back(arg);
        }
        RunResult r = run(loud);
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_NE(r.out, "");
        std::vector<Bytes> spoken;
        for (const char* output : c.outputs) spoken.push_back(vt::read_bytes(dir / output));
        for (const char* output : c.outputs) fs::remove(dir / output);

        r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        for (std::size_t i = 0; i < c.outputs.size(); ++i) EXPECT_EQ(vt::read_bytes(dir / c.outputs[i]), spoken[i]);
    }
}

// A quiet run that fails prints the lines that say what failed, and only
// those, on standard error, with the status it always had; the banner and
// the echo are gone, and standard output stays empty.
TEST_F(BuildSystem, QuietRunsThatFailPrintOnlyWhatFailed)
{
    vt::write_bytes(dir / "bad.img", vt::pattern(600, 7));
    const struct {
        const char* label;
        Args args;
        std::vector<std::string> lines;
        int status;
    } cases[] = {
        {"missing entry", with(kPack, 1, {"--quiet", "-3", "gone.bin"}), {"Error:open gone.bin failed,err=2"},
         loader::kPackLoaderFailed},
        {"no chip", {"pack", "--quiet", "-v", "1.2", "-o", "x.img"}, {"chip is blank!"}, status::pack::kNoChip},
        {"strict", with(kPack, 1, {"--quiet", "--strict", "--nibd"}), {"Error:strict mode: unknown option --nibd"},
         status::kStrictRefused},
        {"unpack refused", {"unpack", "--quiet", "-i", "bad.img", "-o", "parts"},
         {"Error:Failed to init boot object,err=-2!"}, status::unpack::kBadImage},
        {"unpack no input", {"unpack", "--quiet", "-i", "none.img", "-o", "parts"},
         {"loader is not existed!(none.img)"}, status::unpack::kNoInput},
        {"idb two files", {"idb", "--quiet", "-o", "x.img", "ddr.bin"}, {"Error:idblock must be 2 input files"},
         status::idb::kNotTwo},
        {"configuration file missing", {"none.ini", "--quiet"}, {"none.iniis not existed!"}, status::config::kMissing},
        {"parameter file is a directory", with(kPack, 1, {"--quiet", "-n", "-p", "parts"}),
         {"Error:open parts failed,err=21"}, status::pack::kBoot0Param},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult r = run(c.args);
        std::string expected;
        for (const std::string& line : c.lines) expected += line + "\n";
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.status, vt::exit_of(c.status));
        // No row's output is written: x.img, or out.img of the pack rows.
        EXPECT_FALSE(fs::exists(dir / "x.img"));
        EXPECT_FALSE(fs::exists(dir / "out.img"));
    }
    EXPECT_TRUE(fs::is_empty(dir / "parts"));
}

// --- --depfile ----------------------------------------------------------------

// The rules name every file each run read, escaped for make, and nothing is
// printed for them.
TEST_F(BuildSystem, DependencyFilesNameEveryFileTheRunRead)
{
    RunResult r = run(with(kPack, 1, {"-n", "-p", "boot0.bin", "--depfile", "out.d"}));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("Info:Pack loader ok.\n")) << r.out;
    EXPECT_EQ(text("out.d"),
              "out.img: ddr.bin usb.bin FlashData.bin FlashBoot.bin boot0.bin\n"
              "\n"
              "ddr.bin:\nusb.bin:\nFlashData.bin:\nFlashBoot.bin:\nboot0.bin:\n");

    // Both outputs of a configuration file, each from the file and its entries.
    r = run({"job.ini", "--depfile=job.d"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(text("job.d"),
              "out.img: job.ini ddr.bin usb.bin FlashData.bin boot\\ v2.bin\n"
              "idblock.img: job.ini ddr.bin usb.bin FlashData.bin boot\\ v2.bin\n"
              "\n"
              "job.ini:\nddr.bin:\nusb.bin:\nFlashData.bin:\nboot\\ v2.bin:\n");

    // Characters make reads apart from a name.
    fs::copy_file(dir / "out.img", dir / "a #1:$[x].img");
    r = run({"idb", "-l", "--depfile", "idb.d", "-o", "my idb*.img", "a #1:$[x].img"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(text("idb.d"), "my\\ idb\\*.img: a\\ \\#1\\:$$\\[x\\].img\n\na\\ \\#1\\:$$\\[x\\].img:\n");
}

// A dependency file is written only when the run succeeded, and never in
// place of an input or an output; a path make cannot read back stops the run
// before anything is written.
TEST_F(BuildSystem, DependencyFilesAreWrittenOnlyForARunThatSucceeded)
{
    vt::write_text(dir / "out.d", "previous\n");
    for (const char* name : {"semi;colon.bin", "50%.bin", "arch(m).bin", "a\tb.bin", "trail ", "a\\#.bin"}) {
        vt::write_bytes(dir / name, vt::pattern(100, 8));
    }
    fs::create_directory_symlink(dir.path(), dir / "here");
    const struct {
        std::string label;
        Args args;
        std::string line;
        int status;
    } cases[] = {
        {"run fails", with(kPack, 1, {"--depfile", "out.d", "-3", "gone.bin"}), "Error:open gone.bin failed,err=2",
         loader::kPackLoaderFailed},
        {"name make cannot read", with(kPack, 1, {"--depfile", "out.d", "-2", "semi;colon.bin"}),
         "Error:dependency file out.d cannot name semi;colon.bin for make", status::kDepfileFailed},
        {"dependency file is an input", with(kPack, 1, {"--depfile", "ddr.bin"}), "Error:output ddr.bin is also an input",
         status::kDepfileFailed},
        {"dependency file is the output", with(kPack, 1, {"--depfile", "out.img"}),
         "Error:dependency file out.img is also an output", status::kDepfileFailed},
        {"configuration file", {"job.ini", "--depfile", "job.ini"}, "Error:output job.ini is also an input",
         status::kDepfileFailed},
        {"strict", with(kPack, 1, {"--strict", "--depfile", "out.d", "--depfile", "other.d"}),
         "Error:strict mode: option --depfile is given twice, as out.d and as other.d", status::kStrictRefused},
        {"empty name", with(kPack, 1, {"--depfile", ""}), "Error:dependency file has an empty name",
         status::kDepfileFailed},
        // The output however it is spelt, where it does not exist yet.
        {"output as ./out.img", with(kPack, 1, {"--depfile", "./out.img"}),
         "Error:dependency file ./out.img is also an output", status::kDepfileFailed},
        {"output by its absolute path", with(kPack, 1, {"--depfile", (dir / "out.img").string()}),
         "Error:dependency file " + (dir / "out.img").string() + " is also an output", status::kDepfileFailed},
        {"output through ..", with(kPack, 1, {"--depfile", "parts/../out.img"}),
         "Error:dependency file parts/../out.img is also an output", status::kDepfileFailed},
        {"output through a link to its directory", with(kPack, 1, {"--depfile", "here/out.img"}),
         "Error:dependency file here/out.img is also an output", status::kDepfileFailed},
        {"idb output", {"idb", "--depfile", "./idblock.img", "-o", "idblock.img", "ddr.bin", "usb.bin"},
         "Error:dependency file ./idblock.img is also an output", status::kDepfileFailed},
        {"configuration run's idblock", {"job.ini", "--depfile", "parts/../idblock.img"},
         "Error:dependency file parts/../idblock.img is also an output", status::kDepfileFailed},
        // Names make would read back as something else.
        {"percent", with(kPack, 1, {"--depfile", "out.d", "-2", "50%.bin"}),
         "Error:dependency file out.d cannot name 50%.bin for make", status::kDepfileFailed},
        {"archive member", with(kPack, 1, {"--depfile", "out.d", "-2", "arch(m).bin"}),
         "Error:dependency file out.d cannot name arch(m).bin for make", status::kDepfileFailed},
        {"tab", with(kPack, 1, {"--depfile", "out.d", "-2", "a\tb.bin"}),
         "Error:dependency file out.d cannot name a\\x09b.bin for make", status::kDepfileFailed},
        {"trailing space", with(kPack, 1, {"--depfile", "out.d", "-2", "trail "}),
         "Error:dependency file out.d cannot name trail  for make", status::kDepfileFailed},
        {"backslash before an escaped character",
         {"idb", "--depfile", "out.d", "-o", "idblock.img", "ddr.bin", "a\\#.bin"},
         "Error:dependency file out.d cannot name a\\x5c#.bin for make", status::kDepfileFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const RunResult r = run(c.args);
        EXPECT_TRUE(r.out.ends_with("\n" + c.line + "\n")) << r.out;
        EXPECT_EQ(r.status, vt::exit_of(c.status));
        EXPECT_FALSE(fs::exists(dir / "out.img"));
        EXPECT_FALSE(fs::exists(dir / "idblock.img"));
        EXPECT_EQ(text("out.d"), "previous\n");
        EXPECT_EQ(text("job.ini"), kJob);
        EXPECT_EQ(vt::read_bytes(dir / "ddr.bin"), vt::pattern(3000, 1));
    }
    // A dependency file that cannot be written fails the run after its image.
    const RunResult r = run(with(kPack, 1, {"--depfile", "nodir/out.d"}));
    EXPECT_EQ(r.status, vt::exit_of(status::kDepfileFailed)) << r.out;
    EXPECT_TRUE(r.out.ends_with("Info:Pack loader ok.\nError:create nodir/out.d failed,err=2\n")) << r.out;
    EXPECT_TRUE(fs::exists(dir / "out.img"));
}

// make reads back every name the dependency file writes: a run is made again
// when an input changes, and an input removed makes the recipe run (and say
// what is missing) rather than stop make.
TEST_F(BuildSystem, MakeReadsTheDependencyFileBack)
{
    const std::string input = "a?[1] #$:*.bin";
    vt::write_bytes(dir / input, vt::pattern(3000, 9));
    vt::write_text(dir / "Makefile",
                   "out.img:\n\t\"$(VORLINK)\" pack --quiet -c -QXF3 -v 1.2 -1 'a?[1] #$$:*.bin' -3 FlashData.bin "
                   "-o out.img --depfile out.d\n-include out.d\n");
    const auto make = [&](const char* args) {
        vt::ToolProcess p = vt::start_tool(
            {"-c", kMake + " VORLINK='" + vt::host_runnable(vt::tool_path()).string() + "' " + args}, dir.path(),
            "/bin/sh");
        p.stderrAllowed = true;
        return vt::finish_tool(p);
    };
    ASSERT_EQ(make("").status, 0);
    EXPECT_EQ(text("out.d"), "out.img: a\\?\\[1\\]\\ \\#$$\\:\\*.bin FlashData.bin\n\n"
                             "a\\?\\[1\\]\\ \\#$$\\:\\*.bin:\nFlashData.bin:\n");
    EXPECT_EQ(make("-q").status, 0) << "up to date";
    fs::last_write_time(dir / input, fs::last_write_time(dir / "out.img") + std::chrono::seconds(5));
    EXPECT_EQ(make("-q").status, 1) << "an input changed";
    fs::remove(dir / input);
    const RunResult removed = make("");
    EXPECT_NE(removed.status, 0);
    EXPECT_EQ(removed.err.find("No rule to make target"), std::string::npos) << removed.err;
    EXPECT_EQ(removed.out, "");
    EXPECT_NE(removed.err.find("Error:open a?[1] #$:*.bin failed,err=2"), std::string::npos) << removed.err;
}

}  // namespace

namespace {

// An out-of-tree build: the configuration file and its inputs in src/, make
// and the outputs in out/. --input-dir reads the file's entries from src/;
// the dependency file names them as make sees them from out/, and a changed
// input next to the file makes the image again.
TEST_F(BuildSystem, ConfigurationFilesAreReadFromAnotherDirectory)
{
    fs::create_directory(dir / "src");
    fs::create_directory(dir / "out");
    for (const char* name : {"ddr.bin", "usb.bin", "FlashData.bin", "boot v2.bin"}) {
        fs::copy_file(dir / name, dir / "src" / name);
    }
    vt::write_text(dir / "src/job.ini", kJob);
    vt::write_text(dir / "out/Makefile", "out.img:\n\t\"$(VORLINK)\" ../src/job.ini --input-dir ../src --quiet "
                                         "--depfile job.d\n-include job.d\n");
    const auto make = [&](const char* args) {
        vt::ToolProcess p = vt::start_tool(
            {"-c", kMake + " VORLINK='" + vt::host_runnable(vt::tool_path()).string() + "' " + args},
            dir / "out", "/bin/sh");
        p.stderrAllowed = true;
        return vt::finish_tool(p);
    };
    const RunResult built = make("");
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out, "");
    // The same bytes as a run inside src/.
    ASSERT_EQ(vt::run_tool({"job.ini"}, dir / "src").status, 0);
    EXPECT_EQ(vt::read_bytes(dir / "out/out.img"), vt::read_bytes(dir / "src/out.img"));
    EXPECT_EQ(vt::read_bytes(dir / "out/idblock.img"), vt::read_bytes(dir / "src/idblock.img"));
    EXPECT_EQ(text("out/job.d"),
              "out.img: ../src/job.ini ../src/ddr.bin ../src/usb.bin ../src/FlashData.bin ../src/boot\\ v2.bin\n"
              "idblock.img: ../src/job.ini ../src/ddr.bin ../src/usb.bin ../src/FlashData.bin "
              "../src/boot\\ v2.bin\n\n"
              "../src/job.ini:\n../src/ddr.bin:\n../src/usb.bin:\n../src/FlashData.bin:\n../src/boot\\ v2.bin:\n");
    EXPECT_EQ(make("-q").status, 0) << "up to date";
    fs::last_write_time(dir / "src/usb.bin", fs::last_write_time(dir / "out/out.img") + std::chrono::seconds(5));
    EXPECT_EQ(make("-q").status, 1) << "an input next to the file changed";

    // The entries are looked at where they are read from: a loader image
    // packed as an entry is named by its path from here.
    std::string nested = kJob;
    nested.replace(nested.find("Path1=usb.bin"), 13, "Path1=out.img");
    nested.replace(nested.find("PATH=out.img"), 12, "PATH=nested.img");
    vt::write_text(dir / "src/nested.ini", nested);
    const RunResult warned = vt::run_tool({"../src/nested.ini", "--input-dir", "../src", "--quiet"}, dir / "out");
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.err, "vorlink: warning: entry ../src/out.img is a loader image, packed inside this one as it is\n");

    // An absolute path is read where it leads, --input-dir or not.
    std::string absolute = kJob;
    absolute.replace(absolute.find("Path1=usb.bin"), 13, "Path1=" + (dir / "usb.bin").string());
    absolute.replace(absolute.find("PATH=out.img"), 12, "PATH=absolute.img");
    vt::write_text(dir / "src/absolute.ini", absolute);
    const RunResult fromRoot = vt::run_tool({"../src/absolute.ini", "--input-dir", "../src", "--quiet"}, dir / "out");
    EXPECT_EQ(fromRoot.status, 0) << fromRoot.err;
    EXPECT_EQ(vt::read_bytes(dir / "out/absolute.img"), vt::read_bytes(dir / "src/out.img"));

    // Without --input-dir the paths are read from the current directory, as
    // they always were.
    const RunResult here = vt::run_tool({"../src/job.ini", "--quiet"}, dir / "out");
    EXPECT_EQ(here.status, vt::exit_of(loader::kPack471Failed));
    EXPECT_EQ(here.err, "Error:open ddr.bin failed,err=2\n");
}

}  // namespace

namespace {

// Standard output redirected to a file on the same file system as the
// output: the output is told apart by its inode, not its device alone, so
// the lines stay on standard output.
TEST_F(BuildSystem, LinesStayOnStandardOutputRedirectedToAFile)
{
    Args args = kPack;
    std::string line = "\"$VORLINK\"";
    for (const std::string& arg : args) line += " '" + arg + "'";
    vt::ToolProcess p = vt::start_tool(
        {"-c", "VORLINK='" + vt::host_runnable(vt::tool_path()).string() + "'; " + line + " > log.txt"}, dir.path(),
        "/bin/sh");
    const RunResult r = vt::finish_tool(p);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(text("log.txt").ends_with("Info:Pack loader ok.\n")) << text("log.txt");
    EXPECT_TRUE(text("log.txt").starts_with("********vorlink ver ")) << text("log.txt");
}

}  // namespace

namespace {

// An image to standard output (a pipe): an entry that cannot be read, or a
// directory given as one, stops the pack before a byte of the image goes
// out, and the failure is said on standard error.
TEST_F(BuildSystem, APipeGetsNoPartialImage)
{
    for (const char* entry : {"gone.bin", "parts"}) {
        SCOPED_TRACE(entry);
        Args args = kPack;
        args.back() = "/dev/stdout";
        args.insert(args.end() - 2, {"-3", entry});
        const RunResult r = vt::run_tool_to_pipe(args, dir.path());
        EXPECT_EQ(r.status, vt::exit_of(loader::kPackLoaderFailed));
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(std::string("Error:open ") + entry + " failed,err="), std::string::npos) << r.err;
    }
}

}  // namespace
