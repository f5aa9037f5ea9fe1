// SPDX-License-Identifier: MIT
// End-to-end: vorlink-write on a card that fails on purpose, a card image
// shown through a small FUSE file system whose writes, reads or syncs fail
// past an offset, written as a file and through a loop device. A failed
// write, read-back or sync is never success; the run names it; the sectors
// outside the range never change; the backup kept first puts the card back
// byte for byte; of several writes, the ones after a failed one are never
// started.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/cards.h"
#include "support/failing_card.h"
#include "support/tool.h"

namespace {

using vt::Bytes;
using vt::RunResult;

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kCardBytes = 8u << 20;
constexpr std::uint64_t kAt = 64;  // where the image goes

class FailingCards : public testing::Test {
protected:
    vt::TempDir dir;
    Bytes image;   // a loader image of 2.5 MiB and more: three pieces of the writer's pass
    Bytes before;  // the card before the write

    void SetUp() override
    {
        vt::write_bytes(dir / "ddr.bin", vt::pattern(3001, 3));
        vt::write_bytes(dir / "boot.bin", vt::pattern((5u << 20) / 2, 4));
        ASSERT_EQ(vt::run_tool({"pack", "-c", "-QXF3", "-v", "1.0", "-1", "ddr.bin", "-3", "boot.bin", "-o", "image.bin"},
                               dir.path())
                      .status,
                  0);
        image = vt::read_bytes(dir / "image.bin");
        before = vt::pattern(kCardBytes, 7);  // what the card held: none of it zeros, none of it the image
        vt::write_bytes(dir / "card.img", before);
    }

    Bytes card() const { return vt::read_bytes(dir / "card.img"); }

    // The card holds what it held, but for the sectors from..to (both
    // included), which hold the image's bytes there.
    void expect_card_holds(std::uint64_t from, std::uint64_t to) const
    {
        Bytes expected = before;
        if (to >= from) {
            const std::uint64_t begin = (from - kAt) * kSector;
            const std::uint64_t end = std::min<std::uint64_t>((to + 1 - kAt) * kSector, image.size());
            std::copy(image.begin() + static_cast<std::ptrdiff_t>(begin), image.begin() + static_cast<std::ptrdiff_t>(end),
                      expected.begin() + static_cast<std::ptrdiff_t>(from * kSector));
        }
        const Bytes now = card();
        ASSERT_EQ(now.size(), expected.size());
        const auto differ = std::mismatch(now.begin(), now.end(), expected.begin());
        EXPECT_EQ(differ.first, now.end()) << "the card differs at byte " << (differ.first - now.begin());
    }

    // Restores the backup (through the healed card) and checks the card is
    // as before, byte for byte.
    void expect_restored(vt::FailingCard& failing, const std::string& target)
    {
        failing.heal();
        const RunResult restored = vt::run_writer({"--restore", "old.backup", target}, dir.path());
        EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
        EXPECT_TRUE(card() == before) << "the backup does not put the card back";
    }

    std::uint64_t last_sector() const { return kAt + (image.size() + kSector - 1) / kSector - 1; }
};

// Written as an image: the pass writes a piece of 1 MiB at a time, so the
// first piece is on the card when the second fails, and nothing after.
TEST_F(FailingCards, AWriteFailingHalfwayOnAnImage)
{
    vt::FailingCard failing(dir.path(), "card.img");
    SKIP_UNLESS_MOUNTED(failing);
    const std::string target = failing.card().string();
    failing.fail_writes_from((kAt + 2048 + 100) * kSector);
    const RunResult r = vt::run_writer({"--sector", "64", "--backup", "old.backup", "image.bin", target}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The first piece (sectors 64..2111) went; the second failed whole.
    EXPECT_EQ(r.err, "vorlink-write: cannot write " + target + " at sector 2112: Input/output error; sectors 64..2111 "
                     "were written, sectors 2112.." + std::to_string(last_sector()) + " not, or only in part; "
                     "'vorlink-write --restore old.backup " + target + "' puts back what they held\n");
    EXPECT_EQ(r.out.find("written:"), std::string::npos) << r.out;
    failing.heal();
    expect_card_holds(kAt, kAt + 2047);
    expect_restored(failing, target);
}

// Through a loop device the kernel holds the writes until the sync, which
// fails: the run says so; the card beyond the range is untouched.
TEST_F(FailingCards, AWriteFailingOnALoopDevice)
{
    vt::FailingCard failing(dir.path(), "card.img");
    SKIP_UNLESS_MOUNTED(failing);
    const vt::LoopDevice loop(dir.path(), failing.card().string());
    SKIP_UNLESS_ATTACHED(loop);
    failing.fail_writes_from((kAt + 3000) * kSector);
    const RunResult r =
        vt::run_writer({"--sector", "64", "--backup", "old.backup", "image.bin", loop.device()}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The kernel took every piece; the sync found what the card refused.
    EXPECT_EQ(r.err, "vorlink-write: cannot sync " + loop.device() + ": Input/output error; sectors 64.." +
                         std::to_string(last_sector()) + " were written but may not all have reached the card; "
                         "'vorlink-write --restore old.backup " + loop.device() + "' puts back what they held\n");
    EXPECT_EQ(r.out.find("written:"), std::string::npos) << r.out;
    failing.heal();
    const Bytes now = card();
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + kAt * kSector, before.begin()));
    EXPECT_TRUE(std::equal(now.begin() + static_cast<std::ptrdiff_t>((last_sector() + 1) * kSector), now.end(),
                           before.begin() + static_cast<std::ptrdiff_t>((last_sector() + 1) * kSector)));
    expect_restored(failing, loop.device());
}

// The write and the sync are taken; the read-back fails: no success, and
// the card holds the image.
TEST_F(FailingCards, AReadBackFailingOnALoopDevice)
{
    vt::FailingCard failing(dir.path(), "card.img");
    SKIP_UNLESS_MOUNTED(failing);
    const vt::LoopDevice loop(dir.path(), failing.card().string());
    SKIP_UNLESS_ATTACHED(loop);
    failing.fail_reads_after_write_from((kAt + 10) * kSector);
    const RunResult r =
        vt::run_writer({"--sector", "64", "--backup", "old.backup", "image.bin", loop.device()}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "vorlink-write: cannot read back " + loop.device() + " at sector 64: Input/output error; sectors "
                     "64.." + std::to_string(last_sector()) + " were written and synced, not verified; "
                     "'vorlink-write --restore old.backup " + loop.device() + "' puts back what they held\n");
    EXPECT_EQ(r.out.find("read back and the same"), std::string::npos) << r.out;
    failing.heal();
    expect_card_holds(kAt, last_sector());
    expect_restored(failing, loop.device());
}

// The sync of an image fails: no success.
TEST_F(FailingCards, ASyncFailing)
{
    vt::FailingCard failing(dir.path(), "card.img");
    SKIP_UNLESS_MOUNTED(failing);
    const std::string target = failing.card().string();
    failing.fail_fsync();
    const RunResult r = vt::run_writer({"--sector", "64", "--backup", "old.backup", "image.bin", target}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "vorlink-write: cannot sync " + target + ": Input/output error; sectors 64.." +
                         std::to_string(last_sector()) + " were written but may not all have reached the card; "
                         "'vorlink-write --restore old.backup " + target + "' puts back what they held\n");
    EXPECT_EQ(r.out.find("written:"), std::string::npos) << r.out;
    expect_restored(failing, target);
}

// Three writes, the card failing from the second one's range: the first
// (the image) is on the card and read back, the second fails at its first
// sector, the third never starts; the one backup of all three puts the card
// back byte for byte.
TEST_F(FailingCards, TheSecondOfThreeWritesFailing)
{
    vt::FailingCard failing(dir.path(), "card.img");
    SKIP_UNLESS_MOUNTED(failing);
    const std::string target = failing.card().string();
    failing.fail_writes_from(12000 * kSector);
    const RunResult r = vt::run_writer({"--backup", "old.backup", "--sector", "64", "image.bin", "--sector", "12000",
                                        "--raw", "ddr.bin", "--sector", "14000", "--raw", "ddr.bin", target},
                                       dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "vorlink-write: cannot write " + target + " at sector 12000: Input/output error; sectors "
                     "12000..12005 not, or only in part; 'vorlink-write --restore old.backup " + target +
                     "' puts back what they held\n"
                     "vorlink-write: not started: sectors 14000..14005 of " + target + " (ddr.bin), which the run did "
                     "not reach\n");
    EXPECT_NE(r.out.find("written: sectors 64.." + std::to_string(last_sector()) + " of " + target +
                         ", read back and the same\n"),
              std::string::npos)
        << r.out;
    failing.heal();
    expect_card_holds(kAt, last_sector());
    expect_restored(failing, target);
}

}  // namespace
