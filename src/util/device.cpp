// SPDX-License-Identifier: MIT
#include "util/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

DeviceNumber device_number(dev_t device)
{
    return {major(device), minor(device)};
}

std::string device_text(DeviceNumber number)
{
    return std::to_string(number.major) + ":" + std::to_string(number.minor);
}

namespace {

// statfs(2)'s f_type of the kernel's file system of device nodes.
constexpr decltype(statfs::f_type) kDevtmpfsMagic = 0x1cd1;

struct DirClose {
    void operator()(DIR* d) const { closedir(d); }
};

std::string device_folder(DeviceNumber number, const SystemFiles& files)
{
    return files.sys + "/dev/block/" + device_text(number);
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The kernel's files are read whole with read(2) and taken apart by hand,
// not through the C++ library's streams, whose first use builds the
// library's whole locale.

struct FdClose {
    int fd;
    ~FdClose() { ::close(fd); }
};

// The whole file; empty when it cannot be opened, what came before the
// failure when a read fails (a /proc or /sys file tells no size).
std::string text_of(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    const FdClose closing{fd};
    char piece[4096];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(piece, static_cast<std::size_t>(n));
    }
}

// The lines of a text: split at each newline, the last one kept whether a
// newline ends it or not, nothing after a final newline.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skip_blanks(std::string_view text)
{
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// The words of a line, between blanks.
std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (line = skip_blanks(line); !line.empty(); line = skip_blanks(line)) {
        std::size_t end = 0;
        while (end < line.size() && !is_blank(line[end])) ++end;
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return fields;
}

// A decimal number at the front of text after blanks, with a sign as the
// C library reads one (a minus wraps it round); nothing without a digit or
// past UINT_MAX. What follows the digits is left in text.
std::optional<unsigned> take_number(std::string_view& text)
{
    text = skip_blanks(text);
    const bool minus = !text.empty() && text.front() == '-';
    if (!text.empty() && (minus || text.front() == '+')) text.remove_prefix(1);
    std::size_t digits = 0;
    unsigned long long value = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = value * 10 + static_cast<unsigned>(text[digits] - '0');
        if (value > UINT_MAX) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
    const unsigned number = static_cast<unsigned>(value);
    return minus ? 0u - number : number;
}

// A dev file: "8:1" and a newline.
std::optional<DeviceNumber> read_dev_file(const std::string& path)
{
    const std::string text = text_of(path);
    std::string_view rest = text;
    const std::optional<unsigned> maj = take_number(rest);
    if (!maj) return std::nullopt;
    rest = skip_blanks(rest);
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    const std::optional<unsigned> min = take_number(rest);
    if (!min) return std::nullopt;
    return DeviceNumber{*maj, *min};
}

std::string base_name(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolved(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// A mount point as mountinfo writes it: space, tab, newline and backslash
// as three octal digits after a backslash.
std::string unescaped(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The block device a path leads to, when it is one.
std::optional<DeviceNumber> block_device_at(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    return device_number(st.st_rdev);
}

}  // namespace

std::optional<BlockDeviceInfo> block_device_info(DeviceNumber number, const SystemFiles& files)
{
    const std::string folder = resolved(device_folder(number, files));
    if (folder.empty()) return std::nullopt;
    BlockDeviceInfo info;
    info.number = number;
    info.name = base_name(folder);
    info.partition = exists(folder + "/partition");
    std::string diskFolder = folder;
    if (info.partition) diskFolder = folder.substr(0, folder.find_last_of('/'));
    info.disk = base_name(diskFolder);
    const std::optional<DeviceNumber> disk = read_dev_file(diskFolder + "/dev");
    info.diskNumber = disk ? *disk : number;
    // A disk's partitions are the folders inside its own that hold a
    // "partition" file.
    if (const std::unique_ptr<DIR, DirClose> dir(::opendir(diskFolder.c_str())); dir) {
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || !exists(diskFolder + "/" + name + "/partition")) continue;
            if (const std::optional<DeviceNumber> part = read_dev_file(diskFolder + "/" + name + "/dev")) {
                info.partitions.push_back(*part);
            }
        }
    }
    return info;
}

std::vector<std::string> holders_of(DeviceNumber number, const SystemFiles& files)
{
    std::vector<std::string> holders;
    const std::unique_ptr<DIR, DirClose> dir(::opendir((device_folder(number, files) + "/holders").c_str()));
    if (!dir) return holders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") holders.push_back(name);
    }
    return holders;
}

std::optional<std::string> use_of(DeviceNumber number, const SystemFiles& files)
{
    // mountinfo: "36 35 98:0 /root /mnt rw,noatime shared:1 - ext3 /dev/sda1 rw".
    // The third field is the device of the file system; a file system that
    // shows another number (btrfs) still names its device as the source
    // after the "-".
    const std::string mountinfo = text_of(files.mountinfo);
    for (const std::string_view line : lines_of(mountinfo)) {
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.size() < 5) continue;
        const std::string_view dev = fields[2];
        const std::string_view point = fields[4];
        std::size_t dash = 5;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        const std::string source = dash + 2 < fields.size() ? std::string(fields[dash + 2]) : std::string();
        const bool same = dev == device_text(number) ||
                          (source.rfind("/dev/", 0) == 0 && block_device_at(unescaped(source)) == number);
        if (same) return unescaped(std::string(point));
    }
    // swaps: "Filename Type Size Used Priority", a line a device or file.
    const std::string swaps = text_of(files.swaps);
    const std::vector<std::string_view> lines = lines_of(swaps);
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string_view> fields = fields_of(lines[k]);
        if (!fields.empty() && block_device_at(unescaped(std::string(fields[0]))) == number) return std::string("swap");
    }
    return std::nullopt;
}

std::optional<DeviceNumber> root_device(const SystemFiles& files)
{
    if (files.root) return files.root;
    struct stat st {};
    if (::stat("/", &st) != 0 || major(st.st_dev) == 0) return std::nullopt;
    return device_number(st.st_dev);
}

DiskOutput disk_output(const std::string& path)
{
    // Among the device nodes: on /dev's own file system, whatever the path
    // is spelt (a bind mount of /dev elsewhere is the same file system), or
    // on any devtmpfs. /dev/shm and /dev/mqueue are file systems of their
    // own, for files. Where /dev is no mount point of its own (a folder of
    // the root file system), its spelling is all there is to go by.
    const auto on_devs_file_system = [](const std::string& real) {
        struct statfs fsHere {};
        if (::statfs(real.c_str(), &fsHere) == 0 && fsHere.f_type == kDevtmpfsMagic) return true;
        struct stat here {};
        struct stat dev {};
        struct stat root {};
        if (::stat(real.c_str(), &here) != 0 || ::stat("/dev", &dev) != 0 || here.st_dev != dev.st_dev) return false;
        const bool devMounted = ::stat("/", &root) == 0 && root.st_dev != dev.st_dev;
        return devMounted || real == "/dev" || real.rfind("/dev/", 0) == 0;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISBLK(st.st_mode)) return DiskOutput::block_device;
        // /dev/stdout and /dev/fd/N lead out of /dev to the file they are.
        if (S_ISREG(st.st_mode) && on_devs_file_system(resolved(path))) return DiskOutput::file_in_dev;
        return DiskOutput::none;
    }
    // Nothing yet: the folder it would be made in, or the nearest folder
    // above it that is there.
    for (std::string folder = path;;) {
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        const std::string real = resolved(folder);
        if (!real.empty()) return on_devs_file_system(real) ? DiskOutput::file_in_dev : DiskOutput::none;
        if (folder == "." || folder == "/") return DiskOutput::none;
    }
}

std::optional<std::string> loop_backing_file(const std::string& name, const SystemFiles& files)
{
    const std::string text = text_of(files.sys + "/block/" + name + "/loop/backing_file");
    std::string path = text.substr(0, text.find('\n'));
    if (path.empty()) return std::nullopt;
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

std::vector<DeviceNumber> loops_backed_by(dev_t device, ino_t inode, const SystemFiles& files)
{
    std::vector<DeviceNumber> loops;
    const std::unique_ptr<DIR, DirClose> dir(::opendir((files.sys + "/block").c_str()));
    if (!dir) return loops;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.rfind("loop", 0) != 0) continue;
        const std::optional<std::string> backing = loop_backing_file(name, files);
        struct stat st {};
        if (!backing || ::stat(backing->c_str(), &st) != 0 || st.st_dev != device || st.st_ino != inode) continue;
        if (const std::optional<DeviceNumber> number = read_dev_file(files.sys + "/block/" + name + "/dev")) {
            loops.push_back(*number);
        }
    }
    return loops;
}
