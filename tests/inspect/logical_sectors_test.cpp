// SPDX-License-Identifier: MIT
// Cards whose table counts in logical sectors of more than 512 bytes (many
// eMMC and UFS parts): the table read in its own units, every region and
// partition given in 512-byte sectors, the sector size told by the card
// (a GPT header at byte 4096) or by the caller.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "inspect/partitions.h"
#include "support/cards.h"
#include "support/gpt_image.h"
#include "support/tool.h"

namespace {

using inspect::TablePart;
using inspect::TableRegion;

Result<inspect::PartitionTable> table_of(const std::string& path, std::uint32_t sectorSize = 0)
{
    InputFile file;
    if (const int err = file.open(path); err != 0) return Failure{Fail::kOpen, path, err};
    return inspect::read_partition_table(file, path, sectorSize);
}

// A 64 MiB card of 4096-byte sectors: 16,384 of them, 128 entries taking 4
// sectors, two partitions. Its MBR is sectors 0..7, the header 8..15, the
// entries 16..47; the backup entries end one sector short of the card.
TEST(LogicalSectors, A4096ByteCardIsReadInItsOwnUnits)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    vt::TempDir dir;
    vt::GptImage card(16384, 4096);
    card.partitions = {{256, 5375}, {5376, 16127}};
    vt::write_gpt_image((dir / "card.img").string(), card);
    for (const std::uint32_t given : {0u, 4096u}) {
        SCOPED_TRACE(given);
        const Result<inspect::PartitionTable> table = table_of((dir / "card.img").string(), given);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->kind, inspect::TableKind::gpt);
        EXPECT_EQ(table->sectorSize, 4096u);
        EXPECT_EQ(table->sectors, 131072u);
        EXPECT_TRUE(table->problems.empty());
        EXPECT_EQ(table->regions, (std::vector<TableRegion>{{TablePart::mbr, 0, 7},
                                                            {TablePart::primary_header, 8, 15},
                                                            {TablePart::primary_entries, 16, 47},
                                                            {TablePart::backup_entries, 131032, 131063},
                                                            {TablePart::backup_header, 131064, 131071}}));
        ASSERT_EQ(table->partitions.size(), 2u);
        EXPECT_EQ(table->partitions[0].first, 2048u);
        EXPECT_EQ(table->partitions[0].last, 43007u);
        EXPECT_EQ(table->partitions[1].first, 43008u);
        EXPECT_EQ(table->partitions[1].last, 129023u);
    }
    // Read as a card of 512-byte sectors its protective MBR stands before
    // no GPT: a damaged one, with no partitions to trust.
    const Result<inspect::PartitionTable> asSmall = table_of((dir / "card.img").string(), 512);
    ASSERT_TRUE(asSmall);
    EXPECT_EQ(asSmall->kind, inspect::TableKind::gpt);
    EXPECT_TRUE(asSmall->damaged());
    EXPECT_TRUE(asSmall->partitions.empty());
    // No card has sectors of 1000 bytes, or of 8 KiB.
    for (const std::uint32_t odd : {1000u, 8192u, 256u}) {
        const Result<inspect::PartitionTable> refused = table_of((dir / "card.img").string(), odd);
        ASSERT_FALSE(refused) << odd;
        EXPECT_EQ(refused.failure().err, EINVAL);
    }
}

// What is said of a 4096-byte card's table is in 512-byte sectors too. Grown
// to twice its size (an image written to a larger card), the table is sound
// and ends short of the card.
TEST(LogicalSectors, NotesAreGivenIn512ByteSectors)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    vt::TempDir dir;
    vt::GptImage card(16384, 4096);
    card.partitions = {{256, 5375}};
    vt::write_gpt_image((dir / "card.img").string(), card);
    std::filesystem::resize_file(dir / "card.img", 2 * 16384 * 4096);
    Result<inspect::PartitionTable> table = table_of((dir / "card.img").string());
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->problems.empty());
    ASSERT_EQ(table->notes.size(), 1u);
    EXPECT_EQ(table->notes[0].kind, inspect::TableNoteKind::ends_short);
    EXPECT_EQ(table->notes[0].found, 16384u * 8 - 1);
    EXPECT_EQ(table->notes[0].expected, 2 * 16384u * 8 - 1);
}

}  // namespace
