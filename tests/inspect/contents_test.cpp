// SPDX-License-Identifier: MIT
// What the ranges of a card hold, probed by their superblocks: partitions
// made by sfdisk and filled by mkfs.vfat, mkfs.ext4 and mkswap, each probe
// checked against blkid run on the same bytes; and signatures written by
// hand where a probe held to the wrong window would see them or miss them.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "inspect/contents.h"
#include "inspect/partitions.h"
#include "support/cards.h"
#include "support/tool.h"
#include "util/input_file.h"
#include "util/le.h"

namespace {

using inspect::Contents;
using inspect::PartitionTable;
using inspect::Usage;
using vt::Bytes;

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMiB = 1 << 20;

// A RAID member's superblock of the old layout, which stands in the last
// 64 KiB-aligned 64 KiB of its device: found only by a probe whose window
// ends where the device does.
void put_raid_superblock(Bytes& card, std::uint64_t deviceStart, std::uint64_t deviceLength)
{
    const std::uint64_t at = deviceStart + (deviceLength & ~std::uint64_t{0xFFFF}) - 0x10000;
    put_le32(card.data() + at, 0xa92b4efc);  // magic
    put_le32(card.data() + at + 4, 0);       // major version
    put_le32(card.data() + at + 8, 90);      // minor version
}

// An encrypted volume's header, as its first bytes name it.
void put_crypto_header(Bytes& card, std::uint64_t at)
{
    const std::uint8_t head[] = {'L', 'U', 'K', 'S', 0xba, 0xbe, 0, 1};
    std::copy(std::begin(head), std::end(head), card.begin() + static_cast<std::ptrdiff_t>(at));
}

class ProbeContents : public testing::Test {
protected:
    vt::TempDir dir;

    InputFile open(const Bytes& bytes, const std::string& name = "card.img")
    {
        vt::write_bytes(dir.path() / name, bytes);
        InputFile file;
        EXPECT_EQ(file.open((dir.path() / name).string()), 0);
        return file;
    }
    std::optional<Contents> probe(const InputFile& file, std::uint64_t first, std::uint64_t length)
    {
        Result<std::optional<Contents>> found = inspect::probe_contents(file, "card.img", first, length);
        EXPECT_TRUE(found) << (found ? "" : found.failure().subject);
        return found ? *found : std::nullopt;
    }
};

// The one probe of each window, with what it must find: the RAID member's
// superblock at the end of [2, 4) MiB, the encrypted volume's header at 4 MiB.
// (The probe looks for RAID members on devices larger than 1 MiB only.)
TEST_F(ProbeContents, EachProbeSeesItsWindowOnly)
{
    Bytes card(8 * kMiB, 0);
    put_raid_superblock(card, 2 * kMiB, 2 * kMiB);
    put_crypto_header(card, 4 * kMiB);
    const InputFile file = open(card);
    struct Case {
        const char* what;
        std::uint64_t first;
        std::uint64_t length;
        const char* type;  // nullptr: nothing
    };
    const Case cases[] = {
        {"the window that ends at the superblock's device end", 2 * kMiB, 2 * kMiB, "linux_raid_member"},
        {"a window 64 KiB longer: its end is elsewhere", 2 * kMiB, 2 * kMiB + 0x10000, nullptr},
        {"the whole card", 0, 8 * kMiB, nullptr},
        {"a window ending just before the header", 2 * kMiB + kSector, 2 * kMiB - kSector, nullptr},
        {"the window that starts at the header", 4 * kMiB, 2 * kMiB, "crypto_LUKS"},
        {"a window starting a sector past the header", 4 * kMiB + kSector, 2 * kMiB, nullptr},
        {"a window past the end", 8 * kMiB, kMiB, nullptr},
        {"an empty window", 4 * kMiB, 0, nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<Contents> found = probe(file, c.first, c.length);
        if (c.type == nullptr) {
            EXPECT_FALSE(found) << c.what << ": found " << found->type;
        } else {
            ASSERT_TRUE(found) << c.what;
            EXPECT_EQ(found->type, c.type) << c.what;
        }
    }
    const std::optional<Contents> raid = probe(file, 2 * kMiB, 2 * kMiB);
    const std::optional<Contents> crypto = probe(file, 4 * kMiB, 2 * kMiB);
    ASSERT_TRUE(raid && crypto);
    EXPECT_EQ(raid->usage, Usage::raid);
    EXPECT_EQ(crypto->usage, Usage::crypto);
    EXPECT_FALSE(crypto->label);
}

// A window reaching past the file's end is cut there: the superblock at the
// file's end is found; the probe of a window onto the file counts from the
// window's start.
TEST_F(ProbeContents, WindowsCutAtTheEndAndCountedFromTheirBase)
{
    Bytes card(8 * kMiB, 0);
    put_raid_superblock(card, 6 * kMiB, 2 * kMiB);
    put_crypto_header(card, 4 * kMiB);
    const InputFile file = open(card);
    const std::optional<Contents> cut = probe(file, 6 * kMiB, 16 * kMiB);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->type, "linux_raid_member");

    const InputFile inner = file.window(2 * kMiB, 6 * kMiB);
    const std::optional<Contents> header = probe(inner, 2 * kMiB, 2 * kMiB);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, "crypto_LUKS");
    EXPECT_FALSE(probe(inner, 0, 2 * kMiB));
}

// The probe reads the descriptor with the file position it moves: the
// position is where it was, for whoever shares the descriptor (standard input).
TEST_F(ProbeContents, FilePositionKept)
{
    Bytes card(2 * kMiB, 0);
    put_crypto_header(card, kMiB);
    vt::write_bytes(dir.path() / "card.img", card);
    const int fd = ::open((dir.path() / "card.img").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 12345, SEEK_SET), 12345);
    InputFile file;
    ASSERT_EQ(file.adopt(fd), 0);
    ASSERT_TRUE(probe(file, kMiB, kMiB));
    EXPECT_EQ(::lseek(file.descriptor(), 0, SEEK_CUR), 12345);
}

TEST_F(ProbeContents, ClosedFileFails)
{
    const InputFile closed;
    const Result<std::optional<Contents>> found = inspect::probe_contents(closed, "card.img", 0, kMiB);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.failure().kind, Fail::kRead);
    EXPECT_EQ(found.failure().subject, "card.img");
}

// A card's partitions, each probed in its own sectors: an MBR by hand with a
// primary partition, an extended one with a logical partition, and a
// partition reaching past the card's end.
TEST_F(ProbeContents, CardProbedByPartition)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    constexpr std::uint64_t kCard = 32768;  // 16 MiB
    Bytes card(kCard * kSector, 0);
    const auto entry = [&](std::uint64_t sector, int index, std::uint8_t type, std::uint32_t first,
                           std::uint32_t count) {
        std::uint8_t* e = card.data() + sector * kSector + 0x1BE + 16 * index;
        e[4] = type;
        put_le32(e + 8, first);
        put_le32(e + 12, count);
        card[sector * kSector + 510] = 0x55;
        card[sector * kSector + 511] = 0xAA;
    };
    entry(0, 0, 0x83, 2048, 4096);      // partition 1: sectors 2048..6143
    entry(0, 1, 0x05, 8192, 8192);      // partition 2, extended: 8192..16383
    entry(8192, 0, 0x83, 4096, 4096);   // partition 5, logical: 12288..16383
    entry(0, 2, 0x83, 24576, 16384);    // partition 3: 24576..40959, past the card's end
    put_crypto_header(card, 2048 * kSector);
    // In the EBR's first bytes, which its entries leave free: seen by a probe
    // of the container, were it probed.
    put_crypto_header(card, 8192 * kSector);
    put_raid_superblock(card, 12288 * kSector, 4096 * kSector);
    // At the end of the card, where partition 3 is cut.
    put_raid_superblock(card, 24576 * kSector, 8192 * kSector);
    const InputFile file = open(card);
    Result<PartitionTable> table = inspect::read_partition_table(file, "card.img");
    ASSERT_TRUE(table);
    ASSERT_EQ(table->kind, inspect::TableKind::mbr);
    ASSERT_TRUE(inspect::probe_card(file, "card.img", *table));
    std::map<std::size_t, std::string> found;
    for (const inspect::Partition& p : table->partitions) {
        found[p.number] = p.contents ? p.contents->type : "(nothing)";
    }
    const std::map<std::size_t, std::string> expected = {
        {1, "crypto_LUKS"}, {2, "(nothing)"}, {3, "linux_raid_member"}, {5, "linux_raid_member"}};
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(table->contents);
}

// A card without a table is probed whole; with a table, it is not.
TEST_F(ProbeContents, CardWithoutTableProbedWhole)
{
    Bytes card(2 * kMiB, 0);
    put_crypto_header(card, 0);
    const InputFile file = open(card);
    PartitionTable table;
    table.read = true;
    ASSERT_TRUE(inspect::probe_card(file, "card.img", table));
    ASSERT_TRUE(table.contents);
    EXPECT_EQ(table.contents->type, "crypto_LUKS");
}

// The first partitions of a table are probed, up to the bound; those after
// it are left unprobed however many a crafted table holds.
TEST_F(ProbeContents, ProbesBounded)
{
    PartitionTable table;
    table.kind = inspect::TableKind::gpt;
    Bytes card(2 * kMiB, 0);
    put_crypto_header(card, kMiB);
    const InputFile held = open(card, "held.img");
    for (std::size_t i = 0; i <= inspect::kMostPartitionsProbed; ++i) {
        table.partitions.push_back({.number = i + 1, .first = 2048, .last = 4095, .name = "", .type = ""});
    }
    ASSERT_TRUE(inspect::probe_card(held, "held.img", table));
    EXPECT_TRUE(table.partitions[inspect::kMostPartitionsProbed - 1].contents);
    EXPECT_FALSE(table.partitions[inspect::kMostPartitionsProbed].contents);
}

// The bytes this process has read so far, by every read and pread.
std::uint64_t bytes_read_so_far()
{
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "rchar:") return value;
    }
    return 0;
}

// The probe of a large empty range reads a few hundred KiB, not the
// megabyte the signatures at both ends of a range could cost.
TEST_F(ProbeContents, ReadsOfAnEmptyRangeBounded)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    if (bytes_read_so_far() == 0) GTEST_SKIP() << "no /proc/self/io here";
    vt::write_bytes(dir.path() / "card.img", {});
    vt::fs::resize_file(dir.path() / "card.img", 128 * kMiB);  // a hole
    InputFile file;
    ASSERT_EQ(file.open((dir.path() / "card.img").string()), 0);
    const std::uint64_t before = bytes_read_so_far();
    EXPECT_FALSE(probe(file, kMiB, 127 * kMiB));
    EXPECT_LE(bytes_read_so_far() - before, 512 * 1024);
}

// What blkid says of the same bytes: its export lines as a map.
std::map<std::string, std::string> oracle(const vt::fs::path& dir, std::uint64_t first, std::uint64_t length)
{
    const vt::RunResult r = vt::shell_in(dir, "blkid -p -o export --offset " + std::to_string(first) + " --size " +
                                                  std::to_string(length) + " card.img");
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// Partitions made by sfdisk, filled by the tools that make them: each probe
// names what blkid names on the same bytes, an empty partition nothing.
TEST_F(ProbeContents, PartitionsAsBlkidNamesThem)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    REQUIRE_CARD_TOOL("mkfs.vfat", "dosfstools");
    REQUIRE_CARD_TOOL("mkfs.ext4", "e2fsprogs");
    REQUIRE_CARD_TOOL("mkswap", "util-linux");
    REQUIRE_CARD_TOOL("blkid", "util-linux");
    const vt::RunResult made = vt::shell_in(
        dir.path(),
        "truncate -s 8M card.img && printf 'label: gpt\\nstart=2048, size=2048\\nstart=4096, size=4096\\n"
        "start=8192, size=2048\\nstart=10240, size=2048\\n' | sfdisk -q card.img && "
        "mkfs.vfat -n BOOT --offset 2048 card.img 1024 >/dev/null && "
        "truncate -s 2M ext4.img && mkfs.ext4 -q -L rootfs ext4.img && "
        "dd if=ext4.img of=card.img bs=512 seek=4096 conv=notrunc status=none && "
        "truncate -s 1M swap.img && mkswap -q swap.img && "
        "dd if=swap.img of=card.img bs=512 seek=8192 conv=notrunc status=none");
    ASSERT_EQ(made.status, 0) << made.err;
    InputFile file;
    ASSERT_EQ(file.open((dir.path() / "card.img").string()), 0);
    Result<PartitionTable> table = inspect::read_partition_table(file, "card.img");
    ASSERT_TRUE(table);
    ASSERT_EQ(table->partitions.size(), 4u);
    ASSERT_TRUE(inspect::probe_card(file, "card.img", *table));
    struct Expected {
        const char* type;  // nullptr: nothing
        Usage usage;
        const char* label;
    };
    const Expected expected[] = {
        {"vfat", Usage::filesystem, "BOOT"},
        {"ext4", Usage::filesystem, "rootfs"},
        {"swap", Usage::swap, nullptr},
        {nullptr, Usage::other, nullptr},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const inspect::Partition& p = table->partitions[i];
        std::map<std::string, std::string> blkid =
            oracle(dir.path(), p.first * kSector, (p.last - p.first + 1) * kSector);
        SCOPED_TRACE("partition " + std::to_string(p.number));
        if (expected[i].type == nullptr) {
            EXPECT_FALSE(p.contents) << p.contents->type;
            EXPECT_EQ(blkid.count("TYPE"), 0u);
            continue;
        }
        ASSERT_TRUE(p.contents);
        EXPECT_EQ(p.contents->type, expected[i].type);
        EXPECT_EQ(p.contents->type, blkid["TYPE"]);
        EXPECT_EQ(p.contents->usage, expected[i].usage);
        EXPECT_EQ(p.contents->label.value_or("(none)"), blkid.count("LABEL") ? blkid["LABEL"] : "(none)");
        EXPECT_EQ(p.contents->label.value_or("(none)"), expected[i].label ? expected[i].label : "(none)");
        ASSERT_TRUE(p.contents->uuid);
        EXPECT_EQ(*p.contents->uuid, blkid["UUID"]);
    }
}

// Two signatures that cannot both be right (a FAT boot sector over an ext4
// file system's first sector, its superblock intact): ambiguous, a value.
TEST_F(ProbeContents, AmbiguousSignaturesNamedSo)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("mkfs.vfat", "dosfstools");
    REQUIRE_CARD_TOOL("mkfs.ext4", "e2fsprogs");
    const vt::RunResult made = vt::shell_in(
        dir.path(), "truncate -s 2M card.img && mkfs.ext4 -q card.img && truncate -s 2M fat.img && "
                    "mkfs.vfat fat.img >/dev/null && dd if=fat.img of=card.img count=1 conv=notrunc status=none");
    ASSERT_EQ(made.status, 0) << made.err;
    InputFile file;
    ASSERT_EQ(file.open((dir.path() / "card.img").string()), 0);
    const std::optional<Contents> found = probe(file, 0, file.size());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->usage, Usage::ambiguous);
    EXPECT_EQ(found->type, "");
}

}  // namespace
