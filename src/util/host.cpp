#include "util/host.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/console.h"
#include "util/file.h"
#include "util/output.h"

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
    return write_output_file(path, data, static_cast<std::size_t>(length)) == OutputFailure::kNone;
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
