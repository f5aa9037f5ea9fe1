// SPDX-License-Identifier: MIT
// Cards crafted to be large where the work could be: a GPT of 65,536
// entries (every one a partition), a header claiming a 2 GiB entry array,
// and a card of hundreds of finds. Each is read whole and right, what a
// crafted header claims is refused before anything reads it, and the finds
// share the card's one descriptor.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "idblock/from_files.h"
#include "inspect/partitions.h"
#include "inspect/scan.h"
#include "support/cards.h"
#include "support/gpt_image.h"
#include "support/tool.h"

namespace {

using vt::Bytes;

constexpr std::uint64_t kSector = 512;
constexpr std::uint32_t kEntrySize = 128;

Result<inspect::PartitionTable> table_of(const std::string& path)
{
    InputFile file;
    if (const int err = file.open(path); err != 0) return Failure{Fail::kOpen, path, err};
    return inspect::read_partition_table(file, path);
}

// The descriptors this process has open.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    while (const dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

#define SKIP_UNLESS_TABLES_BUILT() \
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables"

// Every one of 65,536 entries a partition, in order, at its sector, and the
// table sound: the largest array read whole.
TEST(TableBounds, AFullTableOfTheLargestArrayIsReadWhole)
{
    SKIP_UNLESS_TABLES_BUILT();
    vt::TempDir dir;
    constexpr std::uint32_t kEntries = 65536;
    constexpr std::uint64_t kArraySectors = kEntries * kEntrySize / kSector;
    vt::GptImage card(2 + 2 * kArraySectors + kEntries + 2048);
    card.entries = kEntries;
    vt::write_gpt_image((dir / "card.img").string(), card.with_one_sector_partitions(kEntries));
    const Result<inspect::PartitionTable> table = table_of((dir / "card.img").string());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind, inspect::TableKind::gpt);
    EXPECT_TRUE(table->problems.empty());
    ASSERT_EQ(table->partitions.size(), kEntries);
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{kEntries - 1}}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table->partitions[i].number, i + 1);
        EXPECT_EQ(table->partitions[i].first, 2 + kArraySectors + i);
        EXPECT_EQ(table->partitions[i].last, 2 + kArraySectors + i);
    }
    ASSERT_GE(table->regions.size(), 3u);
    EXPECT_EQ(table->regions[2].part, inspect::TablePart::primary_entries);
    EXPECT_EQ(table->regions[2].last, 1 + kArraySectors);
}

// A sound header whose entry array is larger than any table's: a damaged
// GPT, the claim and the limit named, nothing read of what it claims (a
// 2 GiB claim on a sparse card of 4 GiB). One entry past the limit is as
// far past it as a billion.
TEST(TableBounds, AnEntryArrayPastTheLimitIsRefusedUnread)
{
    SKIP_UNLESS_TABLES_BUILT();
    vt::TempDir dir;
    struct Case {
        std::uint64_t sectors;
        std::uint32_t claimed;
    };
    for (const Case c : {Case{8388608, 16777216}, Case{65536 * 2, 65537}}) {
        SCOPED_TRACE(c.claimed);
        vt::GptImage card(c.sectors);
        card.claimed = c.claimed;
        vt::write_gpt_image((dir / "card.img").string(), card.with_one_sector_partitions(4));
        const Result<inspect::PartitionTable> table = table_of((dir / "card.img").string());
        ASSERT_TRUE(table);
        EXPECT_EQ(table->kind, inspect::TableKind::gpt);
        EXPECT_TRUE(table->partitions.empty());
        ASSERT_EQ(table->problems.size(), 1u);
        EXPECT_EQ(table->problems[0].kind, inspect::TableProblemKind::entries_too_large);
        EXPECT_EQ(table->problems[0].found, std::uint64_t{c.claimed} * kEntrySize);
        EXPECT_EQ(table->problems[0].expected, 8u << 20);
    }
}

// Hundreds of idblocks on one card: each find reads through the card's own
// descriptor, so the number of finds never runs into the limit of open files.
TEST(ScanBounds, FindsShareTheCardsDescriptor)
{
    vt::TempDir dir;
    vt::write_bytes(dir / "a.bin", vt::pattern(3000, 1));
    vt::write_bytes(dir / "b.bin", vt::pattern(5000, 2));
    ASSERT_TRUE(idblock::build_idb_from_files({(dir / "a.bin").string(), (dir / "b.bin").string()}, (dir / "legacy").string(), {})
                    .ok());
    const Bytes legacy = vt::read_bytes(dir / "legacy");
    constexpr std::size_t kFinds = 300;
    Bytes card(64 * kSector + kFinds * legacy.size(), 0);
    for (std::size_t i = 0; i < kFinds; ++i) {
        std::copy(legacy.begin(), legacy.end(), card.begin() + static_cast<std::ptrdiff_t>(64 * kSector + i * legacy.size()));
    }
    vt::write_bytes(dir / "card.img", card);

    InputFile file;
    ASSERT_EQ(file.open((dir / "card.img").string()), 0);
    const std::size_t before = open_descriptors();
    const Result<std::vector<inspect::Report>> found = inspect::reports_of(file, "card.img");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), kFinds);
    EXPECT_EQ(open_descriptors(), before) << "the finds hold descriptors of their own";
    for (const inspect::Report& r : *found) EXPECT_TRUE(r.problems.empty());
}

}  // namespace
