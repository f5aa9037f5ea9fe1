// SPDX-License-Identifier: MIT
// Partition tables read from cards made here: MBRs written byte by byte,
// GPTs and extended partitions by sfdisk, each changed one way at a time.
// Every boundary is named with its values, or sound where it is; sfdisk,
// where it judges the same thing, says the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inspect/partitions.h"
#include "support/cards.h"
#include "support/tool.h"
#include "util/input_file.h"
#include "util/le.h"

namespace {

using inspect::PartitionTable;
using inspect::TablePart;
using inspect::TableProblem;
using inspect::TableProblemKind;
using vt::Bytes;
using Json = nlohmann::json;

constexpr std::size_t kSector = 512;
constexpr std::size_t kCard = 8192;  // 4 MiB

struct MbrEntry {
    std::uint8_t type;
    std::uint32_t first;
    std::uint32_t count;
};

// A card of kCard sectors with an MBR of entries, nothing else on it.
Bytes mbr_card(const std::vector<MbrEntry>& entries)
{
    Bytes card(kCard * kSector, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* entry = card.data() + 0x1BE + 16 * i;
        entry[4] = entries[i].type;
        put_le32(entry + 8, entries[i].first);
        put_le32(entry + 12, entries[i].count);
    }
    card[510] = 0x55;
    card[511] = 0xAA;
    return card;
}

// The reflected CRC-32 of the GPT, bit by bit.
std::uint32_t gpt_crc(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A GPT header's CRC-32 over its bytes, its own field zero.
std::uint32_t header_crc(const Bytes& card, std::size_t sector)
{
    Bytes header(card.begin() + static_cast<std::ptrdiff_t>(sector * kSector),
                 card.begin() + static_cast<std::ptrdiff_t>(sector * kSector + 92));
    std::fill_n(header.begin() + 16, 4, 0);
    return gpt_crc(header.data(), header.size());
}

// The header's CRC-32 stored again after a change to its fields.
void restamp_header(Bytes& card, std::size_t sector)
{
    put_le32(card.data() + sector * kSector + 16, header_crc(card, sector));
}

std::string describe(const TableProblem& p)
{
    return std::to_string(static_cast<int>(p.kind)) + " part " + std::to_string(static_cast<int>(p.part)) + " found " +
           std::to_string(p.found) + " expected " + std::to_string(p.expected) + " partitions " +
           std::to_string(p.number) + "," + std::to_string(p.other);
}

std::vector<std::string> describe(const std::vector<TableProblem>& problems)
{
    std::vector<std::string> out;
    for (const TableProblem& p : problems) out.push_back(describe(p));
    return out;
}

// "N: first..last" of each partition.
std::vector<std::string> partitions_of(const PartitionTable& table)
{
    std::vector<std::string> out;
    for (const inspect::Partition& p : table.partitions) {
        out.push_back(std::to_string(p.number) + ": " + std::to_string(p.first) + ".." + std::to_string(p.last));
    }
    return out;
}

class Tables : public testing::Test {
protected:
    vt::TempDir dir;

    void can_make_cards() {}

    PartitionTable read(const std::string& name)
    {
        InputFile file;
        EXPECT_EQ(file.open((dir / name).string()), 0);
        Result<PartitionTable> table = inspect::read_partition_table(file, name);
        EXPECT_TRUE(table.ok());
        return table ? *table : PartitionTable{};
    }
    PartitionTable read(const Bytes& card)
    {
        vt::write_bytes(dir / "card.img", card);
        return read("card.img");
    }
    // The partitions as sfdisk lists them, extended containers left out.
    std::vector<std::string> sfdisk_partitions(const std::string& name)
    {
        const vt::RunResult listed = vt::shell_in(dir.path(), "sfdisk -J " + name);
        EXPECT_EQ(listed.status, 0) << listed.err;
        std::vector<std::string> out;
        const Json doc = Json::parse(listed.out);
        for (const Json& p : doc["partitiontable"]["partitions"]) {
            const std::string node = p["node"];
            const std::uint64_t first = p["start"];
            const std::uint64_t count = p["size"];
            out.push_back(node.substr(name.size()) + ": " + std::to_string(first) + ".." +
                          std::to_string(first + count - 1));
        }
        return out;
    }
    Bytes gpt_card()
    {
        vt::make_card(dir.path(), "card.img",
                      "label: gpt\nstart=2048, size=2047, name=boot\nstart=4096, size=1000, name=root\n", {}, kCard);
        return vt::read_bytes(dir / "card.img");
    }
};

std::string overlap(std::size_t a, std::size_t b, std::uint64_t first, std::uint64_t last)
{
    return describe(TableProblem{.kind = TableProblemKind::partitions_overlap, .found = first, .expected = last,
                                 .number = a, .other = b});
}

std::string outside(std::size_t n, std::uint64_t last)
{
    return describe(TableProblem{.kind = TableProblemKind::partition_outside, .found = last, .expected = kCard - 1,
                                 .number = n});
}

struct MbrCase {
    const char* name;
    std::vector<MbrEntry> entries;
    std::vector<std::string> partitions;
    std::vector<std::string> problems;
};

const MbrCase kMbrCases[] = {
    {"BackToBack", {{0x83, 2048, 2048}, {0x83, 4096, 1000}}, {"1: 2048..4095", "2: 4096..5095"}, {}},
    {"OneSectorShared",
     {{0x83, 2048, 2048}, {0x83, 4095, 1000}},
     {"1: 2048..4095", "2: 4095..5094"},
     {overlap(1, 2, 4095, 4095)}},
    // Both inside partition 1, which reaches furthest: each named with it.
    {"Nested",
     {{0x83, 2048, 4096}, {0x83, 3000, 1000}, {0x83, 5000, 1000}},
     {"1: 2048..6143", "2: 3000..3999", "3: 5000..5999"},
     {overlap(1, 2, 3000, 3999), overlap(1, 3, 5000, 5999)}},
    {"EndsAtTheLastSector", {{0x83, 2048, kCard - 2048}}, {"1: 2048..8191"}, {}},
    {"EndsOnePastTheLastSector", {{0x83, 2048, kCard - 2047}}, {"1: 2048..8192"}, {outside(1, 8192)}},
};

class MbrTables : public Tables, public testing::WithParamInterface<MbrCase> {};

TEST_P(MbrTables, BoundariesNamedWithTheirValues)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const MbrCase& c = GetParam();
    const PartitionTable table = read(mbr_card(c.entries));
    EXPECT_EQ(table.kind, inspect::TableKind::mbr);
    EXPECT_EQ(table.sectors, kCard);
    EXPECT_EQ(partitions_of(table), c.partitions);
    EXPECT_EQ(describe(table.problems), c.problems);
    EXPECT_EQ(table.damaged(), !c.problems.empty());
    EXPECT_EQ(sfdisk_partitions("card.img"), c.partitions);
}

INSTANTIATE_TEST_SUITE_P(Mbr, MbrTables, testing::ValuesIn(kMbrCases),
                         [](const testing::TestParamInfo<MbrCase>& info) { return std::string(info.param.name); });

TEST_F(Tables, GptSoundAndItsRegions)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    REQUIRE_CARD_TOOL("sgdisk", "gdisk");
    gpt_card();
    const PartitionTable table = read("card.img");
    EXPECT_EQ(table.kind, inspect::TableKind::gpt);
    EXPECT_EQ(describe(table.problems), std::vector<std::string>{});
    EXPECT_EQ(partitions_of(table), (std::vector<std::string>{"1: 2048..4094", "2: 4096..5095"}));
    EXPECT_EQ(partitions_of(table), sfdisk_partitions("card.img"));
    ASSERT_EQ(table.regions.size(), 5u);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {0, 0}, {1, 1}, {2, 33}, {8159, 8190}, {8191, 8191}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table.regions[i].first, expected[i].first) << i;
        EXPECT_EQ(table.regions[i].last, expected[i].second) << i;
    }
    const vt::RunResult verified = vt::shell_in(dir.path(), "sgdisk -v card.img");
    EXPECT_NE(verified.out.find("No problems found."), std::string::npos) << verified.out;
}

// A header whose CRC-32 fails, and headers that name another sector as
// their own (their CRC-32 stored again): each named, and sgdisk agrees
// that something is wrong.
TEST_F(Tables, GptHeadersCheckedByTheirCrcAndTheirOwnSector)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    REQUIRE_CARD_TOOL("sgdisk", "gdisk");
    const Bytes sound = gpt_card();
    // What sgdisk says of the card, and whether it holds words.
    const auto sgdisk_says = [&](const std::string& words) {
        const vt::RunResult verified = vt::shell_in(dir.path(), "sgdisk -v card.img");
        const std::string said = verified.out + verified.err;
        EXPECT_NE(said.find(words), std::string::npos) << said;
    };

    Bytes card = sound;
    card[kSector + 56] ^= 1;  // a byte of the disk's GUID, the CRC-32 left as it was
    PartitionTable table = read(card);
    EXPECT_EQ(describe(table.problems),
              std::vector<std::string>{describe(TableProblem{.kind = TableProblemKind::header_crc,
                                                             .part = TablePart::primary_header,
                                                             .found = header_crc(card, 1),
                                                             .expected = get_le32(card.data() + kSector + 16)})});
    EXPECT_NE(header_crc(card, 1), get_le32(card.data() + kSector + 16));
    sgdisk_says("Invalid CRC on main header data");

    card = sound;
    put_le64(card.data() + kSector + 24, 2);  // the primary header says it is at sector 2
    restamp_header(card, 1);
    table = read(card);
    EXPECT_EQ(describe(table.problems),
              std::vector<std::string>{describe(TableProblem{
                  .kind = TableProblemKind::header_missing, .part = TablePart::primary_header, .found = 1})});
    sgdisk_says("The main header's self-pointer doesn't point to itself");

    card = sound;
    put_le64(card.data() + (kCard - 1) * kSector + 24, kCard - 2);  // the backup says it is one sector earlier
    restamp_header(card, kCard - 1);
    table = read(card);
    EXPECT_EQ(describe(table.problems),
              std::vector<std::string>{describe(TableProblem{
                  .kind = TableProblemKind::header_missing, .part = TablePart::backup_header, .found = kCard - 1})});
    sgdisk_says("The secondary header's self-pointer indicates that it doesn't reside");
}

// Neither copy readable: still a GPT, damaged, with no partitions to trust
// (not the protective MBR's one partition over the whole card).
TEST_F(Tables, GptWithNeitherCopySoundIsNoMbr)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    Bytes card = gpt_card();
    std::fill_n(card.begin() + kSector, kSector, 0);
    std::fill_n(card.end() - 2 * kSector, kSector, 0xff);  // the last sector of the backup entries
    const PartitionTable table = read(card);
    EXPECT_EQ(table.kind, inspect::TableKind::gpt);
    EXPECT_EQ(partitions_of(table), std::vector<std::string>{});
    ASSERT_EQ(table.problems.size(), 2u);
    EXPECT_EQ(describe(table.problems[0]), describe(TableProblem{.kind = TableProblemKind::header_missing,
                                                                 .part = TablePart::primary_header,
                                                                 .found = 1}));
    EXPECT_EQ(table.problems[1].kind, TableProblemKind::entries_crc);
    EXPECT_EQ(table.problems[1].part, TablePart::backup_entries);
    EXPECT_EQ(table.problems[1].expected, get_le32(card.data() + (kCard - 1) * kSector + 88));
}

// An extended partition and its logical partitions are listed with their
// numbers as sfdisk gives them; the table is sound.
TEST_F(Tables, ExtendedPartitionsLogicalPartitionsListed)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    vt::make_card(dir.path(), "card.img",
                  "label: dos\nstart=2048, size=1024, type=83\nstart=4096, size=3072, type=5\n"
                  "start=5120, size=512, type=83\nstart=6144, size=512, type=83\n",
                  {}, kCard);
    const PartitionTable table = read("card.img");
    EXPECT_EQ(table.kind, inspect::TableKind::mbr);
    EXPECT_EQ(partitions_of(table),
              (std::vector<std::string>{"1: 2048..3071", "2: 4096..7167", "5: 5120..5631", "6: 6144..6655"}));
    EXPECT_EQ(partitions_of(table), sfdisk_partitions("card.img"));
    EXPECT_EQ(describe(table.problems), std::vector<std::string>{});
}

// A protective MBR that does not cover the card is named with its values
// (sfdisk warns of it too); what only the library's own checks find is not
// dropped: a logical partition reaching out of its extended partition.
TEST_F(Tables, TheLibrarysOwnChecksCount)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    Bytes card = gpt_card();
    put_le32(card.data() + 0x1BE + 12, 4000);  // the protective MBR's sector count
    PartitionTable table = read(card);
    EXPECT_EQ(table.kind, inspect::TableKind::gpt);
    EXPECT_EQ(describe(table.problems),
              std::vector<std::string>{describe(TableProblem{.kind = TableProblemKind::protective_mbr_size,
                                                             .part = TablePart::mbr,
                                                             .found = 4000,
                                                             .expected = 8191,
                                                             .number = 1})});
    const vt::RunResult listed = vt::shell_in(dir.path(), "sfdisk -l card.img");
    EXPECT_NE(listed.err.find("PMBR size mismatch (4000 != 8191)"), std::string::npos) << listed.err;

    vt::make_card(dir.path(), "card.img",
                  "label: dos\nstart=2048, size=1024, type=83\nstart=4096, size=2048, type=5\n"
                  "start=5120, size=512, type=83\n",
                  {}, kCard);
    card = vt::read_bytes(dir / "card.img");
    ASSERT_EQ(get_le32(card.data() + 4096 * kSector + 0x1BE + 8), 1024u) << "the first EBR is not where it was";
    put_le32(card.data() + 4096 * kSector + 0x1BE + 12, 2500);  // logical 5: 5120..7619, past 6143
    table = read(card);
    EXPECT_EQ(partitions_of(table), (std::vector<std::string>{"1: 2048..3071", "2: 4096..6143", "5: 5120..7619"}));
    // As many as sfdisk's verify counts, each once.
    const vt::RunResult verified = vt::shell_in(dir.path(), "sfdisk --verify card.img");
    const std::string said = verified.out + verified.err;
    EXPECT_NE(said.find("Logical partition 5: not entirely in partition 2."), std::string::npos) << said;
    EXPECT_NE(said.find("\n1 error detected."), std::string::npos) << said;
    EXPECT_EQ(describe(table.problems),
              std::vector<std::string>{describe(TableProblem{.kind = TableProblemKind::unnamed, .found = 1})});
}

}  // namespace
