// SPDX-License-Identifier: MIT
#include "util/input_guard.h"

#include "util/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>


namespace {

// Compares files by device and inode, so an output path is matched against the inputs however it
// is spelt, and opens inputs with their type checked. output_apart sees only what was added to the
// InputSet before the call. open_input leaves errno set on kFailed, and open_input_file puts it
// into the Failure. Directories pass the type test, so kNotRegular is not given for them.
bool special(mode_t mode)
{
    return !S_ISREG(mode) && !S_ISDIR(mode);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void InputSet::add(const std::string& path)
{
    if (const std::optional<FileIdentity> identity = file_identity(path)) m_files.push_back(*identity);
}

void InputSet::add(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) add(path);
}

bool InputSet::holds(const std::string& path) const
{
    const std::optional<FileIdentity> identity = file_identity(path);
    // Both numbers must match, as an inode number is unique only within its device; an output that
    // does not exist yet matches nothing.
    return identity && std::find(m_files.begin(), m_files.end(), *identity) != m_files.end();
}

Status output_apart(const std::string& output, const InputSet& inputs)
{
    // Asked first, so a disk that is itself an input gives kOutputIsInput, not kOutputIsDisk.
    if (inputs.holds(output)) return Failure{Fail::kOutputIsInput, output};
    switch (disk_output(output)) {
    case DiskOutput::block_device:
        return Failure{Fail::kOutputIsDisk, output};
    case DiskOutput::file_in_dev:
        return Failure{Fail::kOutputInDev, output};
    case DiskOutput::none:
        break;
    }
    return {};
}

bool is_special_file(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && special(st.st_mode);
}

InputOpen open_input(const std::string& path, UniqueFile& file)
{
    file.reset();
    // A missing path gives false here and goes on to the open, which sets errno.
    if (is_special_file(path)) return InputOpen::kNotRegular;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return InputOpen::kFailed;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return InputOpen::kFailed;
    }
    if (special(st.st_mode)) {
        ::close(fd);
        return InputOpen::kNotRegular;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Skipped when the flags could not be read, since -1 would set nearly every other flag.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* stream = fdopen(fd, "rb");
    // A failed fdopen does not take the descriptor over, so it is closed here; after success the
    // stream owns it.
    if (stream == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return InputOpen::kFailed;
    }
    file.reset(stream);
    return InputOpen::kOpened;
}

Failure input_open_failure(const std::string& path, int err)
{
    if (err == EINVAL) return Failure{Fail::kNotRegular, path};
    return Failure{Fail::kOpen, path, err};
}

Result<UniqueFile> open_input_file(const std::string& path)
{
    UniqueFile file;
    switch (open_input(path, file)) {
    case InputOpen::kOpened:
        return file;
    case InputOpen::kNotRegular:
        return Failure{Fail::kNotRegular, path};
    case InputOpen::kFailed:
        break;
    }
    return Failure{Fail::kOpen, path, errno};
}
