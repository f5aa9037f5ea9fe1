// SPDX-License-Identifier: MIT
// Block devices as the kernel's files tell them, read from a made-up copy of
// /sys and /proc: a partition told from its disk, a disk's partitions, what
// holds a device, where it is mounted (mount points with escaped spaces,
// file systems that show their device only as the source) and swap. And the
// outputs the tools never write: block devices, files under /dev.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/tool.h"
#include "util/device.h"

namespace {

namespace fs = std::filesystem;

// sys/devices/.../sdq with partitions sdq1 (65:1) and sdq2 (65:2); sdq (65:0)
// held by dm-3; and sys/dev/block/M:m links to each, as the kernel makes them.
class FakeSystem : public testing::Test {
protected:
    vt::TempDir dir;
    SystemFiles files;

    void SetUp() override
    {
        files.sys = (dir / "sys").string();
        files.mountinfo = (dir / "mountinfo").string();
        files.swaps = (dir / "swaps").string();
        const fs::path disk = dir / "sys/devices/pci/host0/block/sdq";
        device(disk, "65:0", false);
        device(disk / "sdq1", "65:1", true);
        device(disk / "sdq2", "65:2", true);
        fs::create_directories(disk / "holders/dm-3");
        fs::create_directories(disk / "queue");  // a folder that is no partition
        vt::write_text(files.mountinfo,
                       "22 1 0:21 / /proc rw - proc proc rw\n"
                       "36 1 65:1 / /media/my\\040card rw,noatime shared:1 - vfat /dev/sdq1 rw\n");
        vt::write_text(files.swaps, "Filename\tType\tSize\tUsed\tPriority\n");
    }

    void device(const fs::path& folder, const std::string& number, bool partition)
    {
        fs::create_directories(folder / "holders");
        vt::write_text(folder / "dev", number + "\n");
        if (partition) vt::write_text(folder / "partition", "1\n");
        fs::create_directories(dir / "sys/dev/block");
        fs::create_directory_symlink(folder, dir / "sys/dev/block" / number);
    }
};

TEST_F(FakeSystem, PartitionsAreToldFromTheirDisk)
{
    const std::optional<BlockDeviceInfo> disk = block_device_info({65, 0}, files);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->name, "sdq");
    EXPECT_FALSE(disk->partition);
    EXPECT_EQ(disk->disk, "sdq");
    EXPECT_EQ(disk->diskNumber, (DeviceNumber{65, 0}));
    ASSERT_EQ(disk->partitions.size(), 2u);

    const std::optional<BlockDeviceInfo> part = block_device_info({65, 2}, files);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->name, "sdq2");
    EXPECT_TRUE(part->partition);
    EXPECT_EQ(part->disk, "sdq");
    EXPECT_EQ(part->diskNumber, (DeviceNumber{65, 0}));

    EXPECT_FALSE(block_device_info({65, 9}, files));
}

TEST_F(FakeSystem, HoldersMountsAndSwap)
{
    EXPECT_EQ(holders_of({65, 0}, files), std::vector<std::string>{"dm-3"});
    EXPECT_TRUE(holders_of({65, 1}, files).empty());

    EXPECT_EQ(use_of({65, 1}, files), std::optional<std::string>("/media/my card"));
    EXPECT_FALSE(use_of({65, 0}, files));
    EXPECT_FALSE(use_of({65, 2}, files));
}

// A mount whose file system shows another device number (btrfs does) is
// still found by its source; a swap device by its path in /proc/swaps. Both
// need a real block device node: the test's own loop device where there is one.
TEST_F(FakeSystem, MountsAndSwapFoundBySourcePath)
{
    struct stat st {};
    std::string node;
    for (const char* candidate : {"/dev/loop0", "/dev/loop1", "/dev/loop-control"}) {
        if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
            node = candidate;
            break;
        }
    }
    if (node.empty()) GTEST_SKIP() << "no block device node here to name";
    const DeviceNumber number = device_number(st.st_rdev);
    vt::write_text(files.mountinfo, "40 1 0:52 / /srv rw - btrfs " + node + " rw\n");
    EXPECT_EQ(use_of(number, files), std::optional<std::string>("/srv"));
    vt::write_text(files.mountinfo, "");
    vt::write_text(files.swaps, "Filename\tType\tSize\tUsed\tPriority\n" + node + "\tpartition\t8\t0\t-2\n");
    EXPECT_EQ(use_of(number, files), std::optional<std::string>("swap"));
}

// A partition's dev file as the kernel writes it and as it may be found
// instead: a number is read where it is whole, blanks around its parts
// allowed, the newline not needed; anything else is no number, and the
// partition is left out of its disk's list.
TEST_F(FakeSystem, DevFilesAreReadOnlyWhereWhole)
{
    const fs::path dev = dir / "sys/devices/pci/host0/block/sdq/sdq2/dev";
    struct Case {
        const char* text;  // nullptr: no dev file at all
        std::optional<DeviceNumber> read;
    };
    const std::vector<Case> cases = {
        {"65:2\n", DeviceNumber{65, 2}},
        {"65:2", DeviceNumber{65, 2}},
        {" 65 :\t2 more\n", DeviceNumber{65, 2}},
        {"4294967295:0\n", DeviceNumber{4294967295u, 0}},
        {"4294967296:0\n", std::nullopt},
        {"65\n", std::nullopt},
        {"65:\n", std::nullopt},
        {":2\n", std::nullopt},
        {"65-2\n", std::nullopt},
        {"x65:2\n", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        fs::remove(dev);
        if (c.text) vt::write_text(dev, c.text);
        const std::optional<BlockDeviceInfo> disk = block_device_info({65, 0}, files);
        ASSERT_TRUE(disk);
        std::vector<DeviceNumber> expected = {{65, 1}};
        if (c.read) expected.push_back(*c.read);
        // sdq1 is 65:1 throughout; sdq2 whatever its file says.
        std::vector<DeviceNumber> found = disk->partitions;
        const auto sdq1_first = [](DeviceNumber a, DeviceNumber b) { return a == DeviceNumber{65, 1} && !(b == a); };
        std::sort(found.begin(), found.end(), sdq1_first);
        EXPECT_EQ(found, expected);
    }
    // A disk whose own dev file cannot be read is its partitions' disk by
    // the number asked for.
    fs::remove(dir / "sys/devices/pci/host0/block/sdq/dev");
    const std::optional<BlockDeviceInfo> part = block_device_info({65, 1}, files);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->diskNumber, (DeviceNumber{65, 1}));
}

// mountinfo's lines as the kernel writes them, and the ones that are no
// mount: too few fields are stepped over, the first line that names the
// device wins, a last line needs no newline, fields part at tabs as at spaces.
TEST_F(FakeSystem, MountinfoLinesAreTakenApartByTheirFields)
{
    struct Case {
        const char* name;
        std::string mountinfo;
        std::optional<std::string> use;
    };
    // A busy host's mountinfo runs to many KiB before the card's line.
    std::string others;
    for (int k = 0; k < 300; ++k) {
        const std::string n = std::to_string(k);
        others += std::to_string(100 + k) + " 1 0:" + n + " / /run/other" + n + " rw - tmpfs tmpfs rw\n";
    }
    const std::vector<Case> cases = {
        {"short line stepped over", "1 2 65:2 /\n37 1 65:2 / /a rw - vfat x rw\n", "/a"},
        {"first of two", "37 1 65:2 / /a rw - vfat x rw\n38 1 65:2 / /b rw - vfat x rw\n", "/a"},
        {"no newline at the end", "22 1 0:21 / /proc rw - proc proc rw\n37 1 65:2 / /c rw - vfat x rw", "/c"},
        {"tabs", "37\t1\t65:2\t/\t/d\trw\t-\tvfat\tx\trw\n", "/d"},
        {"no separator", "37 1 65:2 / /e\n", "/e"},
        {"another device", "37 1 65:21 / /f rw - vfat x rw\n", std::nullopt},
        {"the number as the root field", "37 1 0:9 65:2 /g rw - vfat x rw\n", std::nullopt},
        {"empty lines", "\n\n\n", std::nullopt},
        {"longer than one read", others + "37 1 65:2 / /h rw - vfat x rw\n", "/h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::write_text(files.mountinfo, c.mountinfo);
        EXPECT_EQ(use_of({65, 2}, files), c.use);
    }
    fs::remove(files.mountinfo);
    fs::remove(files.swaps);
    EXPECT_FALSE(use_of({65, 1}, files)) << "no mountinfo and no swaps: no use";
}

// The backing file of a loop device: its first line, " (deleted)" dropped;
// nothing for an empty first line or no file.
TEST_F(FakeSystem, LoopBackingFileIsItsFirstLine)
{
    const fs::path loop = dir / "sys/block/loop7/loop";
    fs::create_directories(loop);
    struct Case {
        const char* text;  // nullptr: no backing_file
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {"/srv/card.img\n", "/srv/card.img"},
        {"/srv/my card.img", "/srv/my card.img"},
        {"/srv/card.img (deleted)\n", "/srv/card.img"},
        {"/srv/a.img\n/srv/b.img\n", "/srv/a.img"},
        {"\n/srv/card.img\n", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        fs::remove(loop / "backing_file");
        if (c.text) vt::write_text(loop / "backing_file", c.text);
        EXPECT_EQ(loop_backing_file("loop7", files), c.path);
    }
}

TEST(DiskOutput, DisksAndFilesUnderDevAreNoOutputs)
{
    vt::TempDir dir;
    EXPECT_EQ(disk_output((dir / "out.img").string()), DiskOutput::none);
    EXPECT_EQ(disk_output("/dev/vorlink-no-such-disk"), DiskOutput::file_in_dev);
    EXPECT_EQ(disk_output("/dev/disk/by-id/vorlink-no-such-disk"), DiskOutput::file_in_dev);
    // Character devices take what they are given.
    EXPECT_EQ(disk_output("/dev/null"), DiskOutput::none);
    // /dev/stdout leads out of /dev, to whatever standard output is.
    EXPECT_NE(disk_output("/dev/stdout"), DiskOutput::file_in_dev);
}

// /dev/shm is a file system for files, not the device nodes.
TEST(DiskOutput, FilesUnderDevShmAreOutputs)
{
    struct stat shm {};
    struct stat dev {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat("/dev", &dev) != 0 || shm.st_dev == dev.st_dev) {
        GTEST_SKIP() << "no file system of its own at /dev/shm here";
    }
    EXPECT_EQ(disk_output("/dev/shm/vorlink-output.img"), DiskOutput::none);
}

// A block device, by its name or through a link to it.
TEST(DiskOutput, BlockDevicesAreNoOutputs)
{
    struct stat st {};
    std::string node;
    for (const char* candidate : {"/dev/loop0", "/dev/loop1", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
        if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode)) {
            node = candidate;
            break;
        }
    }
    if (node.empty()) GTEST_SKIP() << "no block device node here to name";
    vt::TempDir dir;
    EXPECT_EQ(disk_output(node), DiskOutput::block_device);
    fs::create_symlink(node, dir / "card");
    EXPECT_EQ(disk_output((dir / "card").string()), DiskOutput::block_device);
}

}  // namespace
