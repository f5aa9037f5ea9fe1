// SPDX-License-Identifier: MIT
// The output writer: a path is replaced only by a complete file, through a
// temporary file beside it, and is left exactly as it was by every failure,
// every discard and the end signals. Links stay links, modes are kept or
// follow the umask, devices and FIFOs are written directly.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/file_state.h"
#include "support/tool.h"
#include "util/output.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::mode_of;
using vt::names_in;
using vt::Umask;
using vt::TempDir;

// Every path below dir, relative to it; links are not followed.
std::set<std::string> tree_of(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().lexically_relative(dir).string());
    return names;
}

bool is_link(const fs::path& path)
{
    return fs::is_symlink(fs::symlink_status(path));
}

bool write_whole(const std::string& path, const Bytes& data)
{
    return write_output_file(path, data.data(), data.size()).ok();
}

// What is at the output path before the write, what the write must give.
TEST(OutputFile, ReplacesWhatThePathLeadsTo)
{
    const Bytes data = vt::pattern(70000, 1);
    const Bytes old = vt::pattern(100, 2);
    const struct {
        const char* name;
        std::function<void(const TempDir&)> before;
        const char* path;        // written
        const char* lands;       // where the data must be found (links followed)
        std::set<std::string> links;  // paths that must still be links
        mode_t mode;             // of the file written, under umask 022
    } cases[] = {
        {"new file", [](const TempDir&) {}, "out.img", "out.img", {}, 0644},
        {"previous file with mode 0640",
         [&](const TempDir& d) {
             vt::write_bytes(d / "out.img", old);
             fs::permissions(d / "out.img", fs::perms(0640));
         },
         "out.img", "out.img", {}, 0640},
        {"previous file with mode 0755",
         [&](const TempDir& d) {
             vt::write_bytes(d / "out.img", old);
             fs::permissions(d / "out.img", fs::perms(0755));
         },
         "out.img", "out.img", {}, 0755},
        {"link to a file in another directory",
         [&](const TempDir& d) {
             fs::create_directory(d / "real");
             vt::write_bytes(d / "real/target.img", old);
             fs::permissions(d / "real/target.img", fs::perms(0600));
             fs::create_symlink("real/target.img", d / "out.img");
         },
         "out.img", "real/target.img", {"out.img"}, 0600},
        {"dangling link",
         [](const TempDir& d) {
             fs::create_directory(d / "real");
             fs::create_symlink("real/new.img", d / "out.img");
         },
         "out.img", "real/new.img", {"out.img"}, 0644},
        {"chain of relative links through directories",
         [&](const TempDir& d) {
             fs::create_directories(d / "a/b");
             vt::write_bytes(d / "a/b/final.img", old);
             fs::create_symlink("final.img", d / "a/b/second");
             fs::create_symlink("b/second", d / "a/first");
             fs::create_symlink("a/first", d / "out.img");
         },
         "out.img", "a/b/final.img", {"out.img", "a/first", "a/b/second"}, 0644},
        {"absolute link", [&](const TempDir& d) { fs::create_symlink(d / "abs.img", d / "out.img"); }, "out.img",
         "abs.img", {"out.img"}, 0644},
        {"file in a subdirectory", [](const TempDir& d) { fs::create_directory(d / "sub"); }, "sub/out.img",
         "sub/out.img", {}, 0644},
    };
    const Umask mask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.before(dir);
        const std::set<std::string> treeBefore = tree_of(dir.path());
        const std::string path = (dir / c.path).string();
        ASSERT_TRUE(write_whole(path, data));
        EXPECT_EQ(vt::read_bytes(dir / c.lands), data);
        EXPECT_EQ(mode_of(dir / c.lands), c.mode);
        for (const std::string& link : c.links) EXPECT_TRUE(is_link(dir / link)) << link;
        // Nothing but the output itself is added anywhere.
        std::set<std::string> expected = treeBefore;
        expected.insert(c.lands);
        EXPECT_EQ(tree_of(dir.path()), expected);
    }
}

TEST(OutputFile, NewFilesFollowTheUmask)
{
    TempDir dir;
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
        SCOPED_TRACE(mask);
        const Umask set(mask);
        const fs::path path = dir / ("out" + std::to_string(mask));
        ASSERT_TRUE(write_whole(path.string(), Bytes(10, 1)));
        EXPECT_EQ(mode_of(path), 0666 & ~mask);
    }
}

// Open, write some, then fail or drop: the path stays as it was and no
// temporary file is left in its directory.
TEST(OutputFile, FailuresAndDiscardsLeaveThePathAsItWas)
{
    const Bytes old = vt::pattern(3000, 3);
    const Bytes data = vt::pattern(50000, 4);
    const struct {
        const char* name;
        std::function<bool(const std::string&)> attempt;  // false when the output was not written
    } attempts[] = {
        {"discarded after a write",
         [&](const std::string& path) {
             OutputFile out;
             EXPECT_TRUE(out.open(path));
             EXPECT_TRUE(out.write(data.data(), data.size()));
             out.discard();
             return false;
         }},
        {"dropped without a commit",
         [&](const std::string& path) {
             OutputFile out;
             EXPECT_TRUE(out.open(path));
             EXPECT_TRUE(out.write(data.data(), data.size()));
             return false;
         }},
        {"writes past the file size limit",
         [&](const std::string& path) {
             const TempDir logDir;
             return vt::run_with_file_size_limit(20000, logDir / "log", [&] {
                        const Status written = write_output_file(path, data.data(), data.size());
                        return !written && written.failure().kind == Fail::kOutputWrite &&
                               written.failure().err == EFBIG && errno == EFBIG;
                    }) != 0;
         }},
    };
    for (const auto& a : attempts) {
        for (const bool before : {false, true}) {
            SCOPED_TRACE(std::string(a.name) + (before ? ", over a previous file" : ""));
            TempDir dir;
            if (before) vt::write_bytes(dir / "out.img", old);
            const std::set<std::string> namesBefore = names_in(dir.path());
            EXPECT_FALSE(a.attempt((dir / "out.img").string()));
            EXPECT_EQ(names_in(dir.path()), namesBefore);
            if (before) {
                EXPECT_EQ(vt::read_bytes(dir / "out.img"), old);
            }
        }
    }
}

TEST(OutputFile, PathsThatCannotBeOutputs)
{
    TempDir dir;
    fs::create_directory(dir / "sub");
    vt::write_text(dir / "file", "x");
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    const struct {
        std::string path;
        int err;
    } cases[] = {
        {"", ENOENT},
        {(dir / "missing/out.img").string(), ENOENT},
        {(dir / "sub").string(), EISDIR},
        {(dir / "sub").string() + "/", EISDIR},
        {(dir / "new").string() + "/", EISDIR},
        {(dir / "file/out.img").string(), ENOTDIR},
        {(dir / "loop1").string(), ELOOP},
    };
    const std::set<std::string> namesBefore = names_in(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OutputFile out;
        errno = 0;
        EXPECT_FALSE(out.open(c.path));
        EXPECT_EQ(errno, c.err);
        EXPECT_FALSE(out.is_open());
        errno = 0;
        const Status written = write_output_file(c.path, "x", 1);
        ASSERT_FALSE(written);
        EXPECT_EQ(static_cast<int>(written.failure().kind), static_cast<int>(Fail::kOutputCreate));
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(names_in(dir.path()), namesBefore);
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

// Runs check as an ordinary user: directly, or in a child that gives up
// root first when the tests run as root.
bool as_ordinary_user(const std::function<bool()>& check)
{
    if (geteuid() != 0) return check();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Rights are those of writing the file in place: a file the user may not
// write is refused even where it could be renamed over, and a directory the
// user may not write refuses the temporary file.
TEST(OutputFile, RightsOfTheFileAndOfItsDirectory)
{
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    vt::write_text(dir / "readonly.img", "old");
    fs::permissions(dir / "readonly.img", fs::perms(0444));
    fs::create_directory(dir / "locked");
    fs::permissions(dir / "locked", fs::perms(0555));
    EXPECT_TRUE(as_ordinary_user([&] {
        for (const fs::path& path : {dir / "readonly.img", dir / "locked/out.img"}) {
            errno = 0;
            const Status written = write_output_file(path.string(), "new", 3);
            if (written || written.failure().kind != Fail::kOutputCreate || written.failure().err != EACCES) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(vt::read_bytes(dir / "readonly.img"), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"readonly.img", "locked"}));
}

// Devices, FIFOs and descriptors are written where they are and never
// replaced.
TEST(OutputFile, DevicesFifosAndDescriptorsAreWrittenDirectly)
{
    const Bytes data = vt::pattern(100000, 5);
    ASSERT_TRUE(write_whole("/dev/null", data));
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    errno = 0;
    const Status full = write_output_file("/dev/full", data.data(), data.size());
    ASSERT_FALSE(full);
    EXPECT_EQ(static_cast<int>(full.failure().kind), static_cast<int>(Fail::kOutputWrite));
    EXPECT_EQ(full.failure().err, ENOSPC);
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A FIFO, read on the other side while it is written.
    TempDir dir;
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("pipe", dir / "link-to-pipe");
    Bytes received;
    std::thread reader([&] { received = vt::read_bytes(fifo); });
    const bool written = write_whole((dir / "link-to-pipe").string(), data);
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received, data);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(is_link(dir / "link-to-pipe"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"pipe", "link-to-pipe"}));

    // A descriptor of this process, named the way /dev/stdout names one.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fds[1]);
    const Bytes small = vt::pattern(1000, 6);
    EXPECT_TRUE(write_whole(byDescriptor, small));
    close(fds[1]);
    Bytes got(2000);
    const ssize_t n = read(fds[0], got.data(), got.size());
    close(fds[0]);
    ASSERT_EQ(n, 1000);
    got.resize(1000);
    EXPECT_EQ(got, small);
}

// An end signal while an output is open removes its temporary file and then
// ends the process by that very signal; the path keeps what it had.
TEST(OutputFile, EndSignalsRemoveTheTemporaryFileAndEndTheProcess)
{
    const Bytes old = vt::pattern(500, 7);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                          SIGPROF}) {
        for (const bool before : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (before ? ", over a previous file" : ""));
            TempDir dir;
            if (before) vt::write_bytes(dir / "out.img", old);
            const std::set<std::string> namesBefore = names_in(dir.path());
            std::fflush(stdout);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const rlimit noCore{0, 0};  // QUIT and XCPU would dump core
                setrlimit(RLIMIT_CORE, &noCore);
                OutputFile out;
                if (!out.open((dir / "out.img").string())) _exit(2);
                const Bytes data = vt::pattern(10000, 8);
                if (!out.write(data.data(), data.size()) || std::fflush(out.stream()) != 0) _exit(3);
                // The temporary file must exist now for the test to mean anything.
                if (names_in(dir.path()).size() != namesBefore.size() + 1) _exit(4);
                raise(sig);
                _exit(5);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), sig);
            EXPECT_EQ(names_in(dir.path()), namesBefore);
            if (before) {
                EXPECT_EQ(vt::read_bytes(dir / "out.img"), old);
            }
        }
    }
}

// A signal the process was started with ignored stays ignored: the run goes
// on and completes its output.
TEST(OutputFile, IgnoredSignalsStayIgnored)
{
    TempDir dir;
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGHUP, SIG_IGN);
        OutputFile out;
        if (!out.open((dir / "out.img").string())) _exit(2);
        raise(SIGHUP);
        if (!out.write("done", 4) || !out.commit()) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vt::read_bytes(dir / "out.img"), (Bytes{'d', 'o', 'n', 'e'}));
}

// Past the file-size limit (ulimit -f) a write fails with EFBIG instead of
// killing the run with SIGXFSZ: the failure is reported, no temporary file
// stays, and the path keeps its previous file, also when the path runs
// through /proc (where the file is still replaced, not written in place).
TEST(OutputFile, FileSizeLimitFailsTheWrite)
{
    const Bytes old = vt::pattern(3000, 9);
    for (const char* spelling : {"out.img", "/proc/self/cwd/out.img"}) {
        SCOPED_TRACE(spelling);
        TempDir dir;
        vt::write_bytes(dir / "out.img", old);
        std::fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(2);
            const rlimit limit{8192, 8192};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
            const Bytes data = vt::pattern(100000, 10);
            errno = 0;
            const Status written = write_output_file(spelling, data.data(), data.size());
            if (written || written.failure().kind != Fail::kOutputWrite) _exit(4);
            if (errno != EFBIG) _exit(5);
            // The signal is the process's own again once no output is open.
            struct sigaction now {};
            sigaction(SIGXFSZ, nullptr, &now);
            _exit(now.sa_handler == SIG_DFL ? 0 : 6);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.img"}));
        EXPECT_EQ(vt::read_bytes(dir / "out.img"), old);
    }
}

// A regular file reached through /proc is replaced like any other: a new
// file (a new inode) under the same name, and a failure leaves the old one.
TEST(OutputFile, ProcPathsToRegularFilesAreReplaced)
{
    TempDir dir;
    vt::write_bytes(dir / "out.img", vt::pattern(10, 1));
    struct stat before {};
    ASSERT_EQ(stat((dir / "out.img").c_str(), &before), 0);
    const int fd = ::open((dir / "out.img").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const Bytes data = vt::pattern(50, 2);
    EXPECT_TRUE(write_whole("/proc/self/fd/" + std::to_string(fd), data));
    close(fd);
    struct stat after {};
    ASSERT_EQ(stat((dir / "out.img").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(vt::read_bytes(dir / "out.img"), data);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.img"}));
}

std::string text_of(const fs::path& path)
{
    const Bytes bytes = vt::read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The commit rules: by default a file that came to the path meanwhile is
// replaced; with noReplace it stays, commit fails with EEXIST and no
// temporary file is left. sync changes nothing of what is written (that it
// reaches the medium is the kernel's to keep).
TEST(OutputFile, CommitRules)
{
    struct Case {
        const char* name;
        CommitRule rule;
        bool replaces;
    };
    for (const Case c : {Case{"Default", {}, true}, Case{"Synced", {.sync = true, .noReplace = false}, true},
                         Case{"NoReplace", {.sync = false, .noReplace = true}, false},
                         Case{"SyncedNoReplace", {.sync = true, .noReplace = true}, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir / "out.bin").string();
        OutputFile out;
        ASSERT_TRUE(out.open(path));
        out.set_commit_rule(c.rule);
        ASSERT_TRUE(out.write("new", 3));
        vt::write_text(dir / "out.bin", "came meanwhile");
        const bool committed = out.commit();
        const int err = errno;
        EXPECT_EQ(committed, c.replaces);
        const std::string now = text_of(dir / "out.bin");
        if (c.replaces) {
            EXPECT_EQ(now, "new");
        } else {
            EXPECT_EQ(err, EEXIST);
            EXPECT_EQ(now, "came meanwhile");
        }
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.bin"}));

        // Where nothing came, each rule makes the file.
        const std::string fresh = (dir / "fresh.bin").string();
        ASSERT_TRUE(out.open(fresh));
        out.set_commit_rule(c.rule);
        ASSERT_TRUE(out.write("new", 3));
        ASSERT_TRUE(out.commit());
        EXPECT_EQ(vt::read_bytes(dir / "fresh.bin"), (Bytes{'n', 'e', 'w'}));
    }

    // A rule lasts for one output: the next open of the same object replaces again.
    TempDir dir;
    vt::write_text(dir / "out.bin", "old");
    OutputFile out;
    ASSERT_TRUE(out.open((dir / "out.bin").string()));
    out.set_commit_rule({.sync = false, .noReplace = true});
    out.discard();
    ASSERT_TRUE(out.open((dir / "out.bin").string()));
    ASSERT_TRUE(out.write("new", 3));
    EXPECT_TRUE(out.commit());
    EXPECT_EQ(text_of(dir / "out.bin"), "new");
}

}  // namespace

// ---- OutputBatch ----------------------------------------------------------

namespace {

// The hidden temporary files in dir.
std::set<std::string> temporaries_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const std::string& name : names_in(dir)) {
        if (name.front() == '.' && name.size() > 5 && name.ends_with(".part")) names.insert(name);
    }
    return names;
}

// Runs body in a child process and gives its wait status.
int in_child(const std::function<int()>& body)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// Each name is written as OutputFile writes a path with LinkAtPath::replace:
// nothing there until commit, and then the complete file, whatever was at
// the name (a link is replaced, not followed); a folder and a name with "/"
// are refused. leads_to knows the input behind a hard or symbolic link.
TEST(OutputBatch, WhatANameHoldsDecidesHowItIsWritten)
{
    const Umask mask(022);
    const Bytes old = vt::pattern(300, 1);
    const Bytes data = vt::pattern(5000, 2);
    struct Case {
        const char* name;
        std::function<void(const fs::path& at, const fs::path& input)> plant;
        int refused;       // errno of open, 0: written
        mode_t mode;       // of the written file
        bool leadsToInput;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, 0, 0644, false},
        {"a file of its own mode", [&](const fs::path& at, const fs::path&) { vt::write_bytes(at, old); fs::permissions(at, fs::perms(0604)); },
         0, 0604, false},
        {"a link out of the folder",
         [](const fs::path& at, const fs::path& input) { fs::create_symlink(input.parent_path() / "elsewhere", at); }, 0,
         0644, false},
        {"a link to the input", [](const fs::path& at, const fs::path& input) { fs::create_symlink(input, at); }, 0, 0644,
         true},
        {"a hard link to the input", [](const fs::path& at, const fs::path& input) { fs::create_hard_link(input, at); },
         0, 0644, true},
        {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, 0, 0644, false},
        {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, EISDIR, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir / "out");
        vt::write_bytes(dir / "input", old);
        vt::write_bytes(dir / "elsewhere", old);
        c.plant(dir / "out/x.bin", dir / "input");
        const std::set<std::string> before = names_in(dir / "out");
        {
            OutputBatch batch((dir / "out").string());
            const std::size_t x = batch.add("x.bin");
            const struct stat input = [&] { struct stat st {}; stat((dir / "input").c_str(), &st); return st; }();
            EXPECT_EQ(batch.leads_to(x, input.st_dev, input.st_ino), c.leadsToInput);
            errno = 0;
            const bool opened = batch.open(x);
            if (c.refused != 0) {
                EXPECT_FALSE(opened);
                EXPECT_EQ(errno, c.refused);
                continue;
            }
            ASSERT_TRUE(opened);
            ASSERT_TRUE(batch.write(x, data.data(), 2000));
            ASSERT_TRUE(batch.write(x, data.data() + 2000, data.size() - 2000));
            ASSERT_TRUE(batch.close(x));
            // Until commit the name holds what it held.
            EXPECT_EQ(temporaries_in(dir / "out").size(), 1u);
            EXPECT_EQ(names_in(dir / "out").size(), before.size() + 1);
            ASSERT_TRUE(batch.commit(x));
        }
        EXPECT_EQ(names_in(dir / "out"), (std::set<std::string>{"x.bin"}));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out/x.bin")));
        EXPECT_EQ(vt::read_bytes(dir / "out/x.bin"), data);
        EXPECT_EQ(mode_of(dir / "out/x.bin"), c.mode);
        EXPECT_EQ(vt::read_bytes(dir / "input"), old);
        EXPECT_EQ(vt::read_bytes(dir / "elsewhere"), old);
    }
    TempDir dir;
    OutputBatch batch(dir.path().string());
    const std::size_t nested = batch.add("a/b.bin");
    EXPECT_FALSE(batch.open(nested));
    EXPECT_EQ(errno, EINVAL);
    OutputBatch nowhere((dir / "missing").string());
    EXPECT_FALSE(nowhere.open(nowhere.add("x.bin")));
    EXPECT_EQ(errno, ENOENT);
}

// Outputs that are not committed, a write that failed and a discard leave
// the names as they were and no temporary file.
TEST(OutputBatch, WhatIsNotCommittedLeavesNothing)
{
    TempDir dir;
    const Bytes old = vt::pattern(300, 3);
    vt::write_bytes(dir / "kept.bin", old);
    {
        OutputBatch batch(dir.path().string());
        const std::size_t kept = batch.add("kept.bin");
        const std::size_t fresh = batch.add("fresh.bin");
        const std::size_t dropped = batch.add("dropped.bin");
        for (const std::size_t i : {kept, fresh, dropped}) {
            ASSERT_TRUE(batch.open(i));
            ASSERT_TRUE(batch.write(i, old.data(), old.size()));
            ASSERT_TRUE(batch.close(i));
        }
        batch.discard(dropped);
        EXPECT_FALSE(batch.commit(dropped));
        EXPECT_EQ(temporaries_in(dir.path()).size(), 2u);
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"kept.bin"}));
    EXPECT_EQ(vt::read_bytes(dir / "kept.bin"), old);
}

// One descriptor is all a batch needs, however many outputs it has: with
// room for exactly one more (not even the folder's), forty outputs are
// written and committed.
TEST(OutputBatch, OneDescriptorForAnyNumberOfOutputs)
{
    TempDir dir;
    constexpr int kOutputs = 40;
    const int status = in_child([&] {
        const int spare = dup(0);  // the lowest free descriptor
        if (spare < 0) return 2;
        ::close(spare);
        const rlimit one{static_cast<rlim_t>(spare + 1), static_cast<rlim_t>(spare + 1)};
        if (setrlimit(RLIMIT_NOFILE, &one) != 0) return 3;
        OutputBatch batch(dir.path().string());
        std::vector<std::size_t> outputs;
        for (int i = 0; i < kOutputs; ++i) outputs.push_back(batch.add("e" + std::to_string(i) + ".bin"));
        for (int i = 0; i < kOutputs; ++i) {
            const Bytes data = vt::pattern(100 + i, i);
            if (!batch.open(outputs[i]) || !batch.write(outputs[i], data.data(), data.size()) ||
                !batch.close(outputs[i])) {
                return 10;
            }
        }
        for (const std::size_t output : outputs) {
            if (!batch.commit(output)) return 11;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(kOutputs));
    for (int i = 0; i < kOutputs; ++i) {
        EXPECT_EQ(vt::read_bytes(dir / ("e" + std::to_string(i) + ".bin")), vt::pattern(100 + i, i)) << i;
    }
}

// An end signal while the outputs are written ends the process with every
// temporary file removed and no name touched; one that comes while they are
// committed waits until all are in place. Either way the process ends by it,
// unless it was started with the signal ignored: the run completes then.
TEST(OutputBatch, AnEndSignalLeavesNoneOrAllOfTheOutputs)
{
    const Bytes old = vt::pattern(300, 4);
    const Bytes big = vt::pattern(1 << 20, 5);
    const struct {
        const char* name;
        int sig;
        bool whileCommitting;
        bool ignored = false;
    } cases[] = {{"while writing", SIGTERM, false}, {"while writing", SIGUSR1, false},
                 {"while committing", SIGHUP, true}, {"ignored, while writing", SIGHUP, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + strsignal(c.sig));
        TempDir dir;
        vt::write_bytes(dir / "b.bin", old);
        const int status = in_child([&] {
            if (c.ignored) std::signal(c.sig, SIG_IGN);
            OutputBatch batch(dir.path().string());
            const std::size_t outputs[] = {batch.add("a.bin"), batch.add("b.bin"), batch.add("c.bin")};
            if (!batch.open(outputs[0]) || !batch.write(outputs[0], big.data(), 1000) || !batch.close(outputs[0])) {
                return 2;
            }
            if (!c.whileCommitting) raise(c.sig);  // held: it waits
            // Enough for the batch to look for a waiting signal.
            for (const std::size_t i : {outputs[1], outputs[2]}) {
                if (!batch.open(i)) return 3;
                for (int mib = 0; mib < 8; ++mib) {
                    if (batch.interrupted()) return 4;  // the signal would have ended the process
                    if (!batch.write(i, big.data(), big.size())) return 5;
                }
                if (!batch.close(i)) return 6;
            }
            if (c.whileCommitting) raise(c.sig);
            for (const std::size_t i : outputs) {
                if (!batch.commit(i)) return 7;
            }
            return 0;  // the signal ends the process as the batch goes
        });
        if (c.ignored) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), c.sig);
        }
        EXPECT_TRUE(temporaries_in(dir.path()).empty());
        if (c.whileCommitting || c.ignored) {
            EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.bin", "b.bin", "c.bin"}));
            EXPECT_EQ(fs::file_size(dir / "b.bin"), 8u << 20);
        } else {
            EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"b.bin"}));
            EXPECT_EQ(vt::read_bytes(dir / "b.bin"), old);
        }
    }
}

}  // namespace
