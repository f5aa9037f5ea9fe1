// SPDX-License-Identifier: MIT
#include "support/tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vt {

// Starts the program under test and its companions as child processes, collects their output and
// exit status, and supplies files and data for tests. A start builds the command line and forks;
// the record it returns carries the pid and the read ends of two pipes, and its deadline and
// standard error policy can be set before it is finished. Finishing drains the pipes, reaps the
// child, checks standard error and resets the record, so a started process is to be finished once.
// The run helpers pair the two steps.
fs::path tool_path()
{
    return fs::path(VORLINK_EXE_PATH);
}

namespace {

// Takes one read of at most 64 KiB and leaves the rest to the next poll. End of file or a lasting
// error clears open; EINTR and EAGAIN leave it set, so the caller tries again.
void drain(int fd, std::string& into, bool& open)
{
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

#ifdef VORLINK_EMULATOR
// The ELF byte order and machine fields of an executable.
std::string elf_machine(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[20] = {};
    // The literal is split because the E would otherwise be read as a further hex digit of the
    // escape. A file that is unreadable, under 20 bytes or not ELF gives an empty string.
    if (!in.read(header, sizeof(header)) || std::string_view(header, 4) != "\x7f" "ELF") return std::string();
    return std::string{header[5], header[18], header[19]};
}

bool same_machine_as_self(const fs::path& exe)
{
    const std::string self = elf_machine("/proc/self/exe");
    // The empty test keeps two files without a readable ELF header from counting as a match.
    return !self.empty() && elf_machine(exe) == self;
}
#endif

}  // namespace

fs::path inspect_path()
{
    return fs::path(VORLINK_INSPECT_EXE_PATH);
}

fs::path writer_path()
{
    return fs::path(VORLINK_WRITE_EXE_PATH);
}

std::vector<std::string> tool_command(const fs::path& exe)
{
    std::vector<std::string> command;
#ifdef VORLINK_EMULATOR
    // A cross-built tool (a program built for the machine this test runs
    // as) starts under the emulator, which gives it exe as its own path
    // (argv[0] and /proc/self/exe); programs of the build host start as they are.
    if (same_machine_as_self(exe)) command.push_back(VORLINK_EMULATOR);
#endif
    command.push_back(exe.string());
    return command;
}

fs::path host_runnable(const fs::path& exe)
{
    const std::vector<std::string> command = tool_command(exe);
    if (command.size() == 1) return exe;
    const fs::path script = exe.parent_path() / (exe.filename().string() + "-host");
    std::string text = "#!/bin/sh\nexec";
    for (const std::string& word : command) text += " '" + word + "'";
    text += " \"$@\"\n";
    // Written aside and renamed over the script: tests running at the same
    // time exec it, and must never find it cut short while it is written.
    const fs::path fresh = script.string() + "." + std::to_string(::getpid());
    std::ofstream(fresh, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(fresh, fs::perms(0755));
    fs::rename(fresh, script);
    return script;
}

ToolProcess start_tool(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& exe)
{
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps these descriptors out of started programs, where a stray write end would
    // hold back end of file. The copies dup2 makes in the child do not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string exe_text = exe.string();
    std::vector<std::string> storage = tool_command(exe);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into storage, so it must be complete by now and stay unchanged until exec.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child leaves by _exit, so exit handlers and buffered output copied by the fork do
        // not run twice. Status 126 means that cwd could not be entered, 127 that exec failed.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        execv(storage.front().c_str(), argv.data());
        _exit(127);
    }
    // While the parent holds a write end, its reads never see end of file and finish_tool would
    // keep waiting.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return ToolProcess{pid, out_pipe[0], err_pipe[0], exe_text};
}

RunResult finish_tool(ToolProcess& process, bool endedBySignal)
{
    RunResult run;
    bool out_open = true;
    bool err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(process.deadlineSeconds);
    while (out_open || err_open) {
        // Both pipes are watched together, since a child blocked on a full one would never get to
        // close the other.
        pollfd fds[2] = {{process.out, POLLIN, 0}, {process.err, POLLIN, 0}};
        int wait_ms = -1;
        if (process.deadlineSeconds > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            // A deadline already passed must become 0, because a negative timeout makes poll wait
            // without limit.
            wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
        }
        const int ready = poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            ADD_FAILURE() << process.exe << " was still running after " << process.deadlineSeconds << " s";
            kill(process.pid, SIGKILL);
            // This kill is already reported as a failure, so the signal check at the end must not
            // report it again.
            endedBySignal = true;
            break;
        }
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) drain(process.out, run.out, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain(process.err, run.err, err_open);
    }
    close(process.out);
    close(process.err);

    int wstatus = 0;
    while (waitpid(process.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        run.signaled = true;
        // The shell's convention: SIGKILL, number 9, gives 137. The signaled flag tells this from
        // a program that itself exits with 137.
        run.status = 128 + WTERMSIG(wstatus);
    }
#ifdef VORLINK_EMULATOR
    // The emulator reports a process that a signal ended with a core dump
    // (SIGQUIT, say) on the process's standard error; that line is not the
    // tool's.
    if (run.signaled) {
        const std::string noise = "qemu: uncaught target signal ";
        for (std::size_t at = run.err.find(noise); at != std::string::npos; at = run.err.find(noise, at)) {
            const std::size_t end = run.err.find('\n', at);
            // The text after the erased line moves up to at, so the search goes on from there
            // without skipping any.
            run.err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        }
    }
#endif
    // vorlink writes nothing to standard error but its warnings; a sanitizer
    // report lands there too. vorlink-inspect's diagnostics belong there, so
    // only a report is refused from it.
    if (process.stderrAllowed) {
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    } else {
        for (std::size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1) {
            EXPECT_EQ(run.err.compare(at, 18, "vorlink: warning: "), 0) << "standard error of " << process.exe << ":\n"
                                                                        << run.err;
            // Without this break a last line lacking a newline would loop for ever: npos + 1 wraps
            // to 0 and starts over.
            if (run.err.find('\n', at) == std::string::npos) break;
        }
    }
    if (!endedBySignal) {
        EXPECT_FALSE(run.signaled) << process.exe << " was killed by signal " << run.status - 128;
    }
    // The descriptors are closed and the pid is reaped, and the system may hand out those numbers
    // again, so the old record must not be used.
    process = ToolProcess{};
    return run;
}

RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& exe)
{
    ToolProcess process = start_tool(args, cwd, exe);
    // A quiet run says what failed on standard error.
    process.stderrAllowed = std::find(args.begin(), args.end(), "--quiet") != args.end();
    return finish_tool(process);
}

RunResult run_tool_within(int seconds, const std::vector<std::string>& args, const fs::path& cwd)
{
    ToolProcess process = start_tool(args, cwd);
    // The seconds count from the start of finish_tool, not from the fork.
    process.deadlineSeconds = seconds;
    return finish_tool(process);
}

RunResult run_tool_to_pipe(const std::vector<std::string>& args, const fs::path& cwd)
{
    ToolProcess process = start_tool(args, cwd);
    process.stderrAllowed = true;
    return finish_tool(process);
}

RunResult run_inspect(const std::vector<std::string>& args, const fs::path& cwd)
{
    ToolProcess process = start_tool(args, cwd, inspect_path());
    process.stderrAllowed = true;
    return finish_tool(process);
}

RunResult run_writer(const std::vector<std::string>& args, const fs::path& cwd)
{
    ToolProcess process = start_tool(args, cwd, writer_path());
    process.stderrAllowed = true;
    return finish_tool(process);
}

int run_with_file_size_limit(std::uint64_t limit, const fs::path& stdoutPath, const std::function<bool()>& call)
{
    // Text still buffered would be copied by the fork and could be written a second time, into
    // stdoutPath.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        // With the signal ignored, a write past the limit fails with EFBIG instead of ending the
        // child, so call can notice it.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{limit, limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        _exit(call() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // No exit status is negative, so -1 marks a child that did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir()
{
    // mkdtemp overwrites the six X characters in place, so templ holds the real name afterwards.
    std::string templ = (fs::temp_directory_path() / "vorlink-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Directories made unreadable by a test must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a directory only on the next increment, so access is restored before
        // it is opened.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The error code overload matters here, since an exception leaving a destructor would end the
    // test program.
    fs::remove_all(m_path, ec);
}

fs::path copy_tool_into(const fs::path& dir)
{
    const fs::path copy = dir / "vorlink";
    fs::copy_file(tool_path(), copy, fs::copy_options::overwrite_existing);
    return copy;
}

Bytes read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes pattern(std::size_t n, std::uint32_t seed)
{
    Bytes data(n);
    // Unsigned wrap-around is part of the mixing. Equal seeds give equal bytes, and a shorter
    // pattern is a prefix of a longer one.
    std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

std::string lines(std::initializer_list<std::string_view> items)
{
    std::string text;
    for (std::string_view item : items) {
        text.append(item);
        // The last item gets its newline too; an empty list gives an empty string.
        text.push_back('\n');
    }
    return text;
}

std::string with_banner(std::initializer_list<std::string_view> items)
{
    return std::string(kBanner) + lines(items);
}

}  // namespace vt
