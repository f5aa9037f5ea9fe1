// SPDX-License-Identifier: MIT
// The writer's library: a read-back that differs from what was written is
// reported at its sector (a hook changes the card between the write and the
// read-back); a disk the kernel's files call a partition, or held by another
// layer, is refused (a loop device, with a made-up /sys around its number);
// the backup file's header as it is written and read.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "digest/sha2.h"
#include "support/tool.h"
#include "util/le.h"
#include "writer/backup.h"
#include "writer/writer.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;

constexpr std::size_t kSector = 512;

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

    // Without the hook: the same write reads back the same.
    Result<writer::Plan> again = writer::plan_write(r);
    ASSERT_TRUE(again);
    const Result<writer::Written> clean = writer::carry_out(*again, r);
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->mismatch);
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
    std::string device;
    {
        vt::ToolProcess p =
            vt::start_tool({"-c", "losetup -f --show card.img 2>/dev/null"}, dir.path(), "/bin/sh");
        p.stderrAllowed = true;
        const vt::RunResult r = vt::finish_tool(p);
        if (r.status != 0 || r.out.empty()) GTEST_SKIP() << "no loop device here (losetup needs root)";
        device = r.out.substr(0, r.out.find('\n'));
    }
    struct Detach {
        std::string device;
        ~Detach() { (void)std::system(("losetup -d " + device).c_str()); }
    } detach{device};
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

}  // namespace
