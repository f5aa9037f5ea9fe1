// SPDX-License-Identifier: MIT
// A file system of one file that fails on purpose, for the tests of what the
// writer does when a card's writes, reads or syncs fail: mounted over an
// empty folder, it shows the bytes of another file as "card" (a loop
// device can be attached to it), and "control", which takes one line at a
// time:
//
//   writes-fail-from N   writes of any byte at offset N or later fail (EIO)
//   reads-fail-from N    reads of any byte at offset N or later fail, once a
//                        write at N or later has been taken (the write
//                        before its read-back, never the reads before it)
//   fsync-fails          every fsync of "card" fails
//   heal                 nothing fails
//
// "card" is opened for direct I/O: every read and write comes here, none
// is answered from the kernel's cache.
//
//   vorlink_failing_fs BACKING MOUNTPOINT   (in the foreground until unmounted)

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint64_t kNever = ~std::uint64_t{0};

int g_backing = -1;
std::atomic<std::uint64_t> g_writesFailFrom{kNever};
std::atomic<std::uint64_t> g_readsFailFrom{kNever};
std::atomic<bool> g_readsArmed{false};
std::atomic<bool> g_fsyncFails{false};

constexpr const char* kCard = "/card";
constexpr const char* kControl = "/control";

int get_attributes(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof(*st));
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kControl) == 0) {
        st->st_mode = S_IFREG | 0200;
        st->st_nlink = 1;
        return 0;
    }
    if (std::strcmp(path, kCard) != 0) return -ENOENT;
    struct stat backing {};
    if (::fstat(g_backing, &backing) != 0) return -errno;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = backing.st_size;
    st->st_blocks = backing.st_blocks;
    return 0;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, kCard + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, kControl + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int open_file(const char* path, fuse_file_info* fi)
{
    if (std::strcmp(path, kCard) == 0) {
        fi->direct_io = 1;
        return 0;
    }
    return std::strcmp(path, kControl) == 0 ? 0 : -ENOENT;
}

int truncate_file(const char* path, off_t, fuse_file_info*)
{
    // The card keeps its size; control is written line by line.
    return std::strcmp(path, kControl) == 0 ? 0 : -EPERM;
}

int read_file(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info*)
{
    if (std::strcmp(path, kCard) != 0) return -EACCES;
    const std::uint64_t from = g_readsFailFrom.load();
    if (g_readsArmed.load() && static_cast<std::uint64_t>(offset) + size > from) return -EIO;
    const ssize_t n = ::pread(g_backing, buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int write_file(const char* path, const char* data, std::size_t size, off_t offset, fuse_file_info*)
{
    if (std::strcmp(path, kControl) == 0) {
        const std::string line(data, size);
        unsigned long long n = 0;
        if (std::sscanf(line.c_str(), "writes-fail-from %llu", &n) == 1) {
            g_writesFailFrom = n;
        } else if (std::sscanf(line.c_str(), "reads-fail-from %llu", &n) == 1) {
            g_readsFailFrom = n;
            g_readsArmed = false;
        } else if (line.rfind("fsync-fails", 0) == 0) {
            g_fsyncFails = true;
        } else if (line.rfind("heal", 0) == 0) {
            g_writesFailFrom = kNever;
            g_readsFailFrom = kNever;
            g_readsArmed = false;
            g_fsyncFails = false;
        } else {
            return -EINVAL;
        }
        return static_cast<int>(size);
    }
    if (std::strcmp(path, kCard) != 0) return -ENOENT;
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
    if (end > g_writesFailFrom.load()) return -EIO;
    const ssize_t n = ::pwrite(g_backing, data, size, offset);
    if (n < 0) return -errno;
    if (end > g_readsFailFrom.load()) g_readsArmed = true;
    return static_cast<int>(n);
}

int sync_file(const char* path, int, fuse_file_info*)
{
    if (std::strcmp(path, kCard) != 0) return 0;
    if (g_fsyncFails.load()) return -EIO;
    return ::fsync(g_backing) == 0 ? 0 : -errno;
}

int flush_file(const char*, fuse_file_info*)
{
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT\n", argv[0]);
        return 2;
    }
    g_backing = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (g_backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    fuse_operations ops{};
    ops.getattr = get_attributes;
    ops.readdir = read_folder;
    ops.open = open_file;
    ops.truncate = truncate_file;
    ops.read = read_file;
    ops.write = write_file;
    ops.fsync = sync_file;
    ops.flush = flush_file;
    // In the foreground, one thread: the order of the calls is the order
    // they came in.
    char foreground[] = "-f";
    char single[] = "-s";
    char* args[] = {argv[0], foreground, single, argv[2], nullptr};
    return fuse_main(4, args, &ops, nullptr);
}
