// SPDX-License-Identifier: MIT
#include "util/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

InputFile::~InputFile()
{
    close();
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size), m_device(other.m_device), m_inode(other.m_inode),
      m_stamp(other.m_stamp)
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_stamp = other.m_stamp;
    }
    return *this;
}

void InputFile::close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

int InputFile::open(const std::string& path)
{
    // A device, FIFO or socket is refused before it is opened at all: opening
    // one may have effects of its own (a socket cannot even be opened).
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return EINVAL;
    // O_NONBLOCK: should the path become a FIFO after that look, opening it
    // must not wait for a writer; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno != 0 ? errno : EIO;
    return adopt(fd);
}

int InputFile::adopt(int fd)
{
    close();
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(st.st_size);
    m_device = static_cast<std::uint64_t>(st.st_dev);
    m_inode = static_cast<std::uint64_t>(st.st_ino);
    m_stamp = file_stamp(fd).value_or(FileStamp{});
    return 0;
}

bool InputFile::unchanged() const
{
    return m_fd >= 0 && file_stamp(m_fd) == m_stamp;
}

bool InputFile::read_at(std::uint64_t offset, void* data, std::size_t length) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (offset > m_size || length > m_size - offset) {
        errno = EIO;
        return false;
    }
    auto* out = static_cast<unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = pread(m_fd, out, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}
