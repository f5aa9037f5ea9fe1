#include "cli/inspect_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

bool same_file(const std::string& path, const InputFile& input)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == input.device() &&
           static_cast<std::uint64_t>(st.st_ino) == input.inode();
}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::discard()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

int OutputFile::open(const std::string& path, const InputFile* input)
{
    discard();
    if (input != nullptr && same_file(path, *input)) return EINVAL;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    // mkostemp creates the file for its owner only; give it the mode a newly
    // created file gets.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    m_fd = fd;
    m_path = path;
    m_temp = name.data();
    return 0;
}

bool OutputFile::write(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(m_fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

int OutputFile::commit()
{
    int err = 0;
    if (::close(m_fd) != 0) err = errno != 0 ? errno : EIO;
    m_fd = -1;
    if (err == 0 && std::rename(m_temp.c_str(), m_path.c_str()) != 0) err = errno;
    if (err != 0) {
        discard();
        return err;
    }
    m_temp.clear();
    return 0;
}
