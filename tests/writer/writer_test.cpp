// SPDX-License-Identifier: MIT
// The writer's library: a read-back that differs from what was written is
// reported at its sector (a hook changes the card between the write and the
// read-back); a write, sync or flush that fails (hooks in their place) is a
// failure naming the card and the sector; a disk the kernel's files call a
// partition, whose partitions are mounted, swap or held, or that holds the
// root file system, is refused (a loop device, with a made-up /sys and
// mountinfo around its number); the backup file's header as it is written
// and read, field by field at its offsets.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "digest/sha2.h"
#include "support/cards.h"
#include "support/tool.h"
#include "util/le.h"
#include "writer/backup.h"
#include "writer/writer.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;

constexpr std::size_t kSector = 512;

// A backup file as --backup writes it: the header of its version and the
// bytes it keeps.
Bytes backup_file(std::uint64_t sector, const Bytes& kept, std::uint64_t cardBytes, std::uint8_t version = 2)
{
    writer::BackupHeader header{
        .sector = sector, .length = kept.size(), .cardBytes = cardBytes, .digest = {}, .version = version};
    Sha256Context ctx;
    writer::backup_digest_begin(&ctx, header);
    sha256_hash(kept.data(), static_cast<unsigned long>(kept.size()), &ctx);
    sha256_end(header.digest.data(), &ctx);
    const auto bytes = writer::backup_header_bytes(header);
    Bytes file(bytes.begin(), bytes.end());
    file.insert(file.end(), kept.begin(), kept.end());
    return file;
}

class Writer : public testing::Test {
protected:
    vt::TempDir dir;

    void SetUp() override
    {
        vt::write_bytes(dir / "FlashData.bin", vt::pattern(5000, 1));
        vt::write_bytes(dir / "FlashBoot.bin", vt::pattern(9000, 2));
        ASSERT_EQ(vt::run_tool({"idb", "-o", "legacy.idb", "FlashData.bin", "FlashBoot.bin"}, dir.path()).status, 0);
        vt::write_bytes(dir / "card.img", Bytes(4096 * kSector, 0));
    }

    writer::WriteRequest request(std::uint64_t sector = 64) const
    {
        writer::WriteRequest r;
        r.file = (dir / "legacy.idb").string();
        r.card = (dir / "card.img").string();
        r.sector = sector;
        return r;
    }
};

TEST_F(Writer, AReadBackThatDiffersIsReportedAtItsSector)
{
    const writer::WriteRequest r = request();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->refusals.empty());
    writer::WriteHooks hooks;
    hooks.afterWrite = [](int fd) {
        const std::uint8_t changed = 0xA5;
        ASSERT_EQ(::pwrite(fd, &changed, 1, 70 * kSector + 3), 1);
    };
    const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->mismatch, std::optional<std::uint64_t>(70));
    // The card holds what was written, and the byte the hook changed.
    Bytes expected(4096 * kSector, 0);
    const Bytes idb = vt::read_bytes(dir / "legacy.idb");
    std::copy(idb.begin(), idb.end(), expected.begin() + 64 * kSector);
    expected[70 * kSector + 3] = 0xA5;
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), expected);

    // Without the hook: the same write reads back the same.
    Result<writer::Plan> again = writer::plan_write(r);
    ASSERT_TRUE(again);
    const Result<writer::Written> clean = writer::carry_out(*again, r);
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->mismatch);
}

// A positioned write that fails (EIO from the hook in its place) ends the
// write: a failure naming the card and the sector it was at, nothing synced
// or read back, the card as it was.
TEST_F(Writer, AFailedWriteIsAFailureAtItsSector)
{
    const writer::WriteRequest r = request();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->refusals.empty());
    int synced = 0;
    bool readBack = false;
    writer::WriteHooks hooks;
    hooks.write = [](int, const std::uint8_t*, std::size_t, std::uint64_t) {
        errno = EIO;
        return false;
    };
    hooks.sync = [&synced](int) { return ++synced, 0; };
    hooks.afterWrite = [&readBack](int) { readBack = true; };
    const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
    ASSERT_FALSE(written) << "a failed write is no success, nor a mismatch";
    EXPECT_EQ(written.failure().kind, Fail::kOutputWrite);
    EXPECT_EQ(written.failure().subject, r.card);
    EXPECT_EQ(written.failure().err, EIO);
    EXPECT_EQ(written.failure().value, 64);
    EXPECT_EQ(synced, 0);
    EXPECT_FALSE(readBack);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), Bytes(4096 * kSector, 0));
}

// A write that fails past its first piece (of 1 MiB) names the sector that
// piece starts at; the pieces before it are on the card.
TEST_F(Writer, AWriteFailingLaterNamesTheSectorItFailedAt)
{
    const Bytes kept = vt::pattern(2100 * kSector, 4);
    vt::write_bytes(dir / "big.bak", backup_file(100, kept, 4096 * kSector));
    writer::WriteRequest r = request();
    r.restore = true;
    r.file = (dir / "big.bak").string();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->refusals.empty());
    int calls = 0;
    writer::WriteHooks hooks;
    hooks.write = [&calls](int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset) {
        if (++calls == 2) return errno = ENOSPC, false;
        return ::pwrite(fd, data, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    };
    const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.failure().kind, Fail::kOutputWrite);
    EXPECT_EQ(written.failure().err, ENOSPC);
    EXPECT_EQ(written.failure().value, 100 + 2048);
    Bytes expected(4096 * kSector, 0);
    std::copy(kept.begin(), kept.begin() + (1 << 20), expected.begin() + 100 * kSector);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), expected);
}

// A dry run holds the card open read-only; a write read-write.
TEST_F(Writer, ADryRunOpensTheCardReadOnly)
{
    for (const bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "write");
        writer::WriteRequest r = request();
        r.dryRun = dry;
        const Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->refusals.empty());
        ASSERT_GE(plan->cardFd, 0);
        EXPECT_EQ(::fcntl(plan->cardFd, F_GETFL) & O_ACCMODE, dry ? O_RDONLY : O_RDWR);
    }
}

// The sync follows the whole write and comes before the read-back; one that
// fails is a failure at the range's first sector, and nothing is read back.
// The bytes were written all the same: the card holds them.
TEST_F(Writer, TheSyncFollowsTheWriteAndAFailedOneIsAFailure)
{
    const writer::WriteRequest r = request();
    const Bytes idb = vt::read_bytes(dir / "legacy.idb");
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "sync fails" : "sync succeeds");
        vt::write_bytes(dir / "card.img", Bytes(4096 * kSector, 0));
        Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->refusals.empty());
        std::vector<std::string> calls;
        writer::WriteHooks hooks;
        hooks.write = [&calls](int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset) {
            calls.push_back("write");
            return ::pwrite(fd, data, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
        };
        hooks.sync = [&calls, fails](int fd) {
            calls.push_back("sync");
            if (!fails) return ::fsync(fd);
            errno = EIO;
            return -1;
        };
        hooks.flush = [&calls](int) { return calls.push_back("flush"), 0; };
        hooks.afterWrite = [&calls](int) { calls.push_back("read-back"); };
        const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
        const Bytes card = vt::read_bytes(dir / "card.img");
        EXPECT_TRUE(std::equal(idb.begin(), idb.end(), card.begin() + 64 * kSector));
        if (fails) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.failure().kind, Fail::kOutputWrite);
            EXPECT_EQ(written.failure().subject, r.card);
            EXPECT_EQ(written.failure().err, EIO);
            EXPECT_EQ(written.failure().value, 64);
            EXPECT_EQ(calls, (std::vector<std::string>{"write", "sync"}));
        } else {
            ASSERT_TRUE(written);
            EXPECT_FALSE(written->mismatch);
            // An image is not flushed: its pages are the file.
            EXPECT_EQ(calls, (std::vector<std::string>{"write", "sync", "read-back"}));
        }
    }
}

// On a disk the sync is followed by the flush (BLKFLSBUF) before the
// read-back; a flush that fails is a failure at the range's first sector.
TEST_F(Writer, ADiskIsFlushedAndAFailedFlushIsAFailure)
{
    vt::LoopDevice loop(dir.path(), "card.img");
    SKIP_UNLESS_ATTACHED(loop);
    writer::WriteRequest r = request(100);
    r.card = loop.device();
    const Bytes idb = vt::read_bytes(dir / "legacy.idb");
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "flush fails" : "flush succeeds");
        Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->refusals.empty()) << writer::plan_write(r)->refusals.size();
        ASSERT_EQ(plan->kind, writer::CardKind::disk);
        std::vector<std::string> calls;
        writer::WriteHooks hooks;
        hooks.sync = [&calls](int fd) { return calls.push_back("sync"), ::fsync(fd); };
        hooks.flush = [&calls, fails](int fd) {
            calls.push_back("flush");
            if (!fails) return ::ioctl(fd, BLKFLSBUF, 0);
            errno = EIO;
            return -1;
        };
        hooks.afterWrite = [&calls](int) { calls.push_back("read-back"); };
        const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
        if (fails) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.failure().kind, Fail::kOutputWrite);
            EXPECT_EQ(written.failure().subject, loop.device());
            EXPECT_EQ(written.failure().err, EIO);
            EXPECT_EQ(written.failure().value, 100);
            EXPECT_EQ(calls, (std::vector<std::string>{"sync", "flush"}));
        } else {
            ASSERT_TRUE(written);
            EXPECT_FALSE(written->mismatch);
            EXPECT_EQ(calls, (std::vector<std::string>{"sync", "flush", "read-back"}));
        }
    }
    const Bytes card = vt::read_bytes(dir / "card.img");
    EXPECT_TRUE(std::equal(idb.begin(), idb.end(), card.begin() + 100 * kSector));
}

// Every field of the backup's header at its own offset, little-endian, after
// the magic of its version: a format backups users keep, so two fields
// trading places, or a version written with the other's magic, must fail here.
TEST_F(Writer, BackupHeaderFieldsSitAtFixedOffsets)
{
    for (const std::uint8_t version : {std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(int{version});
        writer::BackupHeader header{.sector = 0x0102030405060708,
                                    .length = 0x1112131415161718,
                                    .cardBytes = 0x2122232425262728,
                                    .digest = {},
                                    .version = version};
        for (std::size_t i = 0; i < header.digest.size(); ++i) header.digest[i] = static_cast<std::uint8_t>(0x80 + i);
        Bytes expected(512, 0);
        const char* const magic = version == 1 ? "VLNKOLD1" : "VLNKOLD2";
        std::copy(magic, magic + 8, expected.begin());
        for (std::size_t i = 0; i < 8; ++i) {
            expected[8 + i] = static_cast<std::uint8_t>(0x08 - i);
            expected[16 + i] = static_cast<std::uint8_t>(0x18 - i);
            expected[24 + i] = static_cast<std::uint8_t>(0x28 - i);
        }
        for (std::size_t i = 0; i < 32; ++i) expected[32 + i] = static_cast<std::uint8_t>(0x80 + i);
        const auto bytes = writer::backup_header_bytes(header);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);

        // Read from bytes laid out by hand, with a length that is the file's.
        Bytes file = expected;
        const std::uint64_t length = 1024;
        for (std::size_t i = 0; i < 8; ++i) file[16 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        file.resize(512 + length, 0x33);
        vt::write_bytes(dir / "laid.bak", file);
        InputFile in;
        ASSERT_EQ(in.open((dir / "laid.bak").string()), 0);
        const std::optional<writer::BackupHeader> read = writer::read_backup_header(in);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->sector, 0x0102030405060708u);
        EXPECT_EQ(read->length, length);
        EXPECT_EQ(read->cardBytes, 0x2122232425262728u);
        EXPECT_EQ(read->digest, header.digest);
        EXPECT_EQ(read->version, version);
    }
}

TEST_F(Writer, BackupHeaderRoundTrip)
{
    writer::BackupHeader header{.sector = 64, .length = 18432, .cardBytes = 1u << 26, .digest = {}};
    header.digest[0] = 0x11;
    header.digest[31] = 0x99;
    Bytes file(writer::kBackupHeaderSize + header.length, 0);
    const auto bytes = writer::backup_header_bytes(header);
    std::copy(bytes.begin(), bytes.end(), file.begin());
    vt::write_bytes(dir / "old.bak", file);
    InputFile in;
    ASSERT_EQ(in.open((dir / "old.bak").string()), 0);
    const std::optional<writer::BackupHeader> read = writer::read_backup_header(in);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sector, 64u);
    EXPECT_EQ(read->length, 18432u);
    EXPECT_EQ(read->cardBytes, 1u << 26);
    EXPECT_EQ(read->digest, header.digest);

    // A length that is not the file's, or another magic: no backup.
    file.pop_back();
    vt::write_bytes(dir / "short.bak", file);
    InputFile cut;
    ASSERT_EQ(cut.open((dir / "short.bak").string()), 0);
    EXPECT_FALSE(writer::read_backup_header(cut));
}

// A backup whose digest holds but that keeps nothing, or names a sector no
// card has, is refused before the card is opened.
TEST_F(Writer, EmptyAndOutlandishBackupsAreRefused)
{
    struct Case {
        std::uint64_t sector;
        std::uint64_t length;
    };
    for (const Case c : {Case{64, 0}, Case{~std::uint64_t{0} - 3, 512}}) {
        SCOPED_TRACE(c.sector);
        const Bytes kept(c.length, 0x5A);
        writer::BackupHeader header{.sector = c.sector, .length = c.length, .cardBytes = 4096 * kSector, .digest = {}};
        sha256(header.digest.data(), kept.data(), static_cast<unsigned long>(kept.size()));
        Bytes file(writer::kBackupHeaderSize, 0);
        const auto bytes = writer::backup_header_bytes(header);
        std::copy(bytes.begin(), bytes.end(), file.begin());
        file.insert(file.end(), kept.begin(), kept.end());
        vt::write_bytes(dir / "odd.bak", file);
        writer::WriteRequest r = request();
        r.restore = true;
        r.file = (dir / "odd.bak").string();
        const Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->refusals.size(), 1u);
        EXPECT_EQ(plan->refusals[0].kind, writer::RefusalKind::backup_unsound);
        EXPECT_LT(plan->cardFd, 0);
    }
}

// A loop device seen through a made-up /sys: as a partition of another disk,
// or held by a device-mapper table. The device is attached read-write for
// the test and always detached.
TEST_F(Writer, PartitionsAndHeldDisksAreRefused)
{
    vt::LoopDevice loop(dir.path(), "card.img");
    SKIP_UNLESS_ATTACHED(loop);
    const std::string& device = loop.device();
    struct stat st {};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    const std::string number = device_text(device_number(st.st_rdev));

    SystemFiles files;
    files.sys = (dir / "sys").string();
    files.mountinfo = (dir / "mountinfo").string();
    files.swaps = (dir / "swaps").string();
    vt::write_text(files.mountinfo, "");
    vt::write_text(files.swaps, "Filename\tType\tSize\tUsed\tPriority\n");
    const fs::path disk = dir / "sys/devices/virtual/block/mmcblk9";
    const fs::path part = disk / "mmcblk9p1";
    fs::create_directories(part / "holders");
    vt::write_text(disk / "dev", "179:0\n");
    vt::write_text(part / "dev", number + "\n");
    vt::write_text(part / "partition", "1\n");
    fs::create_directories(dir / "sys/dev/block");
    fs::create_directory_symlink(part, dir / "sys/dev/block" / number);

    writer::WriteRequest r = request();
    r.card = device;
    Result<writer::Plan> plan = writer::plan_write(r, files);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->refusals.size(), 1u);
    EXPECT_EQ(plan->refusals[0].kind, writer::RefusalKind::card_partition);
    EXPECT_EQ(plan->refusals[0].other, "/dev/mmcblk9");
    EXPECT_LT(plan->cardFd, 0) << "a refused disk is never opened";

    // The same number as a whole disk that a device-mapper table holds.
    fs::remove(dir / "sys/dev/block" / number);
    const fs::path whole = dir / "sys/devices/virtual/block/loopx";
    fs::create_directories(whole / "holders/dm-4");
    vt::write_text(whole / "dev", number + "\n");
    fs::create_directory_symlink(whole, dir / "sys/dev/block" / number);
    Result<writer::Plan> held = writer::plan_write(r, files);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->refusals.size(), 1u);
    EXPECT_EQ(held->refusals[0].kind, writer::RefusalKind::card_held);
    EXPECT_EQ(held->refusals[0].other, "dm-4");
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), Bytes(4096 * kSector, 0));
}

// A loop device's number dressed up in a made-up /sys as the disk "loopx"
// with partitions 259:77 ("loopxp1") and 259:78 ("loopxp2"), and a made-up
// mountinfo and swaps: each use of the disk or a partition, and the root
// file system on it, refused with the device it is about; the same disk with
// none of them goes ahead. The device is attached for the test and always
// detached; nothing is written to it.
TEST_F(Writer, DisksInUseOrHoldingTheRootAreRefused)
{
    vt::LoopDevice loop(dir.path(), "card.img");
    SKIP_UNLESS_ATTACHED(loop);
    struct stat st {};
    ASSERT_EQ(::stat(loop.device().c_str(), &st), 0);
    const DeviceNumber number = device_number(st.st_rdev);
    // A node of partition 1 for swaps, which names devices by path.
    const fs::path node = dir / "loopxp1";
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(259, 77)), 0) << std::strerror(errno);

    struct Case {
        const char* name;
        std::string mountinfo;
        std::string swaps;                // lines after the header
        const char* heldBy;               // a holder of partition 1, or none
        std::optional<DeviceNumber> root;
        std::optional<writer::RefusalKind> kind;  // none: the plan goes ahead
        std::string subject;
        std::string other;
    };
    const std::string card = loop.device();
    const std::string elsewhere = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const std::vector<Case> cases = {
        {"NothingUsesIt", elsewhere, "", nullptr, DeviceNumber{8, 1}, std::nullopt, "", ""},
        {"DiskMounted", elsewhere + "36 22 " + device_text(number) + " / /mnt/card rw - vfat /dev/loopx rw\n", "",
         nullptr, DeviceNumber{8, 1}, writer::RefusalKind::card_in_use, "/dev/loopx", "/mnt/card"},
        {"PartitionMounted", elsewhere + "36 22 259:77 / /media/my\\040card rw shared:1 - vfat /dev/loopxp1 rw\n", "",
         nullptr, DeviceNumber{8, 1}, writer::RefusalKind::card_in_use, "/dev/loopxp1", "/media/my card"},
        {"SecondPartitionMounted", elsewhere + "37 22 259:78 / /boot rw - ext4 /dev/loopxp2 rw\n", "", nullptr,
         DeviceNumber{8, 1}, writer::RefusalKind::card_in_use, "/dev/loopxp2", "/boot"},
        {"PartitionIsSwap", elsewhere, node.string() + "\tpartition\t1024\t0\t-2\n", nullptr, DeviceNumber{8, 1},
         writer::RefusalKind::card_in_use, "/dev/loopxp1", "swap"},
        {"PartitionHeld", elsewhere, "", "dm-2", DeviceNumber{8, 1}, writer::RefusalKind::card_held, "/dev/loopxp1",
         "dm-2"},
        {"RootOnAPartition", elsewhere, "", nullptr, DeviceNumber{259, 78}, writer::RefusalKind::card_root, card,
         "loopx"},
        {"RootOnTheDisk", elsewhere, "", nullptr, number, writer::RefusalKind::card_root, card, "loopx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "sys");
        const fs::path disk = dir / "sys/devices/virtual/block/loopx";
        fs::create_directories(disk / "holders");
        vt::write_text(disk / "dev", device_text(number) + "\n");
        fs::create_directories(dir / "sys/dev/block");
        fs::create_directory_symlink(disk, dir / "sys/dev/block" / device_text(number));
        for (const auto& [part, dev] : {std::pair{"1", "259:77"}, std::pair{"2", "259:78"}}) {
            const fs::path folder = disk / ("loopxp" + std::string(part));
            fs::create_directories(folder / "holders");
            vt::write_text(folder / "dev", std::string(dev) + "\n");
            vt::write_text(folder / "partition", std::string(part) + "\n");
            fs::create_directory_symlink(folder, dir / "sys/dev/block" / dev);
        }
        if (c.heldBy != nullptr) fs::create_directories(disk / "loopxp1/holders" / c.heldBy);
        SystemFiles files;
        files.sys = (dir / "sys").string();
        files.mountinfo = (dir / "mountinfo").string();
        files.swaps = (dir / "swaps").string();
        files.root = c.root;
        vt::write_text(files.mountinfo, c.mountinfo);
        vt::write_text(files.swaps, "Filename\tType\tSize\tUsed\tPriority\n" + c.swaps);

        writer::WriteRequest r = request();
        r.card = card;
        r.dryRun = true;
        const Result<writer::Plan> plan = writer::plan_write(r, files);
        ASSERT_TRUE(plan);
        if (!c.kind) {
            EXPECT_TRUE(plan->refusals.empty());
            EXPECT_GE(plan->cardFd, 0);
            EXPECT_TRUE(plan->placed);
            continue;
        }
        ASSERT_EQ(plan->refusals.size(), 1u);
        EXPECT_EQ(plan->refusals[0].kind, *c.kind);
        EXPECT_EQ(plan->refusals[0].subject, c.subject);
        EXPECT_EQ(plan->refusals[0].other, c.other);
        EXPECT_LT(plan->cardFd, 0) << "a refused disk is never opened";
    }
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), Bytes(4096 * kSector, 0));
}

}  // namespace
