// SPDX-License-Identifier: MIT
// End-to-end: vorlink-inspect on card images with a partition table, made
// here with sfdisk: the table shown in the card's sectors, and every find
// checked against it (the table's own sectors, the partitions).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cards.h"
#include "support/tool.h"
#include "util/le.h"

namespace {

using vt::Bytes;
using vt::RunResult;
using Json = nlohmann::json;

constexpr std::size_t kSector = 512;
// The cards are 4 MiB: room for every gap and boundary below, and each made
// sparse, written in place.
constexpr std::size_t kCard = 8192;

// What the test does to a card after sfdisk made it.
enum class Damage {
    none,
    zeroPrimaryHeader,  // the primary GPT header zeroed: the backup is sound
    grow,               // the card made twice as large, as when an image is written to a larger card
    overlapMbr,         // the MBR's second partition moved to start inside the first
    pastEnd,            // the MBR's first partition made longer than the card
    foreignBackup,      // the backup GPT (entries and header) of another card of the same size
    bothCopies,         // the primary GPT header zeroed, and the backup's entries broken
    blankSectorZero,    // sector 0 zeroed: the GPT behind it is sound
    hybridOverTheGap,   // a hybrid MBR: a FAT32 entry over sectors 40..2047 beside the protective one
};

// A boot block written on the card, in this order: a later one may write
// over the last sectors of an earlier one.
enum class Block { legacy, fresh };  // 36 sectors; 16 (its image in sectors 4..15)
struct Put {
    std::size_t sector;
    Block block = Block::legacy;
};

struct CardCase {
    const char* name;
    const char* table;  // sfdisk's input; nullptr: no table
    std::vector<Put> puts;
    Damage damage = Damage::none;
    // The lines verify prints. CRC-32 values, which change with the GUIDs
    // sfdisk makes up, are compared as 0x?.
    std::vector<std::string> verified;
    int status = 0;
};

// Three partitions: a gap of one sector between the first two, one of
// 1048 between the last two, 1015 after the last.
const char* const kGpt = "label: gpt\nstart=2048, size=2047, name=boot\nstart=4096, size=1000, name=root\n"
                         "start=6144, size=1000, name=data\n";
const char* const kMbr = "label: dos\nstart=2048, size=2048, type=c\n";
const char* const kMbrTwo = "label: dos\nstart=2048, size=2048, type=c\nstart=4096, size=2000, type=83\n";
const char* const kOk = "legacy idblock, ok (header sectors and sizes; payloads not checksummed in this layout)";

// "card.img sector N (offset N * 512): " followed by what.
std::string at(std::size_t sector, const std::string& what)
{
    return "card.img sector " + std::to_string(sector) + " (offset " + std::to_string(sector * kSector) + "): " + what;
}

const std::string kPrimaryEntriesCrc =
    "card.img: GPT partition table: the primary GPT entries have CRC-32 0x?, their header stores 0x?";

const CardCase kCards[] = {
    {"GptGapBeforePartitionOne", kGpt, {{64}}, Damage::none, {at(64, kOk)}, 0},
    {"GptTwoCopies", kGpt, {{64}, {1024}}, Damage::none, {at(64, kOk), at(1024, kOk)}, 0},
    // Partition 1 starts at 2048: a find may end on the sector before it.
    {"GptEndsRightBeforePartitionOne", kGpt, {{2012}}, Damage::none, {at(2012, kOk)}, 0},
    {"GptEndsOnPartitionOnesFirstSector", kGpt, {{2013}}, Damage::none,
     {at(2013, "legacy idblock, sectors 2013..2048 overlap partition 1 (sectors 2048..4094)")}, 1},
    {"GptAcrossPartitionOne", kGpt, {{2040}}, Damage::none,
     {at(2040, "legacy idblock, sectors 2040..2075 overlap partition 1 (sectors 2048..4094)")}, 1},
    // The primary entries end at sector 33.
    {"GptRightAfterThePrimaryEntries", kGpt, {{34}}, Damage::none, {at(34, kOk)}, 0},
    {"GptOnThePrimaryEntriesLastSector", kGpt, {{33}}, Damage::none,
     {kPrimaryEntriesCrc, at(33, "legacy idblock, sectors 33..68 overlap the primary GPT entries (sectors 2..33)")},
     1},
    {"GptOverThePrimaryEntries", kGpt, {{16}}, Damage::none,
     {kPrimaryEntriesCrc, at(16, "legacy idblock, sectors 16..51 overlap the primary GPT entries (sectors 2..33)")},
     1},
    {"GptOverTheBackupEntries", kGpt, {{8140}}, Damage::none,
     {"card.img: GPT partition table: the backup GPT entries have CRC-32 0x?, their header stores 0x?",
      at(8140, "legacy idblock, sectors 8140..8175 overlap the backup GPT entries (sectors 8159..8190)")},
     1},
    // Back to back: 64..99 and 100..135 share no sector.
    {"GptBackToBack", kGpt, {{64}, {100}}, Damage::none, {at(64, kOk), at(100, kOk)}, 0},
    // 84..99 and 99..134 share sector 99; the new idblock's image lost its
    // last sector to the legacy one, so the search goes on inside it.
    {"GptSharingASector", kGpt, {{84, Block::fresh}, {99}}, Damage::none,
     {at(84, "new idblock, image 0: SHA-256 mismatch; sectors 84..99 overlap the find at sector 99 (sectors 99..134)"),
      at(99, "legacy idblock, sectors 99..134 overlap the find at sector 84 (sectors 84..99)")},
     1},
    // The gaps after the first: one sector between partitions 1 and 2,
    // the holes of a sparse card between 2 and 3, and after the last.
    {"GptInTheOneSectorGap", kGpt, {{4095}}, Damage::none,
     {at(4095, "legacy idblock, sectors 4095..4130 overlap partition 2 (sectors 4096..5095)")}, 1},
    {"GptBetweenPartitions", kGpt, {{5100}}, Damage::none, {at(5100, kOk)}, 0},
    // After the last partition, before the backup GPT: no place for boot
    // code, not searched.
    {"GptAfterTheLastPartition", kGpt, {{7200}}, Damage::none,
     {"card.img: no loader image or idblock found (sectors 7144..8158 after the last partition not searched; --all "
      "searches them)"},
     1},
    {"GptInEveryGap", kGpt, {{64}, {5100}, {7200}}, Damage::none, {at(64, kOk), at(5100, kOk)}, 0},
    {"GptDamagedPrimaryWithSoundBackup", kGpt, {{64}}, Damage::zeroPrimaryHeader,
     {"card.img: GPT partition table: no primary GPT header at sector 1", at(64, kOk)}, 1},
    // A damaged table is not trusted to say where boot code cannot be.
    {"GptDamagedTablesPartitionsSearched", kGpt, {{3000}}, Damage::zeroPrimaryHeader,
     {"card.img: GPT partition table: no primary GPT header at sector 1",
      at(3000, "legacy idblock, sectors 3000..3035 overlap partition 1 (sectors 2048..4094)")},
     1},
    // Neither copy of the GPT holds, and the protective MBR is no table to
    // trust: the whole card is searched.
    {"GptBothCopiesDamaged", kGpt, {{64}, {3000}}, Damage::bothCopies,
     {"card.img: GPT partition table: no primary GPT header at sector 1",
      "card.img: GPT partition table: the backup GPT entries have CRC-32 0x?, their header stores 0x?", at(64, kOk),
      at(3000, kOk)},
     1},
    // A sound GPT behind a blank sector 0: damaged, and searched whole.
    {"GptBehindABlankSectorZero", kGpt, {{64}, {3000}}, Damage::blankSectorZero,
     {"card.img: GPT partition table: valid GPT, sector 0 is no protective MBR", at(64, kOk),
      at(3000, "legacy idblock, sectors 3000..3035 overlap partition 1 (sectors 2048..4094)")},
     1},
    // A hybrid MBR's own partition over the gap: a part of the table, which
    // no GPT partition matches.
    {"GptHybridMbrOverTheGap", kGpt, {{64}}, Damage::hybridOverTheGap,
     {"card.img: GPT partition table: the hybrid MBR's partition 2 (sectors 40..2047) is no partition of the GPT",
      at(64, "legacy idblock, sectors 64..99 overlap the hybrid MBR partition (sectors 40..2047)")},
     1},
    // An image written to a larger card: the table is sound, and ends short.
    {"GptGrownCard", kGpt, {{64}}, Damage::grow,
     {"card.img: GPT partition table: note: the table ends at sector 8191, short of the card's last sector 16383 "
      "(an image written to a larger card): sfdisk --relocate gpt-bak-std card.img moves its backup to the card's end",
      at(64, kOk)},
     0},
    {"GptBackupOfAnotherCard", kGpt, {{64}}, Damage::foreignBackup,
     {"card.img: GPT partition table: the primary and backup GPT headers describe different tables", at(64, kOk)}, 1},
    {"MbrGapBeforePartitionOne", kMbr, {{64}}, Damage::none, {at(64, kOk)}, 0},
    {"MbrRightAfterTheMbr", kMbr, {{1}}, Damage::none, {at(1, kOk)}, 0},
    {"MbrEndsRightBeforePartitionOne", kMbr, {{2012}}, Damage::none, {at(2012, kOk)}, 0},
    {"MbrEndsOnPartitionOnesFirstSector", kMbr, {{2013}}, Damage::none,
     {at(2013, "legacy idblock, sectors 2013..2048 overlap partition 1 (sectors 2048..4095)")}, 1},
    // The free space after the last partition is no place a sound table
    // leaves for boot code: not searched (see FreeSpaceAfterTheTable).
    {"MbrAfterTheLastPartition", kMbr, {{4096}}, Damage::none,
     {"card.img: no loader image or idblock found (sectors 4096..8191 after the last partition not searched; --all "
      "searches them)"},
     1},
    {"MbrOverlappingPartitions", kMbrTwo, {{64}}, Damage::overlapMbr,
     {"card.img: MBR partition table: partitions 1 and 2 share sectors 4000..4095", at(64, kOk)}, 1},
    {"MbrPartitionPastTheEnd", kMbr, {{64}}, Damage::pastEnd,
     {"card.img: MBR partition table: partition 1 ends at sector 10047, past the card's last sector 8191", at(64, kOk)},
     1},
    {"NoTable", nullptr, {{64}}, Damage::none, {at(64, kOk)}, 0},
};

// Text with every CRC-32 value ("0x" and eight hex digits) as 0x?.
std::string masked(std::string text)
{
    static const std::regex hex("0x[0-9a-f]{8}");
    return std::regex_replace(text, hex, "0x?");
}

class Cards : public testing::TestWithParam<CardCase> {
protected:
    vt::TempDir dir;
    Bytes legacy;  // a legacy idblock and a new one, built by vorlink
    Bytes fresh;

    RunResult shell(const std::string& line) { return vt::shell_in(dir.path(), line); }
    void can_make_cards() { vt::make_card_idblocks(dir.path(), legacy, fresh); }
    void make_card(const std::string& name, const char* table,
                   const std::vector<std::pair<std::size_t, const Bytes*>>& parts)
    {
        vt::make_sparse_card(dir.path(), name, table, parts, kCard);
    }
    RunResult inspect(const std::vector<std::string>& args) { return vt::run_inspect(args, dir.path()); }
    // card.img as the case makes it: sfdisk's table, the boot blocks at
    // their sectors, then the damage.
    void make_case_card(const CardCase& c)
    {
        std::vector<std::pair<std::size_t, const Bytes*>> parts;
        for (const Put& put : c.puts) parts.emplace_back(put.sector, put.block == Block::legacy ? &legacy : &fresh);
        make_card("card.img", c.table, parts);
        if (c.damage != Damage::none) {
            Bytes card = vt::read_bytes(dir / "card.img");
            switch (c.damage) {
            case Damage::none:
                break;
            case Damage::zeroPrimaryHeader:
                std::fill_n(card.begin() + kSector, kSector, 0);
                break;
            case Damage::grow:
                card.resize(2 * card.size(), 0);
                break;
            case Damage::overlapMbr:
                put_le32(card.data() + 0x1CE + 8, 4000);  // entry 2's first sector
                break;
            case Damage::pastEnd:
                put_le32(card.data() + 0x1BE + 12, 8000);  // entry 1's sector count
                break;
            case Damage::foreignBackup: {
                make_card("other.img", "label: gpt\nstart=4096, name=data\n", {});
                const Bytes other = vt::read_bytes(dir / "other.img");
                std::copy(other.end() - 33 * kSector, other.end(), card.end() - 33 * kSector);
                break;
            }
            case Damage::bothCopies:
                std::fill_n(card.begin() + kSector, kSector, 0);
                std::fill_n(card.end() - 2 * kSector, kSector, 0xff);
                break;
            case Damage::blankSectorZero:
                std::fill_n(card.begin(), kSector, 0);
                break;
            case Damage::hybridOverTheGap:
                card[0x1CE + 4] = 0x0c;
                put_le32(card.data() + 0x1CE + 8, 40);
                put_le32(card.data() + 0x1CE + 12, 2008);
                break;
            }
            vt::write_bytes(dir / "card.img", card);
        }
    }
};

TEST_P(Cards, TableShownAndFindsPlaced)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const CardCase& c = GetParam();
    make_case_card(c);
    std::string expected;
    for (const std::string& line : c.verified) expected += line + "\n";
    const RunResult verified = inspect({"verify", "card.img"});
    EXPECT_EQ(masked(verified.out), expected);
    EXPECT_EQ(verified.status, c.status);
    // Standard input is a card like any other.
    const RunResult piped = shell("'" + vt::host_runnable(vt::inspect_path()).string() + "' verify - < card.img");
    std::string fromStdin = expected;
    for (std::size_t at = 0; (at = fromStdin.find("card.img", at)) != std::string::npos;) fromStdin.replace(at, 8, "-");
    // A command to mend the card names it as CARD: standard input has no name.
    if (const std::size_t at = fromStdin.find("gpt-bak-std -"); at != std::string::npos) fromStdin.replace(at + 12, 1, "CARD");
    EXPECT_EQ(masked(piped.out), fromStdin);
    EXPECT_EQ(piped.status, c.status);

    const RunResult listed = inspect({"list", "card.img"});
    if (c.table == nullptr) {
        EXPECT_EQ(listed.out.find("partition table"), std::string::npos) << listed.out;
    } else if (c.table == kGpt && c.damage != Damage::grow && c.damage != Damage::bothCopies) {
        EXPECT_NE(listed.out.find("card.img: GPT partition table, 8192 sectors\n"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("\n  2048..4094                      2047  partition 1  boot  ("), std::string::npos)
            << listed.out;
        // The one free sector between partitions 1 and 2 is a row of its own.
        if (c.puts.front().sector != 4095) {
            EXPECT_NE(listed.out.find("\n  4095                               1  free\n  4096..5095 "), std::string::npos)
                << listed.out;
        }
        EXPECT_NE(listed.out.find("\n  8191                               1  backup GPT header\n"), std::string::npos)
            << listed.out;
        // --map: a bar for each row to the card's scale.
        const RunResult mapped = inspect({"list", "--map", "card.img"});
        EXPECT_NE(mapped.out.find("   2047  |          #########                     |  partition 1  boot  ("),
                  std::string::npos)
            << mapped.out;
        // The finds stand among the table's rows, at their sectors; past the
        // last partition, the free space is named as not searched.
        const std::string first = std::to_string(c.puts.front().sector);
        if (c.status == 0) {
            EXPECT_NE(listed.out.find("\n  " + first + ".."), std::string::npos) << listed.out;
        }
        const bool sound = std::none_of(c.verified.begin(), c.verified.end(), [](const std::string& line) {
            return line.find("partition table: ") != std::string::npos;
        });
        if (sound) {
            EXPECT_NE(listed.out.find("\n  7144..8158                      1015  free, not searched (--all searches it)\n"),
                      std::string::npos)
                << listed.out;
        }
    } else if (c.table == kMbr && c.damage == Damage::none) {
        EXPECT_NE(listed.out.find("card.img: MBR partition table, 8192 sectors\n"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("\n  2048..4095                      2048  partition 1  (W95 FAT32 (LBA), 0x0c)\n"), std::string::npos)
            << listed.out;
    }
}

// Each card of the table as a block device (a read-only loop device): the
// same lines, naming the device.
TEST_P(Cards, SameOnALoopDevice)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const CardCase& c = GetParam();
    make_case_card(c);
    const vt::LoopDevice loop(dir.path(), "card.img", "-r");
    SKIP_UNLESS_ATTACHED(loop);
    std::string expected;
    for (std::string line : c.verified) {
        for (std::size_t at = 0; (at = line.find("card.img", at)) != std::string::npos; at += loop.device().size()) {
            line.replace(at, 8, loop.device());
        }
        expected += line + "\n";
    }
    const RunResult verified = inspect({"verify", loop.device()});
    EXPECT_EQ(masked(verified.out), expected) << verified.err;
    EXPECT_EQ(verified.status, c.status);
}

// On a card with a sound table only what lies outside the partitions is
// searched, where a boot ROM reads; --all searches the partitions too.
TEST_F(Cards, PartitionsAreSearchedOnlyWithAll)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("card.img", kGpt, {{64, &legacy}, {3000, &legacy}});

    RunResult r = inspect({"verify", "card.img"});
    EXPECT_EQ(r.out, at(64, kOk) + "\n");
    EXPECT_EQ(r.status, 0);
    r = inspect({"verify", "--all", "card.img"});
    EXPECT_EQ(r.out, vt::lines({at(64, kOk), at(3000, "legacy idblock, sectors 3000..3035 overlap partition 1 "
                                                      "(sectors 2048..4094)")}));
    EXPECT_EQ(r.status, 1);
    // --sector looks where it is told, partition or not.
    r = inspect({"verify", "--sector", "3000", "card.img"});
    EXPECT_EQ(r.out, at(3000, "legacy idblock, sectors 3000..3035 overlap partition 1 (sectors 2048..4094)\n"));
    EXPECT_EQ(r.status, 1);
}

// Past the end of a sound table's last part or partition (an MBR's last
// partition; a small image written to a large card) nothing is searched
// unless asked: list names those sectors, and so does the JSON.
TEST_F(Cards, FreeSpaceAfterTheTableIsSearchedOnlyWithAll)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("card.img", kMbr, {{64, &legacy}, {6000, &legacy}});

    RunResult r = inspect({"verify", "card.img"});
    EXPECT_EQ(r.out, at(64, kOk) + "\n");
    EXPECT_EQ(r.status, 0);
    r = inspect({"list", "card.img"});
    EXPECT_NE(r.out.find("\n  4096..8191                      4096  free, not searched (--all searches it)\n"),
              std::string::npos)
        << r.out;
    Json card = Json::parse(inspect({"verify", "--json", "card.img"}).out)["cards"][0];
    EXPECT_EQ(card["unsearched"], (Json{{"first", 4096}, {"last", 8191}}));

    r = inspect({"verify", "--all", "card.img"});
    EXPECT_EQ(r.out, vt::lines({at(64, kOk), at(6000, kOk)}));
    EXPECT_EQ(r.status, 0);
    card = Json::parse(inspect({"verify", "--all", "--json", "card.img"}).out)["cards"][0];
    EXPECT_TRUE(card["unsearched"].is_null());
    // Before a GPT's backup at the card's end: the free space after the
    // last partition, up to the backup's entries.
    make_card("gpt.img", kGpt, {});
    card = Json::parse(inspect({"verify", "--json", "gpt.img"}).out)["cards"][0];
    EXPECT_EQ(card["unsearched"], (Json{{"first", 7144}, {"last", 8158}}));
    // A last partition that reaches the backup GPT leaves nothing unsearched.
    make_card("full.img", "label: gpt\nstart=2048, size=6111, name=all\n", {});
    card = Json::parse(inspect({"verify", "--json", "full.img"}).out)["cards"][0];
    EXPECT_EQ(card["partitions"][0]["last"], 8158);
    EXPECT_TRUE(card["unsearched"].is_null()) << card["unsearched"];
}

// Two cards compared by their tables, and their finds paired by sector (one
// matched, one moved, one missing): --boot-only leaves their contents out.
TEST_F(Cards, DiffPairsTheFindsOfTwoCards)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("a.img", kGpt, {{64, &legacy}, {1024, &fresh}});
    make_card("b.img",
              "label: gpt\nstart=2048, size=2500, name=boot\nstart=4596, size=500, name=root\n"
              "start=6144, size=1000, name=data\n",
              {{64, &legacy}, {1500, &fresh}});

    RunResult r = inspect({"diff", "a.img", "a.img"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    r = inspect({"diff", "--boot-only", "a.img", "b.img"});
    EXPECT_EQ(r.out, vt::lines({"partition 1 sectors: 2048..4094 -> 2048..4547",
                                "partition 2 sectors: 4096..5095 -> 4596..5095", "sector 1024 kind: new idblock -> nothing",
                                "sector 1500 kind: nothing -> new idblock"}));
    EXPECT_EQ(r.status, 1);
    // The moved copy, compared where it stands on each card.
    r = inspect({"diff", "--sector", "1024:1500", "a.img", "b.img"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);

    // Partitions of one sector, one of them on one card alone: each range
    // both ends included, one sector named alone, in text and in JSON.
    make_card("c.img",
              "label: gpt\nstart=2048, size=2047, name=boot\nstart=4096, size=1000, name=root\n"
              "start=6144, size=1, name=data\nstart=7000, size=1, name=one\n",
              {{64, &legacy}, {1024, &fresh}});
    r = inspect({"diff", "--boot-only", "a.img", "c.img"});
    EXPECT_EQ(r.out, vt::lines({"partition 3 sectors: 6144..7143 -> 6144", "partition 4 sectors: nothing -> 7000"}));
    EXPECT_EQ(r.status, 1);
    r = inspect({"diff", "--json", "--boot-only", "c.img", "a.img"});
    const Json differences = Json::parse(r.out)["differences"];
    ASSERT_EQ(differences.size(), 2u) << r.out;
    EXPECT_EQ(differences[0]["text"], "partition 3 sectors: 6144 -> 6144..7143");
    EXPECT_EQ(differences[0]["a"], "6144");
    EXPECT_EQ(differences[0]["a_sectors"], (Json{{"first", 6144}, {"last", 6144}}));
    EXPECT_EQ(differences[0]["b_sectors"], (Json{{"first", 6144}, {"last", 7143}}));
    EXPECT_EQ(differences[1]["text"], "partition 4 sectors: 7000 -> nothing");
    EXPECT_EQ(differences[1]["what"], "sectors");
    EXPECT_FALSE(Json::parse(r.out).contains("contents"));
    EXPECT_EQ(differences[1]["b"], "nothing");
    EXPECT_EQ(differences[1]["a_sectors"], (Json{{"first", 7000}, {"last", 7000}}));
    EXPECT_FALSE(differences[1].contains("b_sectors"));
}

// Two finds at the same sector of two cards are compared as two files are,
// each line named by the sector.
TEST_F(Cards, DiffComparesTheFindsAtTheSameSector)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    Bytes data = vt::read_bytes(dir / "FlashData.bin");
    data[10] ^= 1;
    vt::write_bytes(dir / "FlashData2.bin", data);
    ASSERT_EQ(vt::run_tool({"idb", "-o", "other.idb", "FlashData2.bin", "FlashBoot.bin"}, dir.path()).status, 0);
    const Bytes other = vt::read_bytes(dir / "other.idb");
    make_card("a.img", kGpt, {{64, &legacy}, {1024, &fresh}});
    make_card("b.img", kGpt, {{64, &other}, {1024, &fresh}});

    RunResult r = inspect({"diff", "--boot-only", "a.img", "b.img"});
    EXPECT_EQ(r.out, "sector 64 FlashData content differs at offset 10 (0xa)\n");
    EXPECT_EQ(r.status, 1);
    r = inspect({"diff", "--json", "--boot-only", "a.img", "b.img"});
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["same"], false);
    ASSERT_EQ(doc["differences"].size(), 1u) << r.out;
    EXPECT_EQ(doc["differences"][0]["where"], "sector 64 FlashData");
    EXPECT_EQ(doc["differences"][0]["what"], "content");
    EXPECT_EQ(doc["differences"][0]["offset"], 10);
    EXPECT_EQ(r.status, 1);
    r = inspect({"diff", "b.img", "b.img"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

// The tables of two cards that hold one find each, the same one at the
// same sector: a partition renamed (to a name with a control character,
// escaped), and a GPT against an MBR of the same partitions.
TEST_F(Cards, DiffComparesTheTablesOfCardsOfOneFindEach)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("a.img", kGpt, {{64, &legacy}});
    make_card("renamed.img",
              "label: gpt\nstart=2048, size=2047, name=\"a\x01" "b\"\nstart=4096, size=1000, name=root\n"
              "start=6144, size=1000, name=data\n",
              {{64, &legacy}});
    make_card("mbr.img", "label: dos\nstart=2048, size=2047, type=83\nstart=4096, size=1000, type=83\n"
                         "start=6144, size=1000, type=83\n",
              {{64, &legacy}});

    RunResult r = inspect({"diff", "--boot-only", "a.img", "renamed.img"});
    EXPECT_EQ(r.out, "partition 1 name: boot -> a\\x01b\n");
    EXPECT_EQ(r.status, 1);
    // A name emptied and a name given read apart.
    const std::string linux = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
    for (const bool forward : {true, false}) {
        r = inspect({"diff", "--boot-only", forward ? "a.img" : "mbr.img", forward ? "mbr.img" : "a.img"});
        const auto changed = [forward](const std::string& a, const std::string& b) {
            return forward ? a + " -> " + b : b + " -> " + a;
        };
        EXPECT_EQ(r.out, vt::lines({"partition table kind: " + changed("GPT", "MBR"),
                                    "partition 1 name: " + changed("boot", "(none)"),
                                    "partition 1 type: " + changed(linux, "0x83"),
                                    "partition 2 name: " + changed("root", "(none)"),
                                    "partition 2 type: " + changed(linux, "0x83"),
                                    "partition 3 name: " + changed("data", "(none)"),
                                    "partition 3 type: " + changed(linux, "0x83")}));
        EXPECT_EQ(r.status, 1);
    }
    const Json doc = Json::parse(inspect({"diff", "--json", "--boot-only", "mbr.img", "a.img"}).out);
    EXPECT_EQ(doc["differences"][1]["a"], "(none)");
    EXPECT_EQ(doc["differences"][1]["b"], "boot");
    for (const char* same : {"a.img", "renamed.img", "mbr.img"}) {
        r = inspect({"diff", same, same});
        EXPECT_EQ(r.out, "") << same;
        EXPECT_EQ(r.status, 0) << same;
    }
}

// The card in JSON: damaged counts the table's problems, 0 when sound; a
// partition's name comes as it is, control characters escaped as JSON
// escapes them, and the text view prints it as \xNN.
TEST_F(Cards, JsonAndTextOfACard)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("card.img",
              "label: gpt\nstart=2048, size=2047, name=\"a\x01" "b\"\nstart=4096, size=1000, name=root\n",
              {{64, &legacy}});
    RunResult r = inspect({"list", "--json", "card.img"});
    EXPECT_EQ(r.out.find('\x01'), std::string::npos) << "a raw control character in the JSON";
    EXPECT_NE(r.out.find("\"name\": \"a\\u0001b\""), std::string::npos) << r.out;
    Json doc = Json::parse(r.out);
    ASSERT_EQ(doc["cards"].size(), 1u) << r.out;
    EXPECT_EQ(doc["cards"][0]["damaged"], 0);
    EXPECT_EQ(doc["cards"][0]["problems"], Json::array());
    ASSERT_EQ(doc["cards"][0]["partitions"].size(), 2u);
    EXPECT_EQ(doc["cards"][0]["partitions"][0]["name"], "a\x01" "b");
    EXPECT_EQ(doc["cards"][0]["partitions"][0]["type"], "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    EXPECT_EQ(r.status, 0);

    r = inspect({"list", "card.img"});
    EXPECT_EQ(r.out.find('\x01'), std::string::npos) << "a raw control character in the text";
    EXPECT_NE(r.out.find("\n  2048..4094                      2047  partition 1  a\\x01b  (Linux filesystem, 0FC63DAF-"),
              std::string::npos)
        << r.out;

    // Damaged: the primary header gone.
    vt::write_at_sector(dir / "card.img", 1, Bytes(kSector, 0));
    for (const char* command : {"list", "verify"}) {
        r = inspect({command, "--json", "card.img"});
        doc = Json::parse(r.out);
        ASSERT_EQ(doc["cards"].size(), 1u) << r.out;
        EXPECT_EQ(doc["cards"][0]["damaged"], 1) << r.out;
        EXPECT_EQ(doc["cards"][0]["problems"], Json::array({"no primary GPT header at sector 1"})) << r.out;
        EXPECT_EQ(doc["ok"], false);
        EXPECT_EQ(r.status, 1);
    }
}

// Among files, the cards come last, after "ok", in the order of their
// operands, while each file's object goes out as it is made: the text is
// still that of the whole value dumped at once.
TEST_F(Cards, JsonOfCardsAmongFiles)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("card.img", kGpt, {{64, &legacy}});
    make_card("mbr.img", kMbrTwo, {{64, &fresh}});
    for (const char* command : {"list", "verify"}) {
        const RunResult r = inspect({command, "--json", "card.img", "legacy.idb", "mbr.img", "missing.img"});
        EXPECT_EQ(r.status, 2) << command << "\n" << r.err;
        const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        EXPECT_TRUE(r.out == doc.dump(2) + "\n") << command << ": not its value dumped whole:\n" << r.out;
        std::vector<std::string> keys;
        for (const auto& [key, value] : doc.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"files", "ok", "cards"})) << command;
        std::vector<std::string> files;
        for (const auto& file : doc["files"]) files.push_back(file["file"]);
        EXPECT_EQ(files, (std::vector<std::string>{"card.img", "legacy.idb", "mbr.img", "missing.img"})) << command;
        ASSERT_EQ(doc["cards"].size(), 2u) << command;
        EXPECT_EQ(doc["cards"][0]["file"], "card.img") << command;
        EXPECT_EQ(doc["cards"][0]["table"], "gpt") << command;
        EXPECT_EQ(doc["cards"][1]["file"], "mbr.img") << command;
        EXPECT_EQ(doc["cards"][1]["partitions"].size(), 2u) << command;
        EXPECT_EQ(doc["ok"], false) << command;
    }
}

// A card on a block device is the same card: its table read from the
// device, the search held to the gaps, the placement checked. The loop
// device is read-only and always detached.
TEST_F(Cards, LoopDeviceOfACard)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("card.img", kGpt, {{64, &legacy}, {2040, &legacy}});
    RunResult verified;
    RunResult listed;
    {
        const vt::LoopDevice loop(dir.path(), "card.img", "-r");
        SKIP_UNLESS_ATTACHED(loop);
        verified = inspect({"verify", loop.device()});
        listed = inspect({"list", loop.device()});
        const std::string device = loop.device();
        EXPECT_EQ(verified.out, vt::lines({device + " sector 64 (offset 32768): " + kOk,
                                           device + " sector 2040 (offset 1044480): legacy idblock, sectors "
                                                    "2040..2075 overlap partition 1 (sectors 2048..4094)"}));
        EXPECT_EQ(verified.status, 1) << verified.err;
        EXPECT_NE(listed.out.find(device + ": GPT partition table, 8192 sectors\n"), std::string::npos) << listed.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Placement, Cards, testing::ValuesIn(kCards),
                         [](const testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });

}  // namespace
