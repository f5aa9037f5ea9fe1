// SPDX-License-Identifier: MIT
// The writer's library: a read-back that differs from what was written is
// reported at its sector (a hook changes the card between the write and the
// read-back); a write, sync or flush that fails (hooks in their place) is a
// failure naming the card and the sector; a disk the kernel's files call a
// partition, whose partitions are mounted, swap or held, or that holds the
// root file system, is refused (a loop device, with a made-up /sys and
// mountinfo around its number); the backup file's header as it is written
// and read, field by field at its offsets, its digest over the header, and
// where --backup may go; an image behind a loop device in use (a made-up
// /sys); stop signals and an image resized during the write (hooks between
// the pieces).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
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
// A raw file of more than two pieces (1 MiB each): a byte changed on the
// card after the write, in any piece, is named at its sector.
TEST_F(Writer, AReadBackThatDiffersInALaterPieceIsNamedAtItsSector)
{
    constexpr std::uint64_t kAt = 8;
    const Bytes file = vt::pattern(2 * 1024 * 1024 + 1000, 7);
    vt::write_bytes(dir / "raw.bin", file);
    for (const std::uint64_t changedByte : {std::uint64_t{0}, std::uint64_t{1024 * 1024 - 1}, std::uint64_t{1024 * 1024},
                                            std::uint64_t{1536 * 1024 + 700}, std::uint64_t{file.size() - 1}}) {
        SCOPED_TRACE(changedByte);
        vt::write_bytes(dir / "card.img", Bytes(8192 * kSector, 0));
        writer::WriteRequest r = request(kAt);
        r.file = (dir / "raw.bin").string();
        r.raw = true;
        Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->refusals.empty());
        writer::WriteHooks hooks;
        hooks.afterWrite = [&](int fd) {
            const std::uint8_t changed = static_cast<std::uint8_t>(file[changedByte] ^ 0x40);
            ASSERT_EQ(::pwrite(fd, &changed, 1, static_cast<off_t>(kAt * kSector + changedByte)), 1);
        };
        const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->mismatch, std::optional<std::uint64_t>(kAt + changedByte / kSector));
    }
}

// What the range holds before the write, for a file of more than one
// piece: the same bytes only when every byte is; zeros; other data when a
// byte differs at its first sector, its last or in a later piece.
TEST_F(Writer, WhatARangeHoldsIsJudgedOnEveryByte)
{
    constexpr std::uint64_t kAt = 8;
    const Bytes file = vt::pattern(1024 * 1024 + 5000, 9);
    vt::write_bytes(dir / "raw.bin", file);
    struct Case {
        const char* name;
        std::optional<std::size_t> changed;  // the byte of the file that differs on the card; none: all zeros
        bool copy;                           // the card holds the file's bytes (but changed)
        writer::Replaced expected;
    };
    const std::size_t last = file.size() - 1;
    for (const Case& c : {Case{"zeros", std::nullopt, false, writer::Replaced::zeros},
                          Case{"same", std::nullopt, true, writer::Replaced::same},
                          Case{"first byte", 0, true, writer::Replaced::data},
                          Case{"in the first sectors", 4095, true, writer::Replaced::data},
                          Case{"later in the first piece", 300000, true, writer::Replaced::data},
                          Case{"second piece", 1024 * 1024 + 17, true, writer::Replaced::data},
                          Case{"last byte", last, true, writer::Replaced::data}}) {
        SCOPED_TRACE(c.name);
        Bytes card(8192 * kSector, 0);
        if (c.copy) std::copy(file.begin(), file.end(), card.begin() + kAt * kSector);
        if (c.changed) card[kAt * kSector + *c.changed] ^= 0x01;
        vt::write_bytes(dir / "card.img", card);
        writer::WriteRequest r = request(kAt);
        r.file = (dir / "raw.bin").string();
        r.raw = true;
        r.dryRun = true;
        Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->writes.size(), 1u);
        EXPECT_EQ(plan->writes[0].replaced, std::optional<writer::Replaced>(c.expected));
    }
}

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

namespace {

// The made-up /sys, mountinfo and swaps of the tests below, in dir.
SystemFiles fake_system(const fs::path& dir)
{
    SystemFiles files;
    files.sys = (dir / "sys").string();
    files.mountinfo = (dir / "mountinfo").string();
    files.swaps = (dir / "swaps").string();
    files.root = DeviceNumber{8, 1};
    fs::create_directories(dir / "sys/dev/block");
    fs::create_directories(dir / "sys/block");
    vt::write_text(files.mountinfo, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    vt::write_text(files.swaps, "Filename\tType\tSize\tUsed\tPriority\n");
    return files;
}

// A loop device "loop7" (7:7) with the partition "loop7p1" (259:90) in a
// made-up /sys, backed by the file backing names (written as given).
void fake_loop(const fs::path& dir, const std::string& backing)
{
    const fs::path loop = dir / "sys/devices/virtual/block/loop7";
    const fs::path part = loop / "loop7p1";
    fs::create_directories(loop / "holders");
    fs::create_directories(loop / "loop");
    fs::create_directories(part / "holders");
    vt::write_text(loop / "dev", "7:7\n");
    vt::write_text(loop / "loop/backing_file", backing + "\n");
    vt::write_text(part / "dev", "259:90\n");
    vt::write_text(part / "partition", "1\n");
    fs::create_directory_symlink(loop, dir / "sys/block/loop7");
    fs::create_directory_symlink(loop, dir / "sys/dev/block/7:7");
    fs::create_directory_symlink(part, dir / "sys/dev/block/259:90");
}

}  // namespace

// A card image behind a loop device (the kernel's backing file names it by
// another path: through a link, with " (deleted)" as the kernel adds for a
// file renamed since) is refused as the device would be while the device or
// its partition is mounted, swap or held; the same image behind an unused
// device, or a file that only has its name, goes ahead.
TEST_F(Writer, AnImageBehindAUsedLoopDeviceIsRefused)
{
    fs::create_directory_symlink(dir.path(), dir / "alias");
    const std::string spelt = (dir / "alias/card.img").string();
    const fs::path node = dir / "loop7p1";
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(259, 90)), 0) << std::strerror(errno);
    struct Case {
        const char* name;
        std::string backing;
        std::string mountinfo;  // lines after the root's
        std::string swaps;
        const char* holder;     // of the loop device
        std::optional<writer::RefusalKind> kind;
        std::string subject;
        std::string other;
    };
    const std::vector<Case> cases = {
        {"Unused", spelt, "", "", nullptr, std::nullopt, "", ""},
        {"Mounted", spelt, "40 22 7:7 / /mnt/img rw - ext4 /dev/loop7 rw\n", "", nullptr,
         writer::RefusalKind::image_in_use, "/dev/loop7", "/mnt/img"},
        {"PartitionMounted", spelt, "41 22 259:90 / /mnt/p1 rw - vfat /dev/loop7p1 rw\n", "", nullptr,
         writer::RefusalKind::image_in_use, "/dev/loop7p1", "/mnt/p1"},
        {"PartitionIsSwap", spelt, "", node.string() + "\tpartition\t1024\t0\t-2\n", nullptr,
         writer::RefusalKind::image_in_use, "/dev/loop7p1", "swap"},
        {"Held", spelt, "", "", "dm-3", writer::RefusalKind::image_held, "/dev/loop7", "dm-3"},
        {"HeldRenamedSince", spelt + " (deleted)", "", "", "dm-3", writer::RefusalKind::image_held, "/dev/loop7",
         "dm-3"},
        {"AnotherFileMounted", (dir / "legacy.idb").string(), "40 22 7:7 / /mnt/img rw - ext4 /dev/loop7 rw\n", "",
         nullptr, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "sys");
        SystemFiles files = fake_system(dir.path());
        fake_loop(dir.path(), c.backing);
        vt::write_text(files.mountinfo, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + c.mountinfo);
        vt::write_text(files.swaps, "Filename\tType\tSize\tUsed\tPriority\n" + c.swaps);
        if (c.holder != nullptr) fs::create_directories(dir / "sys/devices/virtual/block/loop7/holders" / c.holder);
        const Result<writer::Plan> plan = writer::plan_write(request(), files);
        ASSERT_TRUE(plan);
        if (!c.kind) {
            EXPECT_TRUE(plan->refusals.empty());
            EXPECT_GE(plan->cardFd, 0);
            continue;
        }
        ASSERT_EQ(plan->refusals.size(), 1u);
        EXPECT_EQ(plan->refusals[0].kind, *c.kind);
        EXPECT_EQ(plan->refusals[0].subject, c.subject);
        EXPECT_EQ(plan->refusals[0].other, c.other);
        EXPECT_LT(plan->cardFd, 0) << "a refused image is never opened";
    }
}

// Where --backup may not go, each refused in the plan with nothing opened
// for writing: a file there (a backup of an earlier run above all), the
// card, FILE, a FIFO, a character device, a link leading nowhere; and, on a
// loop device that is the card, the file behind it.
TEST_F(Writer, BackupsGoWhereNothingIs)
{
    SystemFiles files = fake_system(dir.path());
    vt::write_bytes(dir / "orig.bak", vt::pattern(700, 3));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("nowhere", dir / "dangling");

    struct Case {
        const char* name;
        std::string backup;
        writer::RefusalKind kind;
    };
    const std::vector<Case> cases = {
        {"Exists", (dir / "orig.bak").string(), writer::RefusalKind::backup_exists},
        {"IsTheCard", (dir / "card.img").string(), writer::RefusalKind::backup_is_card},
        {"IsTheFile", (dir / "legacy.idb").string(), writer::RefusalKind::backup_is_card},
        {"Fifo", (dir / "fifo").string(), writer::RefusalKind::backup_not_file},
        {"CharacterDevice", "/dev/null", writer::RefusalKind::backup_not_file},
        {"DanglingLink", (dir / "dangling").string(), writer::RefusalKind::backup_exists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer::WriteRequest r = request();
        r.backup = c.backup;
        Result<writer::Plan> plan = writer::plan_write(r, files);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->refusals.size(), 1u);
        EXPECT_EQ(plan->refusals[0].kind, c.kind);
        EXPECT_EQ(plan->refusals[0].subject, c.backup);
        // carry_out of a refused plan writes nothing, the backup least.
        ASSERT_TRUE(writer::carry_out(*plan, r));
    }
    EXPECT_EQ(vt::read_bytes(dir / "orig.bak"), vt::pattern(700, 3));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), Bytes(4096 * kSector, 0));

    // The card a loop device whose file is card.img: that file, by another
    // name, is the card.
    vt::LoopDevice loop(dir.path(), "card.img");
    SKIP_UNLESS_ATTACHED(loop);
    fs::create_symlink("card.img", dir / "other-name.img");
    writer::WriteRequest r = request();
    r.card = loop.device();
    r.backup = (dir / "other-name.img").string();
    const Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->refusals.size(), 1u);
    EXPECT_EQ(plan->refusals[0].kind, writer::RefusalKind::backup_is_card);
}

// The backup is in place under its name, whole and sound, before the first
// byte of the card is written: the write hook finds it so and changes
// nothing of it.
TEST_F(Writer, TheBackupIsInPlaceBeforeTheCardIsWritten)
{
    Bytes card(4096 * kSector, 0);
    const Bytes old = vt::pattern(36 * kSector, 6);
    std::copy(old.begin(), old.end(), card.begin() + 64 * kSector);
    vt::write_bytes(dir / "card.img", card);
    writer::WriteRequest r = request();
    r.backup = (dir / "old.bak").string();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->refusals.empty());
    std::optional<Bytes> seen;
    writer::WriteHooks hooks;
    hooks.write = [&](int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset) {
        if (!seen) seen = fs::exists(dir / "old.bak") ? vt::read_bytes(dir / "old.bak") : Bytes{};
        return ::pwrite(fd, data, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    };
    ASSERT_TRUE(writer::carry_out(*plan, r, hooks));
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, backup_file(64, old, 4096 * kSector));
    EXPECT_EQ(vt::read_bytes(dir / "old.bak"), *seen);
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".part") << "a temporary file left: " << entry.path();
    }
}

// A backup's header is under its digest: one whose sector, length (with
// the bytes to match) or card size was changed is refused by --restore, as
// one whose bytes changed is. A backup of format 1, whose digest covers
// the bytes alone, still restores.
TEST_F(Writer, AChangedBackupHeaderIsRefused)
{
    const Bytes kept = vt::pattern(12 * kSector, 8);
    const Bytes sound = backup_file(64, kept, 4096 * kSector);
    const auto with_u64 = [&](std::size_t offset, std::uint64_t value) {
        Bytes file = sound;
        put_le64(file.data() + offset, value);
        return file;
    };
    Bytes shorter = with_u64(writer::kBackupLengthOffset, kept.size() - kSector);
    shorter.resize(shorter.size() - kSector);
    Bytes byteChanged = sound;
    byteChanged[kSector + 100] ^= 0x40;
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"SectorChanged", with_u64(writer::kBackupSectorOffset, 80)},
        {"LengthChanged", shorter},
        {"CardSizeChanged", with_u64(writer::kBackupCardBytesOffset, 4095 * kSector)},
        {"AByteChanged", byteChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::write_bytes(dir / "changed.bak", c.file);
        writer::WriteRequest r = request();
        r.restore = true;
        r.file = (dir / "changed.bak").string();
        const Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->refusals.size(), 1u);
        EXPECT_EQ(plan->refusals[0].kind, writer::RefusalKind::backup_unsound);
    }

    for (const std::uint8_t version : {std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(int{version});
        vt::write_bytes(dir / "card.img", Bytes(4096 * kSector, 0));
        vt::write_bytes(dir / "sound.bak", backup_file(64, kept, 4096 * kSector, version));
        writer::WriteRequest r = request();
        r.restore = true;
        r.file = (dir / "sound.bak").string();
        Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->refusals.empty());
        const Result<writer::Written> written = writer::carry_out(*plan, r);
        ASSERT_TRUE(written);
        EXPECT_FALSE(written->mismatch);
        Bytes expected(4096 * kSector, 0);
        std::copy(kept.begin(), kept.end(), expected.begin() + 64 * kSector);
        EXPECT_EQ(vt::read_bytes(dir / "card.img"), expected);
    }
}

// A restore of two pieces (2100 sectors at 100), the hook before the second
// piece standing in for what happens meanwhile.
class WriterInterrupted : public Writer {
protected:
    const Bytes kept = vt::pattern(2100 * kSector, 4);

    writer::WriteRequest restore()
    {
        vt::write_bytes(dir / "big.bak", backup_file(100, kept, 4096 * kSector));
        writer::WriteRequest r = request();
        r.restore = true;
        r.file = (dir / "big.bak").string();
        return r;
    }

    Bytes restored() const
    {
        Bytes expected(4096 * kSector, 0);
        std::copy(kept.begin(), kept.end(), expected.begin() + 100 * kSector);
        return expected;
    }
};

// SIGINT, SIGTERM or SIGHUP raised between the pieces is held: the range is
// written whole and read back, the signal is told, and the run is still
// there to say so; the signals are let through again after.
TEST_F(WriterInterrupted, AStopSignalWaitsForTheRange)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        vt::write_bytes(dir / "card.img", Bytes(4096 * kSector, 0));
        const writer::WriteRequest r = restore();
        Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->refusals.empty());
        std::vector<std::uint64_t> pieces;
        bool readBack = false;
        writer::WriteHooks hooks;
        hooks.beforePiece = [&](int, std::uint64_t done) {
            pieces.push_back(done);
            if (done != 0) ::raise(sig);
        };
        hooks.afterWrite = [&](int) { readBack = true; };
        const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->signal, sig);
        EXPECT_FALSE(written->mismatch);
        EXPECT_FALSE(written->resized);
        EXPECT_TRUE(readBack);
        EXPECT_EQ(pieces, (std::vector<std::uint64_t>{0, 1u << 20}));
        EXPECT_EQ(vt::read_bytes(dir / "card.img"), restored());
        sigset_t blocked;
        ASSERT_EQ(::sigprocmask(SIG_BLOCK, nullptr, &blocked), 0);
        EXPECT_EQ(::sigismember(&blocked, sig), 0) << "the signal is let through again";
    }

    // None raised: none told.
    vt::write_bytes(dir / "card.img", Bytes(4096 * kSector, 0));
    const writer::WriteRequest r = restore();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    const Result<writer::Written> written = writer::carry_out(*plan, r);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->signal, 0);
}

// An image another program cuts or grows during the write: the pass stops at
// the next piece, or the check after it tells; a cut image is never grown
// again, and the result says the size it found and how much was written.
TEST_F(WriterInterrupted, AnImageResizedDuringTheWriteIsAFailure)
{
    struct Case {
        const char* name;
        bool beforeSecondPiece;  // else once the pass is done
        std::uint64_t size;
        std::uint64_t writtenBytes;
    };
    for (const Case c : {Case{"CutBeforeThePiece", true, 1u << 20, 1u << 20},
                         Case{"GrownBeforeThePiece", true, 8192 * kSector, 1u << 20},
                         Case{"CutAfterThePass", false, 1u << 20, 2100 * kSector}}) {
        SCOPED_TRACE(c.name);
        vt::write_bytes(dir / "card.img", Bytes(4096 * kSector, 0));
        const writer::WriteRequest r = restore();
        Result<writer::Plan> plan = writer::plan_write(r);
        ASSERT_TRUE(plan);
        ASSERT_TRUE(plan->refusals.empty());
        writer::WriteHooks hooks;
        const auto cut = [&](int fd) { ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0); };
        if (c.beforeSecondPiece) {
            hooks.beforePiece = [&](int fd, std::uint64_t done) {
                if (done != 0) cut(fd);
            };
        } else {
            hooks.afterWrite = cut;
        }
        const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->resized, std::optional<std::uint64_t>(c.size));
        EXPECT_EQ(written->writtenBytes, c.writtenBytes);
        EXPECT_EQ(fs::file_size(dir / "card.img"), c.size) << "the image is left at the size it was made";
        if (c.beforeSecondPiece && c.size > 100 * kSector + (1u << 20)) {
            const Bytes now = vt::read_bytes(dir / "card.img");
            EXPECT_EQ(now[100 * kSector + (1u << 20)], 0) << "nothing written after the check";
        }
    }
}

// A file that comes to --backup's name between the plan and the write (the
// plan found none) is not replaced either: the backup fails, the card is
// not touched.
TEST_F(Writer, ABackupNameTakenAfterThePlanIsNotReplaced)
{
    writer::WriteRequest r = request();
    r.backup = (dir / "old.bak").string();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->refusals.empty());
    vt::write_bytes(dir / "old.bak", vt::pattern(300, 9));
    const Result<writer::Written> written = writer::carry_out(*plan, r);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.failure().kind, Fail::kOutputWrite);
    EXPECT_EQ(written.failure().subject, r.backup);
    EXPECT_EQ(written.failure().err, EEXIST);
    EXPECT_EQ(vt::read_bytes(dir / "old.bak"), vt::pattern(300, 9));
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), Bytes(4096 * kSector, 0));
}

namespace {

// Several writes of one request: the legacy idblock at 64 and 1024 and a raw
// file at 2000 (FlashBoot.bin, 9000 bytes: sectors 2000..2017).
class WriterSeveral : public Writer {
protected:
    writer::WriteRequest three() const
    {
        writer::WriteRequest r = request();
        const std::string idb = (dir / "legacy.idb").string();
        r.items = {{64, idb, false}, {1024, idb, false}, {2000, (dir / "FlashBoot.bin").string(), true}};
        return r;
    }
};

// Planned together: each range placed, in the order given, the raw file's
// content unchecked; then written one at a time, each read back before the
// next starts.
TEST_F(WriterSeveral, AreWrittenOneAfterAnotherInTheirOrder)
{
    const writer::WriteRequest r = three();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->refusals.empty());
    ASSERT_EQ(plan->writes.size(), 3u);
    EXPECT_EQ(plan->writes[0].first, 64u);
    EXPECT_EQ(plan->writes[0].last, 99u);
    EXPECT_EQ(plan->writes[0].fileType, inspect::FileType::legacy_idblock);
    EXPECT_EQ(plan->writes[1].first, 1024u);
    EXPECT_EQ(plan->writes[2].first, 2000u);
    EXPECT_EQ(plan->writes[2].last, 2017u);
    EXPECT_TRUE(plan->writes[2].raw);
    EXPECT_EQ(plan->writes[2].fileType, inspect::FileType::unknown);
    std::vector<std::string> calls;
    writer::WriteHooks hooks;
    hooks.write = [&calls](int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset) {
        calls.push_back("write " + std::to_string(offset / kSector));
        return ::pwrite(fd, data, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    };
    hooks.sync = [&calls](int fd) { return calls.push_back("sync"), ::fsync(fd); };
    hooks.afterWrite = [&calls](int) { calls.push_back("read back"); };
    const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->mismatch);
    EXPECT_EQ(calls, (std::vector<std::string>{"write 64", "sync", "read back", "write 1024", "sync", "read back",
                                               "write 2000", "sync", "read back"}));
    for (const writer::PlannedWrite& w : plan->writes) EXPECT_EQ(w.state, writer::WriteState::done);
    Bytes expected(4096 * kSector, 0);
    const Bytes idb = vt::read_bytes(dir / "legacy.idb");
    const Bytes raw = vt::read_bytes(dir / "FlashBoot.bin");
    std::copy(idb.begin(), idb.end(), expected.begin() + 64 * kSector);
    std::copy(idb.begin(), idb.end(), expected.begin() + 1024 * kSector);
    std::copy(raw.begin(), raw.end(), expected.begin() + 2000 * kSector);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), expected);
}

// The second write fails: the first is on the card and read back, the
// second failed at its first sector, the third never started and its range
// is as it was.
TEST_F(WriterSeveral, AFailedWriteStopsTheRun)
{
    const writer::WriteRequest r = three();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->refusals.empty());
    int readBacks = 0;
    writer::WriteHooks hooks;
    hooks.write = [](int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset) {
        if (offset == 1024 * kSector) return errno = EIO, false;
        return ::pwrite(fd, data, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    };
    hooks.afterWrite = [&readBacks](int) { ++readBacks; };
    const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.failure().part, static_cast<int>(writer::WriteStage::write));
    EXPECT_EQ(written.failure().value, 1024);
    EXPECT_EQ(readBacks, 1);
    EXPECT_EQ(plan->writes[0].state, writer::WriteState::done);
    EXPECT_EQ(plan->writes[1].state, writer::WriteState::failed);
    EXPECT_EQ(plan->writes[2].state, writer::WriteState::not_started);
    Bytes expected(4096 * kSector, 0);
    const Bytes idb = vt::read_bytes(dir / "legacy.idb");
    std::copy(idb.begin(), idb.end(), expected.begin() + 64 * kSector);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), expected);

    // A read-back of the first that differs stops the run there too.
    vt::write_bytes(dir / "card.img", Bytes(4096 * kSector, 0));
    Result<writer::Plan> again = writer::plan_write(r);
    ASSERT_TRUE(again);
    writer::WriteHooks changing;
    changing.afterWrite = [](int fd) {
        const std::uint8_t changed = 0xA5;
        ASSERT_EQ(::pwrite(fd, &changed, 1, 70 * kSector), 1);
    };
    const Result<writer::Written> differs = writer::carry_out(*again, r, changing);
    ASSERT_TRUE(differs);
    EXPECT_EQ(differs->mismatch, std::optional<std::uint64_t>(70));
    EXPECT_EQ(again->writes[0].state, writer::WriteState::failed);
    EXPECT_EQ(again->writes[1].state, writer::WriteState::not_started);
    const Bytes after = vt::read_bytes(dir / "card.img");
    EXPECT_TRUE(std::all_of(after.begin() + 1024 * kSector, after.end(), [](std::uint8_t b) { return b == 0; }));
}

// A stop signal during the first write is held to the last range read back:
// the plan is carried out whole, then the signal told.
TEST_F(WriterSeveral, AStopSignalWaitsForTheLastRange)
{
    const writer::WriteRequest r = three();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    bool raised = false;
    writer::WriteHooks hooks;
    hooks.beforePiece = [&raised](int, std::uint64_t) {
        if (!raised) raised = true, ::raise(SIGTERM);
    };
    const Result<writer::Written> written = writer::carry_out(*plan, r, hooks);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->signal, SIGTERM);
    for (const writer::PlannedWrite& w : plan->writes) EXPECT_EQ(w.state, writer::WriteState::done);
    const Bytes card = vt::read_bytes(dir / "card.img");
    const Bytes raw = vt::read_bytes(dir / "FlashBoot.bin");
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), card.begin() + 2000 * kSector));
}

// Ranges of one run that share a sector are refused, each pair once, the
// later write naming the earlier; ranges side by side are not.
TEST_F(WriterSeveral, RangesSharingASectorAreRefused)
{
    writer::WriteRequest r = request();
    const std::string idb = (dir / "legacy.idb").string();
    r.items = {{100, idb, false}, {136, idb, false}, {171, idb, false}};  // 100..135, 136..171, 171..206
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->refusals.size(), 1u);
    const writer::Refusal& refused = plan->refusals[0];
    EXPECT_EQ(refused.kind, writer::RefusalKind::ranges_overlap);
    EXPECT_EQ(refused.write, std::optional<std::size_t>(2));
    EXPECT_EQ(refused.value, 1u);
    EXPECT_EQ(refused.first, 136u);
    EXPECT_EQ(refused.last, 171u);
    const Result<writer::Written> written = writer::carry_out(*plan, r);
    ASSERT_TRUE(written);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), Bytes(4096 * kSector, 0));
    r.items[2].sector = 172;
    const Result<writer::Plan> beside = writer::plan_write(r);
    ASSERT_TRUE(beside);
    EXPECT_TRUE(beside->refusals.empty());
}

// The backup of several ranges, "VLNKOLD3": each field at its offset, the
// list after the digest, the bytes after a header of whole sectors; what
// --backup keeps of three writes is that, byte for byte, and it puts them
// back.
TEST_F(WriterSeveral, TheirBackupKeepsEveryRange)
{
    Bytes card(4096 * kSector, 0);
    for (const std::uint64_t at : {64u, 1024u, 2000u}) {
        const Bytes old = vt::pattern(40 * kSector, static_cast<std::uint32_t>(at));
        std::copy(old.begin(), old.end(), card.begin() + static_cast<std::ptrdiff_t>(at * kSector));
    }
    vt::write_bytes(dir / "card.img", card);
    writer::WriteRequest r = three();
    r.backup = (dir / "three.bak").string();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->refusals.empty());
    ASSERT_TRUE(writer::carry_out(*plan, r));

    // The file laid out by hand from the layout alone.
    const std::uint64_t lengths[] = {18432, 18432, 9000};
    const std::uint64_t sectors[] = {64, 1024, 2000};
    Bytes expected(512, 0);
    std::copy_n("VLNKOLD3", 8, expected.begin());
    put_le64(expected.data() + 8, 3);
    put_le64(expected.data() + 16, 18432 + 18432 + 9000);
    put_le64(expected.data() + 24, 4096 * kSector);
    for (std::size_t i = 0; i < 3; ++i) {
        put_le64(expected.data() + 64 + 16 * i, sectors[i]);
        put_le64(expected.data() + 72 + 16 * i, lengths[i]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const auto at = card.begin() + static_cast<std::ptrdiff_t>(sectors[i] * kSector);
        expected.insert(expected.end(), at, at + static_cast<std::ptrdiff_t>(lengths[i]));
    }
    Bytes covered(expected.begin(), expected.begin() + 32);
    covered.insert(covered.end(), expected.begin() + 64, expected.end());
    sha256(expected.data() + 32, covered.data(), static_cast<unsigned long>(covered.size()));
    EXPECT_EQ(vt::read_bytes(dir / "three.bak"), expected);

    writer::WriteRequest back = request();
    back.restore = true;
    back.file = (dir / "three.bak").string();
    Result<writer::Plan> restore = writer::plan_write(back);
    ASSERT_TRUE(restore);
    ASSERT_TRUE(restore->refusals.empty());
    ASSERT_EQ(restore->writes.size(), 3u);
    EXPECT_EQ(restore->writes[2].first, 2000u);
    EXPECT_EQ(restore->writes[2].fileBytes, 9000u);
    const Result<writer::Written> written = writer::carry_out(*restore, back);
    ASSERT_TRUE(written);
    EXPECT_FALSE(written->mismatch);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), card);
}

// A backup of several ranges whose list or header changed since is no
// backup: its digest covers the list, and the list must account for the
// bytes that follow.
TEST_F(WriterSeveral, AChangedRangeListIsRefused)
{
    writer::WriteRequest r = three();
    r.backup = (dir / "three.bak").string();
    Result<writer::Plan> plan = writer::plan_write(r);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(writer::carry_out(*plan, r));
    const Bytes sound = vt::read_bytes(dir / "three.bak");
    const auto with_u64 = [&](std::size_t offset, std::uint64_t value) {
        Bytes file = sound;
        put_le64(file.data() + offset, value);
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"ASectorChanged", with_u64(64 + 16, 1030)},
        // Lengths that still add up, the bytes shifted between two ranges.
        {"LengthsTraded", [&] {
             Bytes file = with_u64(72 + 16, 18432 - 512);
             put_le64(file.data() + 72 + 32, 9000 + 512);
             return file;
         }()},
        {"OneRangeLess", with_u64(8, 2)},
        {"OneRange", with_u64(8, 1)},
        {"CardSizeChanged", with_u64(24, 4095 * kSector)},
        {"AByteChanged", [&] {
             Bytes file = sound;
             file.back() ^= 1;
             return file;
         }()},
    };
    // Lists whose digest holds, made so: one that keeps nothing, and one
    // whose lengths do not account for the bytes that follow.
    const auto sealed = [](std::vector<writer::BackupRange> ranges, std::uint64_t bytes) {
        writer::BackupHeader header{.length = bytes, .cardBytes = 4096 * kSector, .version = 3, .ranges = ranges};
        const Bytes kept(bytes, 0x5A);
        Sha256Context ctx;
        writer::backup_digest_begin(&ctx, header);
        sha256_hash(kept.data(), static_cast<unsigned long>(kept.size()), &ctx);
        sha256_end(header.digest.data(), &ctx);
        Bytes file = writer::backup_header_bytes(header);
        file.insert(file.end(), kept.begin(), kept.end());
        return file;
    };
    std::vector<Case> all = cases;
    all.push_back({"NoRange", sealed({}, 0)});
    all.push_back({"LengthsShortOfTheBytes", sealed({{64, 512}, {100, 512}}, 2048)});
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        vt::write_bytes(dir / "changed.bak", c.file);
        writer::WriteRequest back = request();
        back.restore = true;
        back.file = (dir / "changed.bak").string();
        const Result<writer::Plan> restore = writer::plan_write(back);
        ASSERT_TRUE(restore);
        ASSERT_EQ(restore->refusals.size(), 1u);
        EXPECT_EQ(restore->refusals[0].kind, writer::RefusalKind::backup_unsound);
    }
    // The same made of two sound ranges restores.
    vt::write_bytes(dir / "two.bak", sealed({{64, 512}, {100, 1536}}, 2048));
    writer::WriteRequest back = request();
    back.restore = true;
    back.file = (dir / "two.bak").string();
    const Result<writer::Plan> restore = writer::plan_write(back);
    ASSERT_TRUE(restore);
    EXPECT_TRUE(restore->refusals.empty());
    EXPECT_EQ(restore->writes.size(), 2u);
}

}  // namespace

namespace {

// A plan of more ranges than a backup's header lists keeps no backup (no
// restore would read it) and writes nothing.
TEST_F(WriterSeveral, MoreRangesThanABackupListsAreNotWritten)
{
    writer::Plan plan;
    plan.cardFd = ::open((dir / "card.img").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(plan.cardFd, 0);
    plan.cardBytes = 4096 * kSector;
    for (std::size_t i = 0; i <= writer::kBackupMaxRanges; ++i) {
        writer::PlannedWrite& w = plan.writes.emplace_back();
        w.first = i % 4096;
        w.last = w.first;
        w.fileBytes = kSector;
    }
    writer::WriteRequest r = request();
    r.backup = (dir / "many.bak").string();
    const Result<writer::Written> written = writer::carry_out(plan, r);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.failure().part, static_cast<int>(writer::WriteStage::backup));
    EXPECT_EQ(written.failure().err, E2BIG);
    EXPECT_FALSE(fs::exists(dir / "many.bak"));
    EXPECT_EQ(plan.writes.front().state, writer::WriteState::not_started);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), Bytes(4096 * kSector, 0));
}

}  // namespace
