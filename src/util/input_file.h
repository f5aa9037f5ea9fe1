// SPDX-License-Identifier: MIT
#pragma once

// A read-only input file read with positioned reads: nothing is loaded whole,
// so memory stays flat whatever the file's size. Only regular files are
// taken, and block devices where the caller says so; anything else (a
// directory, a FIFO, a character device) is refused before a single byte is
// read, and opening never waits on it. A window shows a range of a file as a
// file of its own.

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

    // What may be opened besides regular files.
    enum class Kinds { regular, withBlockDevices };

    // Opens path for reading. Returns 0, or the errno that explains the
    // failure (EISDIR for a directory, EINVAL for anything else that is not a
    // regular file, or a block device when kinds takes those).
    int open(const std::string& path, Kinds kinds = Kinds::regular);

    // Takes over an open descriptor (a regular file or a memory file); same
    // results as open().
    int adopt(int fd, Kinds kinds = Kinds::regular);

    // Takes what the descriptor (standard input, say) gives: a regular file
    // is read in place, from its start; anything else is read to its end
    // into an unnamed temporary file, which is then the input. 0, or the
    // errno of the failure.
    int spool(int fd);

    // The bytes from offset on, at most length of them, as a file of their
    // own (offsets counted from the window's start; the same device, inode
    // and stamp). An empty, closed file when the descriptor cannot be
    // duplicated (errno set) or offset lies past the end.
    InputFile window(std::uint64_t offset, std::uint64_t length) const;
    // Where a window starts in its file (0 for a whole file).
    std::uint64_t base() const { return m_base; }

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
    std::uint64_t m_base = 0;  // a window's start in the file
    std::uint64_t m_size = 0;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    FileStamp m_stamp;
};
