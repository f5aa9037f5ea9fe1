// SPDX-License-Identifier: MIT
// The checks a GPT gets beyond its CRC-32s: partitions over the table's own
// sectors, and a table that ends short of the card (sound, with a note)
// against one whose backup is missing where its primary says (a problem).
// An MBR's extended partition: its chain of EBRs, each a part of the table.
// A GPT behind a sector 0 that is no protective MBR, or one the library
// does not take, read by our checks alone; a hybrid MBR's own partitions.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "inspect/partitions.h"
#include "support/cards.h"
#include "support/gpt_image.h"
#include "support/tool.h"
#include "util/le.h"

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
    vt::GptImage card(kCard);
    card.partitions = {{c.first, c.last}};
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
// Its backup damaged where the primary puts it: that, the misplacement and
// the protective MBR's size are problems, and there is no note.
TEST(TableEnd, ShortOfTheCardIsSoundUnlessTheBackupIsNotThere)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    vt::TempDir dir;
    const std::string path = (dir / "card.img").string();
    vt::GptImage card(kCard);
    card.partitions = {{2048, 4095}};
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
    ASSERT_EQ(table->problems.size(), 3u);
    EXPECT_EQ(table->problems[0].kind, TableProblemKind::header_crc);
    EXPECT_EQ(table->problems[0].part, TablePart::backup_header);
    EXPECT_EQ(table->problems[1].kind, TableProblemKind::backup_misplaced);
    EXPECT_EQ(table->problems[1].found, kCard - 1);
    EXPECT_EQ(table->problems[1].expected, 2 * kCard - 1);
    // The protective MBR, made for the smaller card, no longer matches a table that ends there.
    EXPECT_EQ(table->problems[2].kind, TableProblemKind::protective_mbr_size);
    EXPECT_EQ(table->problems[2].found, kCard - 1);
}

struct OwnCase {
    const char* name;
    std::uint8_t mbrType;  // sector 0's one partition; 0: a blank sector 0
    std::uint32_t entrySize;
    std::vector<TableProblemKind> problems;
    std::size_t partitions;  // read from the entries: none where they fail their CRC-32
};

const OwnCase kOwn[] = {
    {"BlankSectorZero", 0, 128, {TableProblemKind::no_protective_mbr}, 1},
    {"ForeignSectorZero", 0x83, 128,
     {TableProblemKind::no_protective_mbr, TableProblemKind::mbr_partition_unmatched}, 1},
    // The library takes only 128-byte entries; 129 is no size an entry has.
    {"EntriesOf129Bytes", 0xEE, 129, {TableProblemKind::entry_size, TableProblemKind::entry_size}, 0},
    // A multiple of 128 that is not 128 times a power of two.
    {"EntriesOf384Bytes", 0xEE, 384, {TableProblemKind::entry_size, TableProblemKind::entry_size}, 0},
    // 256-byte entries are an entry size: the primary array (of 128-byte
    // ones) then fails its CRC-32, and the backup's, twice as long as was
    // written, runs past the card.
    {"EntriesOf256Bytes", 0xEE, 256, {TableProblemKind::entries_crc, TableProblemKind::entries_outside}, 0},
};

class OwnChecks : public testing::TestWithParam<OwnCase> {};

TEST_P(OwnChecks, ADamagedGptWithWhatItHolds)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    const OwnCase& c = GetParam();
    vt::TempDir dir;
    vt::GptImage card(kCard);
    card.partitions = {{2048, 4095}};
    card.mbrType = c.mbrType;
    card.entrySize = c.entrySize;
    vt::write_gpt_image((dir / "card.img").string(), card);
    const Result<inspect::PartitionTable> table = table_of((dir / "card.img").string());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind, inspect::TableKind::gpt);
    std::vector<TableProblemKind> kinds;
    for (const inspect::TableProblem& p : table->problems) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, c.problems);
    ASSERT_EQ(table->partitions.size(), c.partitions);
    if (c.partitions > 0) {
        EXPECT_EQ(table->partitions[0].first, 2048u);
        EXPECT_EQ(table->partitions[0].last, 4095u);
        EXPECT_EQ(table->partitions[0].type, "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    }
    ASSERT_GE(table->regions.size(), 3u);
    EXPECT_EQ(table->regions[0], (inspect::TableRegion{TablePart::mbr, 0, 0}));
    EXPECT_EQ(table->regions[1], (inspect::TableRegion{TablePart::primary_header, 1, 1}));
    EXPECT_NE(std::find(table->regions.begin(), table->regions.end(),
                        inspect::TableRegion{TablePart::backup_header, kCard - 1, kCard - 1}),
              table->regions.end());
}

INSTANTIATE_TEST_SUITE_P(Gpt, OwnChecks, testing::ValuesIn(kOwn),
                         [](const testing::TestParamInfo<OwnCase>& info) { return std::string(info.param.name); });

// A primary header whose entries fail their CRC-32: the partitions are the
// backup's, and the primary's entries a problem.
TEST(OwnChecks, PartitionsFromTheBackupWhereThePrimaryEntriesFail)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    vt::TempDir dir;
    const std::string path = (dir / "card.img").string();
    vt::GptImage card(kCard);
    card.partitions = {{2048, 4095}, {4096, 6143}};
    vt::write_gpt_image(path, card);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(::pwrite(fd, junk, sizeof(junk), 2 * 512 + 32), 8);  // entry 1's first sector
    ::close(fd);
    const Result<inspect::PartitionTable> table = table_of(path);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind, inspect::TableKind::gpt);
    ASSERT_EQ(table->partitions.size(), 2u);
    EXPECT_EQ(table->partitions[0].first, 2048u);
    EXPECT_EQ(table->partitions[1].last, 6143u);
    EXPECT_EQ(table->partitions[0].typeName, "Linux filesystem");
    ASSERT_FALSE(table->problems.empty());
    EXPECT_EQ(table->problems[0].kind, TableProblemKind::entries_crc);
    EXPECT_EQ(table->problems[0].part, TablePart::primary_entries);
}

// A hybrid MBR made by sgdisk: its partition beside the protective one is
// the GPT's partition 1, sector for sector, and a part of the table.
TEST(HybridMbr, APartitionTheGptHasIsSound)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    REQUIRE_CARD_TOOL("sgdisk", "gdisk");
    vt::TempDir dir;
    vt::make_card(dir.path(), "card.img", "label: gpt\nstart=2048, size=2048, name=boot\nstart=4096, name=root\n", {},
                  kCard);
    const vt::RunResult made = vt::shell_in(dir.path(), "sgdisk -h 1 card.img");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const Result<inspect::PartitionTable> table = table_of((dir / "card.img").string());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind, inspect::TableKind::gpt);
    EXPECT_TRUE(table->problems.empty());
    const auto hybrid = std::find_if(table->regions.begin(), table->regions.end(),
                                     [](const inspect::TableRegion& r) { return r.part == TablePart::mbr_partition; });
    ASSERT_NE(hybrid, table->regions.end());
    EXPECT_EQ(hybrid->first, 2048u);
    EXPECT_EQ(hybrid->last, 4095u);
    EXPECT_NE(hybrid->number, 0u);
}

// An extended partition with two logical partitions, made by sfdisk, whose
// dump is the oracle: the container and the logical partitions listed, and
// each EBR (the container's first sector, and one before partition 6) a
// part of the table. A link of the chain pointing back at its own EBR ends
// the chain there.
TEST(ExtendedPartitions, EachEbrIsAPartOfTheTable)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    vt::TempDir dir;
    vt::make_card(dir.path(), "card.img",
                  "label: dos\nstart=2048, size=4096, type=c\nstart=8192, size=20000, type=5\n"
                  "start=10240, size=4096, type=83\nstart=16384, size=4096, type=83\n",
                  {}, 32768);
    const std::string path = (dir / "card.img").string();
    Result<inspect::PartitionTable> table = table_of(path);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind, inspect::TableKind::mbr);
    EXPECT_TRUE(table->problems.empty());
    const nlohmann::json oracle = nlohmann::json::parse(vt::shell_in(dir.path(), "sfdisk -J card.img").out);
    const nlohmann::json& expected = oracle["partitiontable"]["partitions"];
    ASSERT_EQ(table->partitions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string node = expected[i]["node"];
        const std::uint64_t start = expected[i]["start"];
        const std::uint64_t size = expected[i]["size"];
        EXPECT_EQ("card.img" + std::to_string(table->partitions[i].number), node);
        EXPECT_EQ(table->partitions[i].first, start);
        EXPECT_EQ(table->partitions[i].last, start + size - 1);
        EXPECT_EQ(table->partitions[i].extended, expected[i]["type"] == "5") << node;
    }
    EXPECT_EQ(table->regions, (std::vector<inspect::TableRegion>{
                                  {TablePart::mbr, 0, 0}, {TablePart::ebr, 8192, 8192}, {TablePart::ebr, 14336, 14336}}));

    // The second EBR's link made to point at itself: the chain ends there,
    // each EBR once.
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::uint8_t link[16] = {};
        link[4] = 0x05;
        put_le32(link + 8, 14336 - 8192);
        put_le32(link + 12, 2048);
        ASSERT_EQ(::pwrite(fd, link, sizeof(link), 14336 * 512 + 446 + 16), 16);
        ::close(fd);
    }
    table = table_of(path);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->regions, (std::vector<inspect::TableRegion>{
                                  {TablePart::mbr, 0, 0}, {TablePart::ebr, 8192, 8192}, {TablePart::ebr, 14336, 14336}}));

    // The first EBR's link made to point at itself: the chain ends there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint8_t zeros[4] = {};
    ASSERT_EQ(::pwrite(fd, zeros, 4, 8192 * 512 + 446 + 16 + 8), 4);
    ::close(fd);
    table = table_of(path);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->regions, (std::vector<inspect::TableRegion>{{TablePart::mbr, 0, 0}, {TablePart::ebr, 8192, 8192}}));
}

// Two extended partitions in one MBR, the first past the card's end: a
// problem naming both, each primary entry a partition, the EBR of the one on
// the card a part of the table; the library is not asked (it leaks on such
// a table).
TEST(ExtendedPartitions, TwoInOneMbrAreAProblem)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    vt::TempDir dir;
    vt::Bytes card(16384 * 512, 0);
    const auto entry = [&card](std::size_t at, std::uint8_t type, std::uint32_t start, std::uint32_t count) {
        card[at + 4] = type;
        put_le32(card.data() + at + 8, start);
        put_le32(card.data() + at + 12, count);
    };
    entry(446, 0x05, 20000, 100);
    entry(446 + 16, 0x05, 4096, 2048);
    entry(446 + 32, 0x83, 2048, 1024);
    card[510] = 0x55;
    card[511] = 0xAA;
    entry(4096 * 512 + 446, 0x83, 64, 100);  // the EBR's logical partition
    card[4096 * 512 + 510] = 0x55;
    card[4096 * 512 + 511] = 0xAA;
    vt::write_bytes(dir / "card.img", card);

    const Result<inspect::PartitionTable> table = table_of((dir / "card.img").string());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind, inspect::TableKind::mbr);
    std::vector<std::string> partitions;
    for (const inspect::Partition& p : table->partitions) {
        partitions.push_back(std::to_string(p.number) + ": " + std::to_string(p.first) + ".." + std::to_string(p.last) +
                             (p.extended ? " extended" : ""));
    }
    EXPECT_EQ(partitions, (std::vector<std::string>{"1: 20000..20099 extended", "2: 4096..6143 extended", "3: 2048..3071"}));
    EXPECT_EQ(table->regions, (std::vector<inspect::TableRegion>{{TablePart::mbr, 0, 0}, {TablePart::ebr, 4096, 4096}}));
    std::vector<TableProblemKind> kinds;
    for (const inspect::TableProblem& p : table->problems) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, (std::vector<TableProblemKind>{TableProblemKind::extended_twice, TableProblemKind::partition_outside}));
    EXPECT_EQ(table->problems[0].number, 1u);
    EXPECT_EQ(table->problems[0].other, 2u);
}

// The same in front of a sound GPT (a hybrid MBR no tool writes): the GPT is
// read by our checks, its partitions those of its entries, and each
// extended entry a hybrid partition that is none of the GPT's. The library
// is not asked here either: were it, the sanitizer runs would fail on the
// 512 bytes it leaks.
TEST(ExtendedPartitions, TwoInFrontOfAGptLeaveTheGptRead)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    vt::TempDir dir;
    const std::string path = (dir / "card.img").string();
    vt::GptImage gpt(kCard);
    gpt.partitions = {{2048, 4095}, {4096, 6143}};
    vt::write_gpt_image(path, gpt);
    std::uint8_t entries[32] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        entries[i * 16 + 4] = i == 0 ? 0x0F : 0x05;
        put_le32(entries + i * 16 + 8, 7000 + i * 100);
        put_le32(entries + i * 16 + 12, 50);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, entries, sizeof(entries), 446 + 16), 32);
    ::close(fd);

    const Result<inspect::PartitionTable> table = table_of(path);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->kind, inspect::TableKind::gpt);
    ASSERT_EQ(table->partitions.size(), 2u);
    EXPECT_EQ(table->partitions[1].first, 4096u);
    std::vector<std::string> problems;
    for (const inspect::TableProblem& p : table->problems) {
        problems.push_back(std::to_string(static_cast<int>(p.kind)) + " " + std::to_string(p.number) + " " +
                           std::to_string(p.found) + ".." + std::to_string(p.expected));
    }
    const auto unmatched = [](std::size_t number, std::uint64_t first) {
        return std::to_string(static_cast<int>(TableProblemKind::mbr_partition_unmatched)) + " " +
               std::to_string(number) + " " + std::to_string(first) + ".." + std::to_string(first + 49);
    };
    EXPECT_EQ(problems, (std::vector<std::string>{unmatched(2, 7000), unmatched(3, 7100)}));
}

}  // namespace
