#include "util/host.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "util/console.h"
#include "util/file.h"

extern char** environ;

bool exist_file(std::string path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool exist_dir(std::string path)
{
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr) {
        closedir(dir);
        return true;
    }
    return errno != ENOENT;
}

std::optional<std::uint64_t> file_size64(const std::string& path)
{
    UniqueFile f = open_file(path, "rb");
    if (!f) return std::nullopt;
    return stream_length(f.get());
}

unsigned int get_file_size(std::string path)
{
    UniqueFile f = open_file(path, "rb");
    if (!f) {
        say("Error:open " + path + " failed,err=" + std::to_string(errno));
        return kFileSizeFailed;
    }
    const std::optional<std::uint64_t> size = stream_length(f.get());
    if (!size) {
        say("Error:open " + path + " failed,err=" + std::to_string(errno));
        return kFileSizeFailed;
    }
    // A size of 4 GiB or more cannot be told apart from a smaller one, or from
    // the failure value, in 32 bits: refuse it like a file that cannot be opened.
    if (*size >= kFileSizeFailed) {
        say("Error:file " + path + " is too large");
        return kFileSizeFailed;
    }
    return static_cast<unsigned int>(*size);
}

bool SaveBufferToFile(std::string path, const unsigned char* data, int length)
{
    if (length < 0) return false;
    return write_file(path, "wb", data, static_cast<std::size_t>(length));
}

void copy_file(std::string source, std::string destination)
{
    // The child writes to the same descriptor: our own lines must be out first.
    std::fflush(stdout);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    // Standard error is never used by the tool; the utility's complaint goes
    // to standard output with everything else.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    std::string cp = "cp";
    std::string force = "-f";
    std::string end_of_options = "--";
    std::vector<char*> argv = {cp.data(), force.data(), end_of_options.data(), source.data(),
                               destination.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "cp", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int remove_file(std::string path)
{
    return std::remove(path.c_str()) == 0 ? 0 : -1;
}

int create_dir(std::string path)
{
    return mkdir(path.c_str(), 0755) == 0 ? 0 : -1;
}

std::tm get_now_time()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

namespace {

// readlink into a buffer that grows until the whole target fits.
std::optional<std::string> read_link(const std::string& link)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> current_dir()
{
    std::vector<char> buffer(256);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string get_program_dir()
{
    const std::string link = "/proc/" + std::to_string(getpid()) + "/exe";
    if (std::optional<std::string> exe = read_link(link)) {
        std::string path = exe->substr(0, exe->find('\0'));
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) path.resize(slash);
        return path;
    }
    if (std::optional<std::string> cwd = current_dir()) return *cwd;
    return std::string();
}
