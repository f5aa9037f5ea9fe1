// SPDX-License-Identifier: MIT
// End-to-end: what a card already holds survives vorlink-write. On each card
// (a whole-disk ext4 as an image and through a loop device, an MBR with an
// extended partition and two logical ones, a GPT on a loop device of
// 4096-byte sectors, a GPT behind a blank sector 0, a hybrid MBR) a legacy
// idblock of 36 sectors is tried at sectors covering each structure, from
// either side, and the gaps between them. Every write the tool accepts
// leaves what the card's own tool sees as it was (e2fsck, sfdisk, sgdisk)
// and is put back with --restore; every refusal leaves the card's bytes as
// they were. The structures are found here from the bytes and the peer
// tools, not through the library the tool uses.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "digest/sha2.h"
#include "support/cards.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::RunResult;

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kIdblock = 36;  // legacy.idb's sectors

std::string digest_of(const fs::path& path)
{
    const Bytes bytes = vt::read_bytes(path);
    unsigned char digest[32];
    sha256(digest, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::uint32_t le32(const Bytes& b, std::uint64_t at)
{
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

class Survivors : public testing::Test {
protected:
    vt::TempDir dir;
    Bytes legacy;
    Bytes fresh;
    std::set<std::uint64_t> sectors{0, 1, 2, 16, 33, 34, 40, 64, 100, 1000};

    void SetUp() override
    {
        if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
        REQUIRE_CARD_TOOL("sfdisk", "fdisk");
        REQUIRE_CARD_TOOL("sgdisk", "gdisk");
        REQUIRE_CARD_TOOL("mkfs.ext4", "e2fsprogs");
        vt::make_card_idblocks(dir.path(), legacy, fresh);
    }

    RunResult shell(const std::string& line) { return vt::shell_in(dir.path(), line); }
    // An image in the test's folder, or a device.
    fs::path at(const std::string& card) const { return card.front() == '/' ? fs::path(card) : dir / card; }

    // A structure of sectors first..last: a range ending at its first
    // sector, one ending just before, one starting at each end, one after.
    void around(std::uint64_t first, std::uint64_t last)
    {
        sectors.insert({first, last, last + 1});
        if (first >= 1) sectors.insert(first - 1);
        if (first >= kIdblock - 1) sectors.insert(first - (kIdblock - 1));
        if (first >= kIdblock) sectors.insert(first - kIdblock);
    }

    // The partitions sfdisk lists of card (in its own sectors: scale), and
    // the chain of EBRs of an extended one, read from the bytes.
    void around_partitions(const std::string& card, std::uint64_t scale = 1)
    {
        const RunResult listed = shell("sfdisk -J " + card);
        ASSERT_EQ(listed.status, 0) << listed.err;
        const nlohmann::json table = nlohmann::json::parse(listed.out)["partitiontable"];
        for (const nlohmann::json& p : table["partitions"]) {
            const std::uint64_t start = p["start"].get<std::uint64_t>() * scale;
            const std::uint64_t size = p["size"].get<std::uint64_t>() * scale;
            around(start, start + size - 1);
            const std::string type = p.value("type", "");
            if (type != "5" && type != "f" && type != "85") continue;
            const Bytes bytes = vt::read_bytes(at(card));
            for (std::uint64_t ebr = start, hops = 0; hops < 16; ++hops) {
                around(ebr, ebr);
                ebrs.push_back(ebr);
                const std::uint64_t next = le32(bytes, ebr * kSector + 446 + 16 + 8);
                if (next == 0) break;
                ebr = start + next;
            }
        }
    }

    // GPT headers and entries where a card of cardSectors (512-byte) with
    // logical sectors of logical bytes keeps them: 16 KiB of entries each.
    void around_gpt(std::uint64_t cardSectors, std::uint64_t logical)
    {
        const std::uint64_t f = logical / kSector;
        around(f, 2 * f - 1);
        around(2 * f, 2 * f + 31);
        const std::uint64_t backup = cardSectors - f;
        around(backup - 32, backup - 1);
        around(backup, cardSectors - 1);
    }

    // Each sector tried: an accepted write leaves peer's view (a shell line
    // that judges the card: its output and status) as it was and is put
    // back; a refusal leaves the bytes as they were.
    // Gives how many were accepted.
    int try_writes(const std::string& card, std::uint64_t cardSectors, const std::string& peer)
    {
        sectors.insert(cardSectors - kIdblock);
        sectors.insert(cardSectors - 1);
        const RunResult judged = shell(peer);
        int accepted = 0;
        for (const std::uint64_t s : sectors) {
            if (s >= cardSectors) continue;
            SCOPED_TRACE("sector " + std::to_string(s));
            const std::string before = digest_of(at(card));
            const std::string backup = "at" + std::to_string(s) + ".bak";
            const RunResult r =
                vt::run_writer({"--sector", std::to_string(s), "--backup", backup, "legacy.idb", card}, dir.path());
            if (r.status == 0) {
                ++accepted;
                const RunResult after = shell(peer);
                EXPECT_EQ(after.out, judged.out) << r.out;
                EXPECT_EQ(after.status, judged.status);
                const RunResult undone = vt::run_writer({"--restore", backup, card}, dir.path());
                EXPECT_EQ(undone.status, 0) << undone.err;
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
            }
            EXPECT_EQ(digest_of(at(card)), before);
        }
        return accepted;
    }

    std::vector<std::uint64_t> ebrs;
};

TEST_F(Survivors, WholeDiskExt4)
{
    ASSERT_EQ(shell("truncate -s 4M fs.img && mkfs.ext4 -q -F -L rootfs fs.img").status, 0);
    const std::string e2fsck = "e2fsck -fn ";
    ASSERT_EQ(shell(e2fsck + "fs.img").status, 0);
    sectors.insert({2, 3, 4, 1024, 2048});
    EXPECT_EQ(try_writes("fs.img", 8192, e2fsck + "fs.img"), 0) << "nothing is written over a file system";
    vt::LoopDevice loop(dir.path(), "fs.img");
    SKIP_UNLESS_ATTACHED(loop);
    EXPECT_EQ(try_writes(loop.device(), 8192, e2fsck + loop.device()), 0);
    EXPECT_EQ(shell(e2fsck + loop.device()).status, 0);
}

TEST_F(Survivors, LogicalPartitions)
{
    vt::make_card(dir.path(), "card.img",
                  "label: dos\nstart=2048, size=1024, type=83\nstart=3072, size=5120, type=5\n"
                  "start=3200, size=1024, type=83\nstart=5120, size=1024, type=83\n",
                  {}, 8192);
    if (HasFatalFailure()) return;
    around_partitions("card.img");
    if (HasFatalFailure()) return;
    ASSERT_EQ(ebrs.size(), 2u) << "an extended partition of two logical ones";
    EXPECT_GT(try_writes("card.img", 8192, "sfdisk -d card.img"), 0) << "the gaps are written";
}

TEST_F(Survivors, GptOnFourKibibyteSectors)
{
    ASSERT_EQ(shell("truncate -s 8M card.img").status, 0);
    vt::LoopDevice loop(dir.path(), "card.img", "--sector-size 4096");
    SKIP_UNLESS_ATTACHED(loop);
    vt::write_text(dir / "table", "label: gpt\nstart=256, size=512, name=boot\nstart=1024, size=512, name=root\n");
    ASSERT_EQ(shell("sfdisk -q --no-reread " + loop.device() + " < table").status, 0);
    around_gpt(16384, 4096);
    around_partitions(loop.device(), 8);
    if (HasFatalFailure()) return;
    EXPECT_GT(try_writes(loop.device(), 16384, "sgdisk -v " + loop.device()), 0) << "the gaps are written";
}

TEST_F(Survivors, GptBehindABlankSectorZero)
{
    vt::make_card(dir.path(), "card.img", "label: gpt\nstart=2048, size=2048\nstart=4096, size=2048\n", {}, 8192);
    if (HasFatalFailure()) return;
    ASSERT_EQ(shell("dd if=/dev/zero of=card.img bs=512 count=1 conv=notrunc status=none").status, 0);
    around_gpt(8192, 512);
    around(2048, 4095);
    around(4096, 6143);
    EXPECT_GT(try_writes("card.img", 8192, "sgdisk -v card.img"), 0) << "the gaps are written";
}

TEST_F(Survivors, HybridMbr)
{
    vt::make_card(dir.path(), "card.img", "label: gpt\nstart=2048, size=2048\nstart=4096, size=2048\n", {}, 8192);
    if (HasFatalFailure()) return;
    ASSERT_EQ(shell("sgdisk -h 1 card.img").status, 0);
    around_gpt(8192, 512);
    around(2048, 4095);
    around(4096, 6143);
    EXPECT_GT(try_writes("card.img", 8192, "sgdisk -v card.img; sfdisk -d -Y dos card.img"), 0) << "the gaps are written";
}

}  // namespace
