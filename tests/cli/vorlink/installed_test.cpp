// SPDX-License-Identifier: MIT
// End-to-end: the tool installed in a directory its users cannot write, as
// after an install into /usr/local/bin. Every job must work from there
// without creating, changing or removing anything beside the program, also
// many at once and without any other program to call. When the tests run as
// root the tool runs as another user (setpriv), else the program directory is
// simply made read-only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/pack_inputs.h"
#include "support/idb_head.h"
#include "support/idblock_check.h"
#include "support/image_reader.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::RunResult;
using vt::TempDir;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kOtherUser[] = {"--reuid=65534", "--regid=65534", "--clear-groups"};

// The release time (bytes 14..20) and the trailer that covers it differ from
// run to run; everything else of two packs of the same inputs is the same.
void expect_same_image(const Bytes& got, const Bytes& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    ASSERT_GT(got.size(), 25u) << what;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 14, want.begin())) << what;
    EXPECT_TRUE(std::equal(got.begin() + 21, got.end() - 4, want.begin() + 21)) << what;
    vt::read_packed_image(got);  // holds the trailer to the CRC-32 of the rest
}

std::timespec mtime_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// Sets an environment variable for the life of the object.
class Environment {
public:
    Environment(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~Environment()
    {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The inputs of one job, distinct per seed, and the job's arguments.
struct Job {
    const char* name;
    std::vector<std::string> args;  // the configuration file's name, or pack and its options
    std::string ini;                // written as job.ini when not empty
    std::vector<std::string> outputs;
};

const std::string kIniHead =
    "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\nMINOR=2\n[OUTPUT]\nPATH=out.img\n"
    "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\n[CODE472_OPTION]\nNUM=1\nPath1=usb.bin\n"
    "[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
    "FlashData=bin\\data_v3.bin\nFlashBoot=bin/boot_v2.bin\n";

const Job kJobs[] = {
    {"PackWithNewIdblockHeads",
     {"pack", "-n", "-k", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-2", "usb.bin", "-3", "bin/data_v3.bin",
      "-3", "bin/boot_v2.bin", "-o", "out.img"},
     "",
     {"out.img"}},
    {"ConfigurationWithRenamedLoaders", {"job.ini"}, kIniHead, {"out.img"}},
    {"ConfigurationWithNewIdblockAndIdblock",
     {"job.ini"},
     kIniHead + "[SYSTEM]\nNEWIDB=true\n[FLAG]\nCREATE_IDB=true\n[LOADER2_PARAM]\nLOAD_ADDR=0x200\nFLAG=1\n",
     {"out.img", "idblock.img"}},
};

class Installed : public testing::Test {
protected:
    TempDir install;
    fs::path programDir;
    fs::path exe;

    // Installs the tool into dir, read-only from then on.
    void install_into(const fs::path& dir)
    {
        fs::create_directories(dir);
        for (fs::path p = dir; p != install.path().parent_path(); p = p.parent_path()) {
            fs::permissions(p, fs::perms(0755));
        }
        programDir = dir;
        exe = vt::copy_tool_into(dir);
        fs::permissions(dir, fs::perms(0555));
    }

    void SetUp() override
    {
        if (geteuid() == 0 && !fs::exists(kSetpriv)) GTEST_SKIP() << "no setpriv to run as another user";
        install_into(install / "bin");
    }

    // A directory the tool's user may write, holding the inputs of seed.
    static void make_inputs(const TempDir& work, std::uint32_t seed)
    {
        fs::permissions(work.path(), fs::perms(0777));
        vt::write_pack_inputs(work.path(), {100, "bin/data_v3.bin", "bin/boot_v2.bin", 2048}, seed);
    }

    static void write_job(const TempDir& work, const Job& job)
    {
        if (!job.ini.empty()) vt::write_text(work / "job.ini", job.ini);
    }

    // Starts the installed tool as its users run it.
    vt::ToolProcess start(const std::vector<std::string>& args, const fs::path& cwd)
    {
        if (geteuid() != 0) return vt::start_tool(args, cwd, exe);
        std::vector<std::string> all(std::begin(kOtherUser), std::end(kOtherUser));
        const std::vector<std::string> command = vt::tool_command(exe);
        all.insert(all.end(), command.begin(), command.end());
        all.insert(all.end(), args.begin(), args.end());
        return vt::start_tool(all, cwd, kSetpriv);
    }

    RunResult run(const std::vector<std::string>& args, const fs::path& cwd)
    {
        vt::ToolProcess process = start(args, cwd);
        return vt::finish_tool(process);
    }

    void expect_program_dir_untouched(const std::timespec& before, const std::string& what)
    {
        const std::timespec after = mtime_of(programDir);
        EXPECT_EQ(after.tv_sec, before.tv_sec) << what;
        EXPECT_EQ(after.tv_nsec, before.tv_nsec) << what;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(programDir)) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"vorlink"}) << what;
    }

    // Runs job with the installed tool and with the build's own tool, as the
    // current user, on the same inputs; the outputs must agree.
    void expect_job_as_normally_run(const Job& job, const std::string& what)
    {
        TempDir work;
        TempDir normal;
        make_inputs(work, 1);
        make_inputs(normal, 1);
        write_job(work, job);
        write_job(normal, job);
        const RunResult reference = vt::run_tool(job.args, normal.path());
        ASSERT_EQ(reference.status, 0) << reference.out;

        const std::timespec before = mtime_of(programDir);
        const RunResult r = run(job.args, work.path());
        EXPECT_EQ(r.out, reference.out) << what;
        EXPECT_EQ(r.status, 0) << what;
        expect_program_dir_untouched(before, what);
        expect_same_image(vt::read_bytes(work / "out.img"), vt::read_bytes(normal / "out.img"), what);
        // An idblock carries no time: the same byte for byte.
        for (std::size_t i = 1; i < job.outputs.size(); ++i) {
            EXPECT_EQ(vt::read_bytes(work / job.outputs[i]), vt::read_bytes(normal / job.outputs[i])) << what;
        }
    }
};

TEST_F(Installed, EveryJobRunsWithoutTouchingTheProgramDirectory)
{
    for (const Job& job : kJobs) {
        SCOPED_TRACE(job.name);
        expect_job_as_normally_run(job, job.name);
    }
}

// The tool finds nothing it needs beside itself, however long its path is.
TEST_F(Installed, FromADirectoryWithAVeryLongPath)
{
    fs::path deep = install / "deep";
    while (deep.string().size() < 600) deep /= "a-rather-long-directory-name-for-the-tool";
    install_into(deep);
    for (const Job& job : kJobs) {
        SCOPED_TRACE(job.name);
        expect_job_as_normally_run(job, job.name);
    }
}

// No other program is started: a job runs with a PATH that finds nothing.
TEST_F(Installed, RenamedLoadersWithoutAnyProgramOnThePath)
{
    const TempDir empty;
    fs::permissions(empty.path(), fs::perms(0755));
    const Environment path("PATH", empty.path().string());
    expect_job_as_normally_run(kJobs[1], "PATH without programs");
}

// Eight jobs at once from one installation, half of them packs with new
// idblock heads, half configuration files with renamed loaders, each on
// inputs of its own: every image holds its own inputs.
TEST_F(Installed, EightJobsAtOnce)
{
    struct Running {
        TempDir work;
        const Job* job = nullptr;
        std::uint32_t seed = 0;
        vt::ToolProcess process;
    };
    std::vector<Running> runs(8);
    const std::timespec before = mtime_of(programDir);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Running& r = runs[i];
        r.job = &kJobs[i % 2];
        r.seed = static_cast<std::uint32_t>(10 * (i + 1));
        make_inputs(r.work, r.seed);
        write_job(r.work, *r.job);
    }
    for (Running& r : runs) r.process = start(r.job->args, r.work.path());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Running& r = runs[i];
        SCOPED_TRACE("job " + std::to_string(i) + " " + r.job->name);
        const RunResult result = vt::finish_tool(r.process);
        ASSERT_EQ(result.status, 0) << result.out;
        const vt::LoaderImage img = vt::read_packed_image(vt::read_bytes(r.work / "out.img"));
        const Bytes ddr = vt::pattern(3000, r.seed);
        const Bytes usb = vt::pattern(100, r.seed + 1);
        const Bytes data = vt::pattern(5000, r.seed + 2);
        const Bytes boot = vt::pattern(2048, r.seed + 3);
        const bool heads = r.job == &kJobs[0];
        const std::size_t first = heads ? 1 : 0;
        ASSERT_EQ(img.e471().size(), first + 1);
        ASSERT_EQ(img.loader().size(), first + 2);
        EXPECT_EQ(img.plain(img.e471()[first]), vt::padded_image(ddr));
        EXPECT_EQ(img.plain(img.e472().at(0)), vt::padded_image(usb));
        EXPECT_EQ(img.plain(img.loader()[first]), vt::padded_image(data));
        EXPECT_EQ(img.plain(img.loader()[first + 1]), vt::padded_image(boot));
        if (heads) {
            EXPECT_EQ(img.e471()[0].name, "UsbHead");
            vt::expect_new_idb_head(img.plain(img.e471()[0]), {4096, {ddr, usb}, {}, {}, {}}, "UsbHead");
            const std::vector<std::uint32_t> none = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
            vt::expect_new_idb_head(img.plain(img.loader()[0]), {4096, {data, boot}, none, {}, {}}, "FlashHead");
        } else {
            EXPECT_EQ(img.loader()[0].name, "FlashData");
            EXPECT_EQ(img.loader()[1].name, "FlashBoot");
        }
    }
    expect_program_dir_untouched(before, "after eight jobs");
}

}  // namespace
