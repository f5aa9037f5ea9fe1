// SPDX-License-Identifier: MIT
#pragma once

// Helpers for end-to-end tests: fresh temporary directories, running the built
// vorlink executable and capturing everything it does, and file fixtures.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What one run of the tool did.
struct RunResult {
    int status = -1;      // exit status 0..255, or 128 + signal when killed
    bool signaled = false;
    std::string out;      // complete standard output
    std::string err;      // complete standard error
};

// The executable built by this tree.
fs::path tool_path();

// The vorlink-inspect executable built by this tree (tests that run it are
// given its path as VORLINK_INSPECT_EXE_PATH).
fs::path inspect_path();

// Runs exe with args (argv[0] is the executable's path) in cwd. Anything on
// standard error, or death by a signal, fails the calling test.
RunResult run_tool(const std::vector<std::string>& args, const fs::path& cwd,
             const fs::path& exe = tool_path());

// Runs the tool with args in cwd where it writes an output to its standard
// output (a pipe here): its lines then belong on standard error, which is
// captured rather than refused.
RunResult run_tool_to_pipe(const std::vector<std::string>& args, const fs::path& cwd);

// Runs vorlink-inspect with args in cwd. Its diagnostics belong on standard
// error, so that is captured rather than refused; death by a signal (a
// sanitizer report included, which also writes to standard error) fails the
// calling test.
RunResult run_inspect(const std::vector<std::string>& args, const fs::path& cwd);

// The vorlink-write executable built by this tree (VORLINK_WRITE_EXE_PATH).
fs::path writer_path();

// Runs vorlink-write with args in cwd, its diagnostics captured as
// run_inspect's are.
RunResult run_writer(const std::vector<std::string>& args, const fs::path& cwd);

// A run of the tool that has been started and not yet waited for.
struct ToolProcess {
    int pid = -1;
    int out = -1;  // read ends of its standard output and error
    int err = -1;
    std::string exe;
    bool stderrAllowed = false;  // vorlink-inspect writes diagnostics there
    int deadlineSeconds = 0;     // > 0: killed, and the test failed, past this
};

// The command line that starts exe: exe itself, or in a cross build the
// emulator followed by exe when exe is built for the target. For programs
// that start the tool themselves (such as setpriv).
std::vector<std::string> tool_command(const fs::path& exe);

// A program the build host can exec that runs exe with its arguments: exe
// itself, or in a cross build a shell script written beside it that starts
// exe through the emulator. For scripts that exec the tool by its path.
fs::path host_runnable(const fs::path& exe);

// Starts exe with args in cwd as run_tool does, without waiting for it.
ToolProcess start_tool(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& exe = tool_path());

// Collects everything the run prints and waits for its end. Anything on
// standard error fails the calling test, and so does death by a signal unless
// endedBySignal is set.
RunResult finish_tool(ToolProcess& process, bool endedBySignal = false);

// run_tool with a time limit: a run still going after that many seconds is
// killed and fails the calling test (so a run that waits on its input shows
// as a failure, not as a test that never ends).
RunResult run_tool_within(int seconds, const std::vector<std::string>& args, const fs::path& cwd);

// The exit status a command status becomes (-2 is seen as 254).
constexpr int exit_of(int status)
{
    return static_cast<int>(static_cast<std::uint8_t>(status));
}

// Runs call in a child process whose files may not grow past limit bytes
// (writes beyond fail with EFBIG), with its standard output going to
// stdoutPath. Gives the child's exit status: 0 when call returned true, 1 when
// it returned false.
int run_with_file_size_limit(std::uint64_t limit, const fs::path& stdoutPath, const std::function<bool()>& call);

// A new, empty directory removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }
    fs::path operator/(std::string_view name) const { return m_path / name; }

private:
    fs::path m_path;
};

// Copies the built executable into dir (its own program directory for the
// run) and returns the copy's path.
fs::path copy_tool_into(const fs::path& dir);

Bytes read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const Bytes& data);
void write_text(const fs::path& path, std::string_view text);

// n deterministic pseudo-random bytes; different seeds give different bytes.
Bytes pattern(std::size_t n, std::uint32_t seed);

// The banner line every run starts with.
inline constexpr std::string_view kBanner = "********vorlink ver 1.3********\n";

// Joins lines, each followed by a newline.
std::string lines(std::initializer_list<std::string_view> items);

// The banner followed by the given lines.
std::string with_banner(std::initializer_list<std::string_view> items);

}  // namespace vt
