// SPDX-License-Identifier: MIT
#pragma once

// RAII ownership of C file streams and checked whole-buffer I/O.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f != nullptr) std::fclose(f);
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen with ownership; null (errno set) when the file cannot be opened.
UniqueFile open_file(const std::string& path, const char* mode);

// Writes all bytes; false (errno set) on a short write.
bool write_all(std::FILE* f, const void* data, std::size_t length);

// Reads exactly length bytes; false on a short read.
bool read_all(std::FILE* f, void* data, std::size_t length);

// Length of an open stream (seek to the end, tell), left positioned at the
// start; nothing (errno set) when it cannot be sized, a directory included.
std::optional<std::uint64_t> stream_length(std::FILE* f);

// What fstat tells of a file's identity and contents: a write to the file,
// even one that keeps its size, changes its modification and change times.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t changed = 0;
    std::uint64_t links = 0;

    // The same file with the same contents. The change time counts only
    // while the number of links is the same: replacing the file at its path
    // (a rename over it, as editors save) changes the old file's change time
    // but not one byte of it.
    bool operator==(const FileStamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified == o.modified &&
               (links != o.links || changed == o.changed);
    }
};

// The stamp of the open descriptor fd; nothing when fstat fails.
std::optional<FileStamp> file_stamp(int fd);

// Reads or writes exactly length bytes at offset of descriptor fd, again
// after a short transfer or an interrupt. False (errno set; EIO for a
// transfer that ends early, as at the end of a file) when they cannot all be.
bool pread_all(int fd, void* data, std::size_t length, std::uint64_t offset);
bool pwrite_all(int fd, const void* data, std::size_t length, std::uint64_t offset);

// errno for a failed I/O call, or EIO when the call failed without setting it
// (a short read at the end of a file that shrank, say).
int io_errno();

// Flushes and closes the stream; false (errno set) when buffered data could not
// be written or the close failed. The stream is released either way.
bool close_checked(UniqueFile& f);
