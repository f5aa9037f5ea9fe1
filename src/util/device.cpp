// SPDX-License-Identifier: MIT
#include "util/device.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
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

std::optional<DeviceNumber> read_dev_file(const std::string& path)
{
    std::ifstream in(path);
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':') return std::nullopt;
    return DeviceNumber{maj, min};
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
    std::ifstream mounts(files.mountinfo);
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (!(fields >> id >> parent >> dev >> root >> point)) continue;
        std::string word;
        while (fields >> word && word != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        const bool same = dev == device_text(number) ||
                          (source.rfind("/dev/", 0) == 0 && block_device_at(unescaped(source)) == number);
        if (same) return unescaped(point);
    }
    // swaps: "Filename Type Size Used Priority", a line a device or file.
    std::ifstream swaps(files.swaps);
    std::string header;
    std::getline(swaps, header);
    for (std::string line; std::getline(swaps, line);) {
        std::istringstream fields(line);
        std::string name;
        if (fields >> name && block_device_at(unescaped(name)) == number) return std::string("swap");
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
    std::ifstream in(files.sys + "/block/" + name + "/loop/backing_file");
    std::string path;
    if (!std::getline(in, path) || path.empty()) return std::nullopt;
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
