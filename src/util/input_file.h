// SPDX-License-Identifier: MIT
#pragma once

// A read-only input file read with positioned reads: nothing is loaded whole,
// so memory stays flat whatever the file's size. Only regular files are
// taken; anything else (a directory, a FIFO, a device) is refused before a
// single byte is read, and opening never waits on it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/file.h"

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path for reading. Returns 0, or the errno that explains the
    // failure (EISDIR for a directory, EINVAL for anything else that is not a
    // regular file).
    int open(const std::string& path);

    // Takes over an open descriptor (a regular file or a memory file); same
    // results as open().
    int adopt(int fd);

    bool is_open() const { return m_fd >= 0; }
    std::uint64_t size() const { return m_size; }
    // Device and inode, to tell an output that would replace this input.
    std::uint64_t device() const { return m_device; }
    std::uint64_t inode() const { return m_inode; }

    // The file as it was when opened, and whether it still is: false once
    // anything has written to it (or fstat fails).
    const FileStamp& stamp() const { return m_stamp; }
    bool unchanged() const;

    // Reads exactly length bytes at offset. False (errno set, EIO for a file
    // that ended early) when they cannot all be read; a range past the size
    // recorded at opening is refused without reading.
    bool read_at(std::uint64_t offset, void* data, std::size_t length) const;

private:
    void close();

    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    FileStamp m_stamp;
};
