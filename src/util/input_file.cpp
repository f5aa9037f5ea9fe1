// SPDX-License-Identifier: MIT
#include "util/input_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "util/file.h"
#include "util/io_buffer.h"

// Gives positioned, bounds-checked reads of a regular file, a block device where allowed, or a
// stream copied to a temporary file. Both open and spool end in adopt, which checks the
// descriptor, measures it and takes ownership. Windows made from an input share its descriptor
// through m_owner and differ in base and size, so the descriptor closes when the last of them lets
// go. Offsets are relative to the window, and m_base is added just before the system call.
InputFile::~InputFile()
{
    close();
}

// The source is left with descriptor -1, so a later read_at on it fails with EBADF.
InputFile::InputFile(InputFile&& other) noexcept
    : m_owner(std::move(other.m_owner)), m_fd(std::exchange(other.m_fd, -1)), m_base(other.m_base), m_size(other.m_size), m_device(other.m_device), m_inode(other.m_inode),
      m_stamp(other.m_stamp), m_meter(other.m_meter)
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    // Without this test, assigning an object to itself would close its file before taking it over.
    if (this != &other) {
        close();
        m_owner = std::move(other.m_owner);
        m_fd = std::exchange(other.m_fd, -1);
        m_base = other.m_base;
        m_size = other.m_size;
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_stamp = other.m_stamp;
        m_meter = other.m_meter;
    }
    return *this;
}

// Drops this object's share only; windows that still hold m_owner can go on reading.
void InputFile::close()
{
    m_owner.reset();
    m_fd = -1;
    m_base = 0;
    m_size = 0;
    m_meter = nullptr;
}

namespace {

bool accepted(const struct stat& st, InputFile::Kinds kinds)
{
    return S_ISREG(st.st_mode) || (kinds == InputFile::Kinds::withBlockDevices && S_ISBLK(st.st_mode));
}

// Where temporary files go: TMPDIR, else /tmp.
std::string temporary_dir()
{
    // An empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A temporary file nobody else can open: unnamed where the file system
// allows, else named only until it is open.
int unnamed_temporary()
{
    const std::string dir = temporary_dir();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // mkostemp writes the chosen name over the X's, so it needs this writable string, and unlink
    // then finds the real name in it.
    std::string name = dir + "/vorlink-spool.XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing sets no errno; this gives the caller a reason.
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int InputFile::open(const std::string& path, Kinds kinds)
{
    // A device, FIFO or socket is refused before it is opened at all: opening
    // one may have effects of its own (a socket cannot even be opened). A
    // block device, where taken, has none.
    struct stat st {};
    // A directory passes here so that adopt can answer EISDIR, and a failed stat passes so that
    // open reports the error.
    if (stat(path.c_str(), &st) == 0 && !accepted(st, kinds) && !S_ISDIR(st.st_mode)) return EINVAL;
    // O_NONBLOCK: should the path become a FIFO after that look, opening it
    // must not wait for a writer; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno != 0 ? errno : EIO;
    return adopt(fd, kinds);
}

// Takes ownership of fd whatever the outcome: each failure closes it, with errno saved first
// because closing may change it. The file held before is let go even when the new one is refused.
int InputFile::adopt(int fd, Kinds kinds)
{
    close();
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (!accepted(st, kinds)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // st_size does not give a block device's capacity, so the kernel is asked for it in bytes.
    if (S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, &size) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    m_owner = std::shared_ptr<const int>(new int(fd), [](const int* owned) {
        ::close(*owned);
        delete owned;
    });
    m_fd = fd;
    m_size = size;
    m_device = static_cast<std::uint64_t>(st.st_dev);
    m_inode = static_cast<std::uint64_t>(st.st_ino);
    m_stamp = file_stamp(fd).value_or(FileStamp{});
    return 0;
}

// The caller keeps fd: a regular file is duplicated, and other input is read to its end into a
// temporary file. An error before adopt leaves the file already held here in place.
int InputFile::spool(int fd, std::string* spoolDir)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (S_ISREG(st.st_mode)) {
        // No copy of the contents is needed. Reads count from byte 0 of the file, wherever fd's
        // own position stands.
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return errno;
        return adopt(copy);
    }
    // spoolDir is filled only when the temporary file is at fault, which lets the caller tell that
    // from a failed read of the input.
    const auto spool_failed = [&]() {
        if (spoolDir != nullptr) *spoolDir = temporary_dir();
        return errno != 0 ? errno : EIO;
    };
    const int temp = unnamed_temporary();
    if (temp < 0) return spool_failed();
    const IoBuffer buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno != 0 ? errno : EIO;
            ::close(temp);
            return err;
        }
        if (n > 0 && !write_all(temp, buffer.data(), static_cast<std::size_t>(n))) {
            const int err = spool_failed();
            ::close(temp);  // unnamed: its space is given back here
            return err;
        }
        if (n == 0) break;
    }
    return adopt(temp);
}

InputFile InputFile::window(std::uint64_t offset, std::uint64_t length) const
{
    InputFile part;
    // An offset equal to the size is allowed and gives an open but empty window.
    if (m_fd < 0 || offset > m_size) {
        errno = m_fd < 0 ? EBADF : EINVAL;
        return part;
    }
    part.m_owner = m_owner;
    part.m_fd = m_fd;
    // Windows nest by adding bases: window(1000, 500) of a whole file, then window(100, 900) of
    // that, starts at byte 1100 and is cut to 400 bytes.
    part.m_base = m_base + offset;
    part.m_size = std::min(length, m_size - offset);
    part.m_device = m_device;
    part.m_inode = m_inode;
    part.m_stamp = m_stamp;
    part.m_meter = m_meter;
    return part;
}

bool InputFile::unchanged() const
{
    // When fstat fails there is no stamp to compare, and the file counts as changed.
    return m_fd >= 0 && file_stamp(m_fd) == m_stamp;
}

std::uint64_t InputFile::data_from(std::uint64_t offset) const
{
    if (m_fd < 0 || offset >= m_size) return std::min(offset, m_size);
    // The descriptor's own position moves; every read here is positioned.
    const off_t at = lseek(m_fd, static_cast<off_t>(m_base + offset), SEEK_DATA);
    // ENXIO means only a hole remains, so the answer is the window's end. After another error the
    // bytes at offset are taken as data, so none are skipped.
    if (at < 0) return errno == ENXIO ? m_size : offset;
    const std::uint64_t found = static_cast<std::uint64_t>(at) - m_base;
    // The next data may lie beyond the window: with base 1000 and size 500, data found at 4096 is
    // 3096 relative to the base and is cut to 500.
    return std::min(std::max(found, offset), m_size);
}

std::uint64_t InputFile::hole_from(std::uint64_t offset) const
{
    if (m_fd < 0 || offset >= m_size) return m_size;
    const off_t at = lseek(m_fd, static_cast<off_t>(m_base + offset), SEEK_HOLE);
    // When holes cannot be found, the rest of the window counts as data.
    if (at < 0) return m_size;
    const std::uint64_t found = static_cast<std::uint64_t>(at) - m_base;
    return std::min(std::max(found, offset), m_size);
}

bool InputFile::read_at(std::uint64_t offset, void* data, std::size_t length) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    // Subtracting keeps the test free of the wraparound that offset + length could have. With size
    // 500 and offset 400, a length of 100 passes and 101 fails.
    if (offset > m_size || length > m_size - offset) {
        errno = EIO;
        return false;
    }
    // The full length is charged before reading, after the range check, so a request out of range
    // costs nothing.
    if (m_meter != nullptr && !m_meter->charge(length)) {
        errno = ECANCELED;
        return false;
    }
    return pread_all(m_fd, data, length, m_base + offset);
}
