// SPDX-License-Identifier: MIT
#pragma once

// Block devices as the kernel shows them (/sys/dev/block, /proc/self/mountinfo,
// /proc/swaps): which disk a partition belongs to, a disk's partitions, and
// what uses a device. And the one rule every output of the tools keeps: a
// disk is never an output, and no file is made among the device nodes.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A device's major and minor numbers.
struct DeviceNumber {
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const DeviceNumber&) const = default;
};

DeviceNumber device_number(dev_t device);
// "8:1".
std::string device_text(DeviceNumber number);

// Where the kernel's files are read from: the real ones, or a test's copies.
struct SystemFiles {
    std::string sys = "/sys";
    std::string mountinfo = "/proc/self/mountinfo";
    std::string swaps = "/proc/swaps";
    // The block device the running system's root file system lives on;
    // unset: the one "/" is on.
    std::optional<DeviceNumber> root{};
};

struct BlockDeviceInfo {
    DeviceNumber number;
    std::string name;      // the kernel's name: "sda1", "loop0"
    bool partition = false;
    std::string disk;      // the whole disk's name ("sda"); name itself for a disk
    DeviceNumber diskNumber;
    std::vector<DeviceNumber> partitions;  // of the whole disk
};

// What the kernel says of the block device number; nothing when it knows no
// such device.
std::optional<BlockDeviceInfo> block_device_info(DeviceNumber number, const SystemFiles& files = {});

// The names of what holds the device (a device-mapper table, a RAID array):
// the entries of its holders folder.
std::vector<std::string> holders_of(DeviceNumber number, const SystemFiles& files = {});

// Where the device is mounted (its first mount point), or "swap" when it is
// swap space; nothing when it is neither.
std::optional<std::string> use_of(DeviceNumber number, const SystemFiles& files = {});

// The block device the root directory lives on (files.root when set);
// nothing when it is no block device (an overlay, a network file system).
std::optional<DeviceNumber> root_device(const SystemFiles& files = {});

// Why an output of the tools may not be written at path: it leads to a block
// device (a disk or a partition: boot blocks go there through the writer,
// which checks what it overwrites), or to a regular file among the device
// nodes (a mistyped disk name would become a file there): one on /dev's file
// system however the path reaches it (a bind mount of /dev elsewhere), or
// on any devtmpfs; for a path that names nothing yet, the folder it would be
// made in decides. The file systems mounted below /dev for files, /dev/shm,
// are not among them.
enum class DiskOutput { none, block_device, file_in_dev };
DiskOutput disk_output(const std::string& path);

// The file behind a loop device, as the kernel names it
// (/sys/block/NAME/loop/backing_file, " (deleted)" dropped); nothing for a
// device that is no loop device or has no file behind it.
std::optional<std::string> loop_backing_file(const std::string& name, const SystemFiles& files = {});

// The loop devices whose backing file is the file of that device and inode
// number, however their path spells it.
std::vector<DeviceNumber> loops_backed_by(dev_t device, ino_t inode, const SystemFiles& files = {});
