// SPDX-License-Identifier: MIT
#include "util/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// Moves whole buffers through C streams or descriptors and measures files. The stream calls pass
// the length to stdio once, while pread_all and pwrite_all share one loop that carries on after
// partial transfers. Failures are told by the return value, with errno for the reason where the
// call sets it; io_errno fills in EIO when it is zero.
UniqueFile open_file(const std::string& path, const char* mode)
{
    return UniqueFile(std::fopen(path.c_str(), mode));
}

bool write_all(std::FILE* f, const void* data, std::size_t length)
{
    // An empty buffer succeeds without touching the stream, so data may be null then.
    if (length == 0) return true;
    return std::fwrite(data, 1, length, f) == length;
}

bool read_all(std::FILE* f, void* data, std::size_t length)
{
    if (length == 0) return true;
    return std::fread(data, 1, length, f) == length;
}

std::optional<std::uint64_t> stream_length(std::FILE* f)
{
    // A directory opens for reading, but its end position is no length.
    struct stat info {};
    if (fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return std::nullopt;
    }
    if (fseeko(f, 0, SEEK_END) != 0) return std::nullopt;
    const off_t end = ftello(f);
    if (end < 0) return std::nullopt;
    if (fseeko(f, 0, SEEK_SET) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

std::optional<FileStamp> file_stamp(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    const auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                     static_cast<std::uint64_t>(st.st_nlink)};
}

namespace {

// Byte is const for pwrite and plain for pread, so one loop serves both. After each partial
// transfer the pointer and offset advance and the length shrinks: 100 bytes at offset 10 with 60
// done leaves 40 at offset 70.
template <typename Byte, typename Call>
bool transfer_all(Call call, int fd, Byte* data, std::size_t length, std::uint64_t offset)
{
    while (length > 0) {
        const ssize_t n = call(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A transfer of zero bytes is no error to the system and leaves errno alone, so a
            // reason is set here; retrying at the end of a file would loop for ever.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

bool pread_all(int fd, void* data, std::size_t length, std::uint64_t offset)
{
    return transfer_all(::pread, fd, static_cast<unsigned char*>(data), length, offset);
}

bool pwrite_all(int fd, const void* data, std::size_t length, std::uint64_t offset)
{
    return transfer_all(::pwrite, fd, static_cast<const unsigned char*>(data), length, offset);
}

int io_errno()
{
    return errno != 0 ? errno : EIO;
}

bool close_checked(UniqueFile& f)
{
    // Ownership is given up first, or the deleter would close the stream a second time.
    std::FILE* raw = f.release();
    if (raw == nullptr) return true;
    const bool flushed = std::fflush(raw) == 0;
    // fclose runs even after a failed flush and may change errno, so the flush's reason is kept
    // and put back.
    const int flush_errno = errno;
    const bool closed = std::fclose(raw) == 0;
    if (!flushed) errno = flush_errno;
    return flushed && closed;
}
