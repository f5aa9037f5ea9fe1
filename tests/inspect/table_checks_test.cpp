// SPDX-License-Identifier: MIT
// The checks a GPT gets beyond its CRC-32s: partitions over the table's own
// sectors, and a table that ends short of the card (sound, with a note)
// against one whose backup is missing where its primary says (a problem).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "inspect/partitions.h"
#include "support/cards.h"
#include "support/gpt_image.h"
#include "support/tool.h"

namespace {

using inspect::TablePart;
using inspect::TableProblemKind;

constexpr std::uint64_t kCard = 8192;  // 4 MiB of 512-byte sectors; the backup header at 8191, its entries 8159..8190

Result<inspect::PartitionTable> table_of(const std::string& path)
{
    InputFile file;
    if (const int err = file.open(path); err != 0) return Failure{Fail::kOpen, path, err};
    return inspect::read_partition_table(file, path);
}

struct OverCase {
    const char* name;
    std::uint64_t first;  // partition 1's sectors
    std::uint64_t last;
    std::optional<TablePart> over;  // nothing: sound
    std::uint64_t shared_first = 0;
    std::uint64_t shared_last = 0;
};

const OverCase kOver[] = {
    {"OverThePrimaryEntries", 20, 100, TablePart::primary_entries, 20, 33},
    {"OverTheLastEntriesSector", 33, 100, TablePart::primary_entries, 33, 33},
    {"RightAfterThePrimaryEntries", 34, 100, std::nullopt},
    {"OverTheHeaderAndEntries", 1, 40, TablePart::primary_header, 1, 1},
    {"RightBeforeTheBackupEntries", 2048, 8158, std::nullopt},
    {"OverTheFirstBackupSector", 2048, 8159, TablePart::backup_entries, 8159, 8159},
    {"OverTheBackupHeader", 8191, 8191, TablePart::backup_header, 8191, 8191},
};

class OverTheTable : public testing::TestWithParam<OverCase> {};

TEST_P(OverTheTable, IsAProblemNamingWhatIsShared)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    const OverCase& c = GetParam();
    vt::TempDir dir;
    vt::GptImage card{.lbas = kCard, .sectorSize = 512, .entries = 128, .claimed = 0, .partitions = {{c.first, c.last}}};
    vt::write_gpt_image((dir / "card.img").string(), card);
    const Result<inspect::PartitionTable> table = table_of((dir / "card.img").string());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->kind, inspect::TableKind::gpt);
    ASSERT_EQ(table->partitions.size(), 1u);
    if (!c.over) {
        EXPECT_TRUE(table->problems.empty());
        return;
    }
    ASSERT_FALSE(table->problems.empty());
    const inspect::TableProblem& p = table->problems.front();
    EXPECT_EQ(p.kind, TableProblemKind::partition_over_table);
    EXPECT_EQ(p.part, *c.over);
    EXPECT_EQ(p.number, 1u);
    EXPECT_EQ(p.found, c.shared_first);
    EXPECT_EQ(p.expected, c.shared_last);
}

INSTANTIATE_TEST_SUITE_P(Gpt, OverTheTable, testing::ValuesIn(kOver),
                         [](const testing::TestParamInfo<OverCase>& info) { return std::string(info.param.name); });

// A card twice the size of its table: sound, a note of where the table ends.
// Its backup damaged where the primary puts it: that, and the misplacement,
// are problems, and there is no note.
TEST(TableEnd, ShortOfTheCardIsSoundUnlessTheBackupIsNotThere)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    vt::TempDir dir;
    const std::string path = (dir / "card.img").string();
    vt::GptImage card{.lbas = kCard, .sectorSize = 512, .entries = 128, .claimed = 0, .partitions = {{2048, 4095}}};
    vt::write_gpt_image(path, card);
    std::filesystem::resize_file(path, 2 * kCard * 512);
    Result<inspect::PartitionTable> table = table_of(path);
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->problems.empty());
    ASSERT_EQ(table->notes.size(), 1u);
    EXPECT_EQ(table->notes[0].found, kCard - 1);
    EXPECT_EQ(table->notes[0].expected, 2 * kCard - 1);
    EXPECT_EQ(table->regions.back().first, kCard - 1) << "the backup header where the primary says";

    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint8_t changed = 0x5A;
    ASSERT_EQ(::pwrite(fd, &changed, 1, static_cast<off_t>((kCard - 1) * 512 + 40)), 1);  // its CRC-32 fails now
    ::close(fd);
    table = table_of(path);
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->notes.empty());
    ASSERT_EQ(table->problems.size(), 2u);
    EXPECT_EQ(table->problems[0].kind, TableProblemKind::header_crc);
    EXPECT_EQ(table->problems[0].part, TablePart::backup_header);
    EXPECT_EQ(table->problems[1].kind, TableProblemKind::backup_misplaced);
    EXPECT_EQ(table->problems[1].found, kCard - 1);
    EXPECT_EQ(table->problems[1].expected, 2 * kCard - 1);
}

}  // namespace
