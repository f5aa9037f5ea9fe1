// SPDX-License-Identifier: MIT
// End-to-end: what every command does to its output paths. An output is
// replaced only by a complete file: a run that fails, runs out of room half
// way or is interrupted leaves the path as it was (no file where there was
// none, the previous file byte for byte, no temporary file beside it).
// Devices are written directly; links stay links; modes are kept or follow
// the umask.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "support/file_state.h"
#include "support/idb_head.h"
#include "support/image_reader.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::mode_of;
using vt::names_in;
using vt::snapshot;
using vt::Umask;
using vt::RunResult;
using vt::TempDir;

std::set<std::string> names_of(const std::map<std::string, Bytes>& files)
{
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) names.insert(name);
    return names;
}

std::string ini_of(const std::string& extra)
{
    return "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=out.img\n"
           "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\n"
           "[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
           "FlashData=FlashData.bin\nFlashBoot=boot_v2.bin\n" +
           extra;
}

class Outputs : public testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        vt::write_bytes(dir / "ddr.bin", vt::pattern(3000, 1));
        vt::write_bytes(dir / "FlashData.bin", vt::pattern(5000, 2));
        vt::write_bytes(dir / "FlashBoot.bin", vt::pattern(2048, 3));
        vt::write_bytes(dir / "boot_v2.bin", vt::pattern(2048, 3));
        vt::write_bytes(dir / "broken.img", vt::pattern(4000, 4));
        packed("img.bin", {"-3", "FlashData.bin", "-3", "FlashBoot.bin"});
        packed("nohead.img", {"-3", "FlashData.bin"});
    }

    RunResult run(const std::vector<std::string>& args, const fs::path& cwd) { return vt::run_tool(args, cwd); }
    RunResult run(const std::vector<std::string>& args) { return run(args, dir.path()); }

    void packed(const std::string& name, const std::vector<std::string>& loaders)
    {
        std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-o", name};
        args.insert(args.end(), loaders.begin(), loaders.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.out;
    }
};

// A failing run, whatever it failed at, leaves the output path as it was.
TEST_F(Outputs, FailedRunsLeaveTheOutputAsItWas)
{
    vt::write_text(dir / "gone471.ini", ini_of("[CODE471_OPTION]\nPath1=gone.bin\n"));
    vt::write_text(dir / "gone_renamed.ini", ini_of("[LOADER_OPTION]\nFlashBoot=nope\\ddr.bin\n"));
    const std::vector<std::string> pack = {"pack", "-c", "-QXF3", "-v", "1", "-o", "out.img"};
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string last;  // the run's last line
        int status;
    } cases[] = {
        {"pack, missing 471 file", with(pack, {"-1", "gone.bin", "-3", "FlashBoot.bin"}),
         "Error:open gone.bin failed,err=2", loader::kPack471Failed},
        {"pack, missing 472 file", with(pack, {"-1", "ddr.bin", "-2", "gone.bin", "-3", "FlashBoot.bin"}),
         "Error:open gone.bin failed,err=2", loader::kPack472Failed},
        {"pack, missing loader file", with(pack, {"-1", "ddr.bin", "-3", "FlashBoot.bin", "-3", "gone.bin"}),
         "Error:open gone.bin failed,err=2", loader::kPackLoaderFailed},
        {"pack -n, missing loader file", with(pack, {"-n", "-1", "ddr.bin", "-3", "gone.bin"}),
         "failed to create flashhead.bin for new idb", loader::kPackHeadFailed},
        {"configuration file, missing 471 file", {"gone471.ini"}, "Error:open gone.bin failed,err=2", loader::kPack471Failed},
        {"configuration file, missing renamed loader", {"gone_renamed.ini"}, "Error:open nope/ddr.bin failed,err=2",
         loader::kPackLoaderFailed},
        {"idb, missing file", {"idb", "-o", "out.img", "FlashData.bin", "gone.bin"},
         "Error:open gone.bin failed,err=2", status::idb::kLegacy},
        {"idb -n, missing file", {"idb", "-n", "-o", "out.img", "FlashData.bin", "gone.bin"},
         "Error:open gone.bin failed,err=2", status::idb::kNew},
        {"idb -l, refused image", {"idb", "-l", "-o", "out.img", "broken.img"},
         "Error:Failed to init boot object,err=-2!", status::idb::kFromLoader},
        {"idb -l, no FlashBoot entry", {"idb", "-l", "-o", "out.img", "nohead.img"},
         "Failed to create idblock,ret=-1", status::idb::kFromLoader},
    };
    const Bytes previous = vt::pattern(7000, 9);
    for (const auto& c : cases) {
        for (const bool before : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (before ? ", over a previous output" : ""));
            fs::remove(dir / "out.img");
            if (before) {
                vt::write_bytes(dir / "out.img", previous);
                fs::permissions(dir / "out.img", fs::perms(0640));
            }
            const std::map<std::string, Bytes> was = snapshot(dir.path());
            const RunResult r = run(c.args);
            EXPECT_TRUE(r.out.ends_with("\n" + c.last + "\n")) << r.out;
            EXPECT_EQ(r.status, vt::exit_of(c.status));
            EXPECT_EQ(snapshot(dir.path()), was);
            if (before) {
                EXPECT_EQ(mode_of(dir / "out.img"), 0640u);
            }
        }
    }
}

// A small file system mounted for the test, removed with it.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& at, const char* size) : m_at(at)
    {
        fs::create_directory(at);
        const std::string options = std::string("size=") + size + ",mode=0755";
        m_mounted = mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted) umount2(m_at.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return m_mounted; }

private:
    fs::path m_at;
    bool m_mounted = false;
};

// The file system fills up half way through the write: the run fails with the
// write error and the output path is as it was.
TEST_F(Outputs, WritesThatFailHalfWay)
{
    const SmallFileSystem small(dir / "small", "64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a file system here";
    fs::create_directory(dir / "big");
    vt::write_bytes(dir / "big/FlashData.bin", vt::pattern(100000, 11));
    vt::write_bytes(dir / "big/FlashBoot.bin", vt::pattern(90000, 12));
    vt::write_bytes(dir / "big/long.bin", vt::pattern(300000, 14));
    {
        const RunResult r = run({"pack", "-c", "-QXF3", "-v", "1", "-1", "ddr.bin", "-3", "big/FlashData.bin", "-3", "big/FlashBoot.bin",
                                 "-o", "bigimg.bin"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    vt::write_text(dir / "small.ini", ini_of("[OUTPUT]\nPATH=small/out.img\n"
                                             "[LOADER_OPTION]\nFlashData=big/FlashData.bin\nFlashBoot=big/FlashBoot.bin\n"));
    const std::vector<std::string> pack = {"pack", "-c", "-QXF3", "-v", "1", "-1", "ddr.bin", "-3", "big/FlashData.bin",
                                           "-3", "big/FlashBoot.bin", "-o", "small/out.img"};
    std::vector<std::string> packNew = pack;
    packNew.push_back("-n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string last;
        int status;
    } cases[] = {
        {"pack", pack, "Error:write loader failed,err=28", loader::kPackWriteFailed},
        {"pack -n", packNew, "Error:write loader failed,err=28", loader::kPackWriteFailed},
        {"pack, 471 and 472 sharing a keystream",
         {"pack", "-c", "-QXF3", "-v", "1", "-1", "big/long.bin", "-2", "big/long.bin", "-3", "big/FlashBoot.bin",
          "-o", "small/out.img"},
         "Error:write loader failed,err=28", loader::kPackWriteFailed},
        {"configuration file", {"small.ini"}, "Error:write loader failed,err=28", loader::kPackWriteFailed},
        {"idb", {"idb", "-o", "small/out.img", "big/FlashData.bin", "big/FlashBoot.bin"},
         "Error:write small/out.img failed,err=28", status::idb::kLegacy},
        {"idb -n", {"idb", "-n", "-o", "small/out.img", "big/FlashData.bin", "big/FlashBoot.bin"},
         "Error:write small/out.img failed,err=28", status::idb::kNew},
        {"idb -l", {"idb", "-l", "-o", "small/out.img", "bigimg.bin"}, "Error:write small/out.img failed,err=28", status::idb::kFromLoader},
    };
    const Bytes previous = vt::pattern(8000, 13);
    for (const auto& c : cases) {
        for (const bool before : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (before ? ", over a previous output" : ""));
            fs::remove(dir / "small/out.img");
            if (before) vt::write_bytes(dir / "small/out.img", previous);
            const std::map<std::string, Bytes> was = snapshot(dir / "small");
            const RunResult r = run(c.args);
            EXPECT_TRUE(r.out.ends_with("\n" + c.last + "\n")) << r.out;
            EXPECT_EQ(r.status, vt::exit_of(c.status));
            EXPECT_EQ(snapshot(dir / "small"), was);
        }
    }

    // Unpack: the small entry fits, the two large ones do not and leave what
    // was at their paths.
    fs::remove(dir / "small/out.img");
    vt::write_bytes(dir / "small/FlashData.bin", previous);
    const RunResult r = run({"unpack", "-i", "bigimg.bin", "-o", "small"});
    EXPECT_EQ(r.out, vt::with_banner({"input loader is bigimg.bin", "output directory is small",
                                      "extracting entry=471,file=ddr.bin", "extracting entry=loader,file=FlashData.bin",
                                      "Error:Failed to save small/FlashData.bin,err=28",
                                      "extracting entry=loader,file=FlashBoot.bin",
                                      "Error:Failed to save small/FlashBoot.bin,err=28"}));
    EXPECT_EQ(r.status, vt::exit_of(status::unpack::kEntryFailed));
    EXPECT_EQ(names_of(snapshot(dir / "small")), (std::set<std::string>{"ddr.bin", "FlashData.bin"}));
    EXPECT_EQ(vt::read_bytes(dir / "small/FlashData.bin"), previous);
}

// Devices are written where they are; a failing pack leaves /dev/null alone,
// and an image can go to standard output.
TEST_F(Outputs, DevicesAreWrittenDirectly)
{
    struct stat was {};
    ASSERT_EQ(stat("/dev/null", &was), 0);
    RunResult r = run({"pack", "-c", "-QXF3", "-v", "1", "-1", "ddr.bin", "-3", "gone.bin", "-o", "/dev/null"});
    EXPECT_TRUE(r.out.ends_with("\nError:open gone.bin failed,err=2\n")) << r.out;
    EXPECT_EQ(r.status, vt::exit_of(loader::kPackLoaderFailed));
    r = run({"pack", "-c", "-QXF3", "-v", "1", "-1", "ddr.bin", "-3", "FlashBoot.bin", "-o", "/dev/null"});
    EXPECT_TRUE(r.out.ends_with("\nInfo:Pack loader ok.\n")) << r.out;
    EXPECT_EQ(r.status, 0);
    struct stat is {};
    ASSERT_EQ(stat("/dev/null", &is), 0);
    EXPECT_TRUE(S_ISCHR(is.st_mode));
    EXPECT_EQ(is.st_rdev, was.st_rdev);
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(is.st_mode, was.st_mode);

}

// An output that is standard output (a pipe here) carries the output alone,
// byte for byte what a file output gets; every line of the run goes to
// standard error, in the order it has on standard output otherwise.
TEST_F(Outputs, StandardOutputCarriesTheOutputAlone)
{
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    vt::write_text(dir / "job.ini", "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n[CODE471_OPTION]\nNUM=1\n"
                                    "Path1=ddr.bin\n[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
                                    "FlashData=FlashData.bin\nFlashBoot=FlashBoot.bin\n[OUTPUT]\nPATH=/dev/stdout\n");
    vt::write_text(dir / "file.ini", "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n[CODE471_OPTION]\nNUM=1\n"
                                     "Path1=ddr.bin\n[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
                                     "FlashData=FlashData.bin\nFlashBoot=FlashBoot.bin\n[OUTPUT]\nPATH=file.img\n");
    const std::vector<std::string> pack = {"pack", "-c", "-QXF3", "-v", "1", "-1", "ddr.bin", "-3", "FlashData.bin",
                                           "-3", "FlashBoot.bin", "-o"};
    const auto with = [](std::vector<std::string> args, const std::string& output) {
        args.push_back(output);
        return args;
    };
    const struct {
        const char* name;
        std::vector<std::string> toPipe;
        std::vector<std::string> toFile;
    } cases[] = {
        {"pack", with(pack, "/dev/stdout"), with(pack, "file.img")},
        {"idb", {"idb", "-o", "/dev/stdout", "ddr.bin", "FlashBoot.bin"}, {"idb", "-o", "file.img", "ddr.bin", "FlashBoot.bin"}},
        {"idb -n", {"idb", "-n", "-o", "/dev/stdout", "ddr.bin"}, {"idb", "-n", "-o", "file.img", "ddr.bin"}},
        {"configuration file", {"job.ini"}, {"file.ini"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "file.img");
        const RunResult toFile = run(c.toFile);
        ASSERT_EQ(toFile.status, 0) << toFile.out;
        const RunResult toPipe = vt::run_tool_to_pipe(c.toPipe, dir.path());
        EXPECT_EQ(toPipe.status, 0) << toPipe.err;
        const Bytes file = vt::read_bytes(dir / "file.img");
        EXPECT_TRUE(Bytes(toPipe.out.begin(), toPipe.out.end()) == file) << toPipe.out.substr(0, 200);
        // The same lines but for the output's name.
        std::string lines = toFile.out;
        for (std::size_t at; (at = lines.find("file.img")) != std::string::npos;) lines.replace(at, 8, "/dev/stdout");
        EXPECT_EQ(toPipe.err, lines);
    }
    unsetenv("SOURCE_DATE_EPOCH");

    // Where standard output is not the output, the lines stay there.
    const RunResult elsewhere = vt::run_tool_to_pipe(with(pack, "file.img"), dir.path());
    EXPECT_EQ(elsewhere.err, "");
    EXPECT_TRUE(elsewhere.out.ends_with("\nInfo:Pack loader ok.\n"));
}

// An end signal during a long pack ends the run by that signal and leaves
// neither an output nor a temporary file; a previous image stays.
TEST_F(Outputs, InterruptedPacksLeaveThePathAsItWas)
{
    {
        std::ofstream(dir / "huge.bin").close();
        fs::resize_file(dir / "huge.bin", 3ull << 30);  // sparse: no data blocks
    }
    const Bytes previous = vt::pattern(6000, 14);
    const struct {
        int sig;
        bool before;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGTERM, true}, {SIGHUP, true},  {SIGQUIT, true},
                 {SIGPIPE, true}, {SIGUSR1, false}, {SIGALRM, true}, {SIGXCPU, false}};
    // SIGQUIT and SIGXCPU would dump core.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.before ? ", over a previous image" : ""));
        fs::remove(dir / "out.img");
        if (c.before) vt::write_bytes(dir / "out.img", previous);
        const std::set<std::string> was = names_in(dir.path());
        vt::ToolProcess process = vt::start_tool(
            {"pack", "-c", "-QXF3", "-v", "1", "-1", "huge.bin", "-3", "FlashBoot.bin", "-o", "out.img"}, dir.path());
        // The pack is under way once its temporary file is there.
        bool started = false;
        for (int i = 0; i < 60000 && !started; ++i) {
            started = names_in(dir.path()).size() > was.size();
            if (!started) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(started) << "no temporary file appeared";
        kill(process.pid, c.sig);
        const RunResult r = vt::finish_tool(process, true);
        EXPECT_TRUE(r.signaled);
        EXPECT_EQ(r.status, 128 + c.sig);
        EXPECT_EQ(r.out.find("Info:"), std::string::npos) << r.out;
        EXPECT_EQ(names_in(dir.path()), was);
        if (c.before) {
            EXPECT_EQ(vt::read_bytes(dir / "out.img"), previous);
        }
    }
}

// Every signal that ends a run, sent at a random moment of a long pack,
// unpack or extract: a run ended by it leaves no temporary file and the
// previous outputs whole; a run that finished first left complete ones.
TEST_F(Outputs, SignalsAtRandomMomentsLeaveNoPartialFile)
{
#ifdef VORLINK_EMULATOR
    constexpr std::uint64_t kBig = 64ull << 20;  // emulated runs are slower anyway
#else
    constexpr std::uint64_t kBig = 256ull << 20;
#endif
    {
        std::ofstream(dir / "big.bin").close();
        fs::resize_file(dir / "big.bin", kBig);  // sparse
    }
    // 471 data stored plain: the image is as large as the input.
    ASSERT_EQ(run({"pack", "-c", "-QXF3", "-v", "1", "-r", "2", "-1", "big.bin", "-3", "FlashBoot.bin", "-o",
                   "big.img"})
                  .status,
              0);
    fs::create_directory(dir / "parts");
    const Bytes previous = vt::pattern(6000, 21);
    const rlimit noCore{0, 0};  // QUIT and XCPU would dump core
    setrlimit(RLIMIT_CORE, &noCore);
    const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,
                           SIGVTALRM, SIGPROF};
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    struct Job {
        const char* name;
        std::vector<std::string> args;
        bool inspector;
        fs::path output;
    };
    const Job jobs[] = {
        {"pack", {"pack", "-c", "-QXF3", "-v", "1", "-1", "big.bin", "-3", "FlashBoot.bin", "-o", "out.img"}, false,
         dir / "out.img"},
        {"pack, 471 and 472 sharing a keystream",
         {"pack", "-c", "-QXF3", "-v", "1", "-1", "big.bin", "-2", "big.bin", "-3", "FlashBoot.bin", "-o", "out.img"},
         false, dir / "out.img"},
        {"unpack", {"unpack", "-i", "big.img", "-o", "parts"}, false, dir / "parts/big.bin"},
        {"extract", {"extract", "-o", "x.bin", "big.img", "big"}, true, dir / "x.bin"},
    };
    std::size_t next = 0;
    for (const Job& job : jobs) {
        for (int round = 0; round < 4; ++round) {
            const int sig = signals[next++ % std::size(signals)];
            const int delayMs = static_cast<int>(random() % 250);
            SCOPED_TRACE(std::string(job.name) + ", " + strsignal(sig) + " after " + std::to_string(delayMs) + " ms");
            vt::write_bytes(job.output, previous);
            fs::remove(dir / "parts/FlashBoot.bin");
            const std::set<std::string> was = names_in(dir.path());
            vt::ToolProcess process =
                job.inspector ? vt::start_tool(job.args, dir.path(), vt::inspect_path()) : vt::start_tool(job.args, dir.path());
            process.stderrAllowed = job.inspector;
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            kill(process.pid, sig);
            const RunResult r = vt::finish_tool(process, true);
            EXPECT_EQ(names_in(dir.path()), was);
            // Each output is the previous one or the complete new one; unpack
            // may have finished some entries before the signal.
            const bool complete = fs::file_size(job.output) != previous.size();
            if (complete) {
                EXPECT_EQ(fs::file_size(job.output),
                          job.name == std::string("pack") ? fs::file_size(dir / "big.img") : kBig);
            } else {
                EXPECT_EQ(vt::read_bytes(job.output), previous);
            }
            for (const std::string& name : names_in(dir / "parts")) {
                EXPECT_TRUE(name == "big.bin" || name == "FlashBoot.bin") << name;
            }
            // (A signal may also land after the last rename, before the exit.)
            if (r.signaled) {
                EXPECT_EQ(r.status, 128 + sig);
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_TRUE(complete);
            }
        }
    }
}

// vorlink-inspect's results into a file system that fills up: exit 2 and
// the reason, never a truncated document with exit 0.
TEST_F(Outputs, InspectorResultsOnAFullFileSystem)
{
    const SmallFileSystem small(dir / "small", "64k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a file system here";
    std::string command;
    for (const std::string& word : vt::tool_command(vt::inspect_path())) command += "'" + word + "' ";
    command += "list --json --map";
    for (int i = 0; i < 40; ++i) command += " img.bin";
    const RunResult r = vt::run_tool({"-c", command + " >small/list.json 2>err.txt; echo $?"}, dir.path(), "/bin/sh");
    EXPECT_EQ(r.out, "2\n");
    const Bytes err = vt::read_bytes(dir / "err.txt");
    EXPECT_EQ(std::string(err.begin(), err.end()), "vorlink-inspect: standard output: No space left on device\n");
}

// Past the file-size limit (ulimit -f) a pack fails as on a full disk: its
// line and status, no temporary file, the previous image kept.
// A write that the file-size limit stops fails the run and leaves the
// previous output as it was: pack, and extract, which writes its entry while
// it checks the CRC-32.
TEST_F(Outputs, FileSizeLimitFailsTheWrite)
{
    vt::write_bytes(dir / "big.bin", vt::pattern(200000, 15));
    vt::write_bytes(dir / "long.bin", vt::pattern(300000, 16));
    ASSERT_EQ(vt::run_tool({"pack", "-c", "-QXF3", "-v", "1", "-1", "ddr.bin", "-3", "big.bin", "-o", "big.img"}, dir.path()).status, 0);
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool inspector;
        int status;
        std::string err;
    } cases[] = {
        {"pack", {"pack", "-c", "-QXF3", "-v", "1", "-1", "big.bin", "-3", "FlashBoot.bin", "-o", "out.img"}, false,
         vt::exit_of(loader::kPackWriteFailed), ""},
        {"pack, 471/472 sharing a keystream",
         {"pack", "-c", "-QXF3", "-v", "1", "-1", "long.bin", "-2", "long.bin", "-3", "FlashBoot.bin", "-o", "out.img"},
         false, vt::exit_of(loader::kPackWriteFailed), ""},
        {"extract", {"extract", "-o", "out.img", "big.img", "big"}, true, 2,
         "vorlink-inspect: out.img: File too large\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes previous = vt::pattern(6000, 14);
        vt::write_bytes(dir / "out.img", previous);
        const std::set<std::string> was = names_in(dir.path());
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const rlimit limit{65536, saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        vt::ToolProcess process = vt::start_tool(c.args, dir.path(), c.inspector ? vt::inspect_path() : vt::tool_path());
        process.stderrAllowed = c.inspector;
        setrlimit(RLIMIT_FSIZE, &saved);
        const RunResult r = vt::finish_tool(process);
        EXPECT_FALSE(r.signaled);
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.inspector) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(names_in(dir.path()), was);
        EXPECT_EQ(vt::read_bytes(dir / "out.img"), previous);
    }
}

// Every command's outputs: new ones get 0666 less the umask, existing ones
// keep their mode, and a link at a path the user named stays a link whose
// target gets the new content; a link at an entry file's path, a name that
// comes from the image, is replaced by the file.
TEST_F(Outputs, ModesAndLinks)
{
    const Umask mask(022);
    vt::write_text(dir / "job.ini", ini_of("[OUTPUT]\nPATH=cfg.img\nIDB_PATH=cfg_idb.img\n[FLAG]\nCREATE_IDB=true\n"));
    fs::create_directory(dir / "parts");
    fs::create_directory(dir / "real");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> outputs;
        std::vector<bool> images;  // loader images differ in their release time only
        bool followsLinks = true;  // else (names from an image) a link is replaced
    } cases[] = {
        {"pack", {"pack", "-c", "-QXF3", "-v", "1", "-1", "ddr.bin", "-3", "FlashBoot.bin", "-o", "out.img"},
         {"out.img"}, {true}},
        {"idb -l", {"idb", "-l", "-o", "out.img", "img.bin"}, {"out.img"}, {false}},
        {"idb -n", {"idb", "-n", "-o", "out.img", "FlashData.bin", "FlashBoot.bin"}, {"out.img"}, {false}},
        {"idb", {"idb", "-o", "out.img", "FlashData.bin", "FlashBoot.bin"}, {"out.img"}, {false}},
        {"unpack", {"unpack", "-i", "img.bin", "-o", "parts"},
         {"parts/ddr.bin", "parts/FlashData.bin", "parts/FlashBoot.bin"}, {false, false, false}, false},
        {"configuration file", {"job.ini"}, {"cfg.img", "cfg_idb.img"}, {true, false}},
    };
    const auto same = [](const Bytes& a, const Bytes& b, bool image) {
        if (!image) return a == b;
        return a.size() == b.size() && a.size() > 25 && std::equal(a.begin(), a.begin() + 14, b.begin()) &&
               std::equal(a.begin() + 21, a.end() - 4, b.begin() + 21);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto clear = [&] {
            for (const std::string& out : c.outputs) fs::remove(dir / out);
            for (const auto& e : fs::directory_iterator(dir / "real")) fs::remove(e.path());
        };
        clear();
        RunResult r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<Bytes> fresh;
        for (const std::string& out : c.outputs) {
            EXPECT_EQ(mode_of(dir / out), 0644u) << out;
            fresh.push_back(vt::read_bytes(dir / out));
        }

        for (const mode_t mode : {mode_t{0640}, mode_t{0600}}) {
            for (const std::string& out : c.outputs) {
                vt::write_text(dir / out, "old");
                fs::permissions(dir / out, fs::perms(mode));
            }
            r = run(c.args);
            ASSERT_EQ(r.status, 0) << r.out;
            for (std::size_t i = 0; i < c.outputs.size(); ++i) {
                EXPECT_EQ(mode_of(dir / c.outputs[i]), mode) << c.outputs[i];
                EXPECT_TRUE(same(vt::read_bytes(dir / c.outputs[i]), fresh[i], c.images[i])) << c.outputs[i];
            }
        }

        // Links, one to an existing file and one dangling (its target is made).
        clear();
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            const fs::path target = dir / "real" / ("t" + std::to_string(i));
            if (i % 2 == 0) {
                vt::write_text(target, "old");
                fs::permissions(target, fs::perms(0600));
            }
            fs::create_symlink(target, dir / c.outputs[i]);
        }
        r = run(c.args);
        ASSERT_EQ(r.status, 0) << r.out;
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            const fs::path target = dir / "real" / ("t" + std::to_string(i));
            if (!c.followsLinks) {
                // The link is gone, a new file in its place; its target is untouched.
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.outputs[i]))) << c.outputs[i];
                EXPECT_EQ(mode_of(dir / c.outputs[i]), 0644u) << c.outputs[i];
                EXPECT_TRUE(same(vt::read_bytes(dir / c.outputs[i]), fresh[i], c.images[i])) << c.outputs[i];
                EXPECT_EQ(fs::exists(target), i % 2 == 0) << c.outputs[i];
                continue;
            }
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / c.outputs[i]))) << c.outputs[i];
            EXPECT_EQ(mode_of(target), i % 2 == 0 ? 0600u : 0644u) << c.outputs[i];
            EXPECT_TRUE(same(vt::read_bytes(target), fresh[i], c.images[i])) << c.outputs[i];
        }
        if (c.followsLinks) {
            EXPECT_EQ(names_of(snapshot(dir / "real")).size(), c.outputs.size());
        }
        clear();
    }
}

}  // namespace
