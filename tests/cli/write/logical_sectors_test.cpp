// SPDX-License-Identifier: MIT
// End-to-end: vorlink-write on a loop device of 4096-byte sectors. The
// table's sectors there are eight times as many 512-byte ones: a write over
// the primary entries (512-byte sectors 16..47) is refused, one in the gap
// after them is written and leaves the table as sgdisk judges it.

#include <gtest/gtest.h>

#include <string>

#include "support/cards.h"
#include "support/tool.h"

namespace {

using vt::RunResult;

TEST(LogicalSectorWrites, TheTableIsGuardedIn512ByteSectors)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    REQUIRE_CARD_TOOL("sgdisk", "gdisk");
    vt::TempDir dir;
    vt::Bytes legacy;
    vt::Bytes fresh;
    vt::make_card_idblocks(dir.path(), legacy, fresh);
    ASSERT_EQ(vt::shell_in(dir.path(), "truncate -s 64M card.img").status, 0);
    vt::LoopDevice loop(dir.path(), "card.img", "--sector-size 4096");
    SKIP_UNLESS_ATTACHED(loop);
    vt::write_text(dir / "table", "label: gpt\nstart=256, size=5120, name=boot\n");
    const RunResult made = vt::shell_in(dir.path(), "sfdisk -q --no-reread " + loop.device() + " < table");
    ASSERT_EQ(made.status, 0) << made.err;

    RunResult r = vt::run_writer({"--sector", "16", "legacy.idb", loop.device()}, dir.path());
    EXPECT_EQ(r.err, "vorlink-write: " + loop.device() +
                         ": sectors 16..51 would overwrite the primary GPT entries (sectors 16..47) "
                         "(--force-overlap writes anyway)\n");
    EXPECT_EQ(r.status, 1);
    r = vt::run_writer({"--sector", "12", "legacy.idb", loop.device()}, dir.path());
    EXPECT_EQ(r.status, 1) << "over the header's last 512-byte sectors";
    r = vt::run_writer({"--sector", "48", "legacy.idb", loop.device()}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("GPT partition table; the table counts in 4096-byte sectors\n"), std::string::npos) << r.out;
    const RunResult judged = vt::shell_in(dir.path(), "sgdisk -v " + loop.device());
    EXPECT_NE(judged.out.find("No problems found."), std::string::npos) << judged.out;
    const RunResult verified = vt::run_inspect({"verify", loop.device()}, dir.path());
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

// An image of a card of 4096-byte sectors with an MBR, which nothing in it
// tells: with --sector-size its partition is guarded where it is, in
// 512-byte sectors.
TEST(LogicalSectorWrites, AnImageIsGuardedInTheSectorSizeGiven)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    vt::TempDir dir;
    vt::Bytes legacy;
    vt::Bytes fresh;
    vt::make_card_idblocks(dir.path(), legacy, fresh);
    ASSERT_EQ(vt::shell_in(dir.path(), "truncate -s 32M card.img").status, 0);
    {
        vt::LoopDevice loop(dir.path(), "card.img", "--sector-size 4096");
        SKIP_UNLESS_ATTACHED(loop);
        vt::write_text(dir / "table", "label: dos\nstart=256, size=2048, type=c\n");
        const RunResult made = vt::shell_in(dir.path(), "sfdisk -q --no-reread " + loop.device() + " < table");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    RunResult r = vt::run_writer({"--dry-run", "--sector-size", "4096", "--sector", "2020", "legacy.idb", "card.img"},
                                 dir.path());
    EXPECT_EQ(r.err, "vorlink-write: card.img: sectors 2020..2055 would overwrite partition 1 (sectors 2048..18431) "
                     "(--force-overlap writes anyway)\n");
    EXPECT_EQ(r.status, 1);
    // Read as 512-byte sectors, the partition would start at sector 256.
    r = vt::run_writer({"--dry-run", "--sector", "2020", "legacy.idb", "card.img"}, dir.path());
    EXPECT_NE(r.err.find("would overwrite partition 1 (sectors 256..2303)"), std::string::npos) << r.err;
    r = vt::run_writer({"--sector-size", "4095", "--sector", "64", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.err, "vorlink-write: --sector-size must be 512, 1024, 2048 or 4096, not '4095'\n"
                     "Try 'vorlink-write --help'.\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
