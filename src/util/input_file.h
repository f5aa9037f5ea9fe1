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
#include <memory>
#include <string>

#include "util/file.h"

// What reads through a file and its windows cost, and where they stop: each
// read is charged its bytes, and at least kCallCost for the call itself, so
// that many small reads count as what they cost. Once a read would pass the
// limit it is refused (errno ECANCELED) without reading. Owned by the
// caller, who keeps it alive as long as the files that use it.
class ReadMeter {
public:
    static constexpr std::uint64_t kCallCost = 4096;

    // A meter within another: what it is charged, the outer one is charged
    // too, and either can refuse.
    explicit ReadMeter(std::uint64_t limit, ReadMeter* outer = nullptr) : m_limit(limit), m_outer(outer) {}

    // False, charging nothing here, when length would pass the limit.
    bool charge(std::size_t length)
    {
        const std::uint64_t cost = length > kCallCost ? length : kCallCost;
        if (cost > m_limit - m_spent) return false;
        if (m_outer != nullptr && !m_outer->charge(length)) return false;
        m_spent += cost;
        return true;
    }
    std::uint64_t spent() const { return m_spent; }
    std::uint64_t limit() const { return m_limit; }

private:
    std::uint64_t m_limit;
    ReadMeter* m_outer;
    std::uint64_t m_spent = 0;
};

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
    // errno of the failure; when the temporary file could not be made or
    // written, its directory (TMPDIR, else /tmp) in *spoolDir when given.
    int spool(int fd, std::string* spoolDir = nullptr);

    // The bytes from offset on, at most length of them, as a file of their
    // own (offsets counted from the window's start; the same device, inode
    // and stamp). It reads through the same descriptor, which stays open
    // while the file or any of its windows does: a card of ten thousand
    // finds holds one. An empty, closed file when this one is closed (errno
    // EBADF) or offset lies past the end (EINVAL).
    InputFile window(std::uint64_t offset, std::uint64_t length) const;
    // Where a window starts in its file (0 for a whole file).
    std::uint64_t base() const { return m_base; }

    // Charges every later read of this file, and of the windows made from it
    // from now on, to meter; nullptr stops charging.
    void set_meter(ReadMeter* meter) { m_meter = meter; }
    ReadMeter* meter() const { return m_meter; }

    bool is_open() const { return m_fd >= 0; }
    // The open descriptor, for a reader that takes one (a partition-table
    // library); -1 when closed. Still this file's: the reader must not close it.
    int descriptor() const { return m_fd; }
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
    // recorded at opening is refused without reading, and so is one its meter
    // refuses (ECANCELED).
    bool read_at(std::uint64_t offset, void* data, std::size_t length) const;

    // Where the file's data goes on from offset: offset itself where there
    // is data there (or where the file system cannot tell a hole), the start
    // of the next data past a hole, or size() when only a hole is left.
    // Reads nothing and charges no meter: what lies in a hole is zeros.
    std::uint64_t data_from(std::uint64_t offset) const;
    // Where the data from offset ends: the start of the next hole, or
    // size() where none follows (or the file system cannot tell). Reads
    // nothing either.
    std::uint64_t hole_from(std::uint64_t offset) const;

private:
    void close();

    // The descriptor, shared by the file and the windows made from it, and
    // closed with the last of them.
    std::shared_ptr<const int> m_owner;
    int m_fd = -1;
    std::uint64_t m_base = 0;  // a window's start in the file
    std::uint64_t m_size = 0;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    FileStamp m_stamp;
    ReadMeter* m_meter = nullptr;
};
