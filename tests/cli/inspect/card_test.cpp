// SPDX-License-Identifier: MIT
// End-to-end: vorlink-inspect on card images with a partition table, made
// here with sfdisk: the table shown in the card's sectors, and every find
// checked against it (the table's own sectors, the partitions).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/cards.h"
#include "support/tool.h"
#include "util/le.h"

namespace {

using vt::Bytes;
using vt::RunResult;

constexpr std::size_t kSector = 512;

// What the test does to a card after sfdisk made it.
enum class Damage {
    none,
    zeroPrimaryHeader,  // the primary GPT header zeroed: the backup is sound
    grow,               // the card made twice as large, as when an image is written to a larger card
    overlapMbr,         // the MBR's second partition moved to start inside the first
    pastEnd,            // the MBR's first partition made longer than the card
    foreignBackup,      // the backup GPT (entries and header) of another card of the same size
};

struct CardCase {
    const char* name;
    const char* table;  // sfdisk's input; nullptr: no table
    std::vector<std::size_t> sectors;  // where the legacy idblock is written
    Damage damage = Damage::none;
    // The lines verify prints, with %n for the idblock's last sector when
    // written at the first of sectors. CRC-32 values, which change with the
    // GUIDs sfdisk makes up, are compared as 0x?.
    std::vector<std::string> verified;
    int status = 0;
};

const char* const kGpt = "label: gpt\nstart=2048, size=40960, name=boot\nstart=43008, name=root\n";
const char* const kMbr = "label: dos\nstart=2048, size=40960, type=c\n";
const char* const kMbrTwo = "label: dos\nstart=2048, size=40960, type=c\nstart=43008, size=20000, type=83\n";
const char* const kOk = "legacy idblock, ok (header sectors and sizes; payloads not checksummed in this layout)";

const CardCase kCards[] = {
    {"GptGapBeforePartitionOne", kGpt, {64}, Damage::none, {std::string("card.img sector 64 (offset 32768): ") + kOk}, 0},
    {"GptTwoCopies", kGpt, {64, 1024}, Damage::none,
     {std::string("card.img sector 64 (offset 32768): ") + kOk, std::string("card.img sector 1024 (offset 524288): ") + kOk},
     0},
    {"GptAcrossPartitionOne", kGpt, {2040}, Damage::none,
     {"card.img sector 2040 (offset 1044480): legacy idblock, sectors 2040..%n overlap partition 1 (sectors "
      "2048..43007)"},
     1},
    {"GptOverThePrimaryEntries", kGpt, {16}, Damage::none,
     {"card.img: GPT partition table: the primary GPT entries have CRC-32 0x?, their header stores 0x?",
      "card.img sector 16 (offset 8192): legacy idblock, sectors 16..%n overlap the primary GPT entries (sectors "
      "2..33)"},
     1},
    {"GptOverTheBackupEntries", kGpt, {131020}, Damage::none,
     {"card.img: GPT partition table: the backup GPT entries have CRC-32 0x?, their header stores 0x?",
      "card.img sector 131020 (offset 67082240): legacy idblock, sectors 131020..%n overlap the backup GPT entries "
      "(sectors 131039..131070)"},
     1},
    {"GptDamagedPrimaryWithSoundBackup", kGpt, {64}, Damage::zeroPrimaryHeader,
     {"card.img: GPT partition table: no primary GPT header at sector 1",
      std::string("card.img sector 64 (offset 32768): ") + kOk},
     1},
    {"GptGrownCard", kGpt, {64}, Damage::grow,
     {"card.img: GPT partition table: note: the table ends at sector 131071, short of the card's last sector 262143 "
      "(an image written to a larger card): sfdisk --relocate gpt-bak-std card.img moves its backup to the card's end",
      std::string("card.img sector 64 (offset 32768): ") + kOk},
     0},
    {"GptBackupOfAnotherCard", kGpt, {64}, Damage::foreignBackup,
     {"card.img: GPT partition table: the primary and backup GPT headers describe different tables",
      std::string("card.img sector 64 (offset 32768): ") + kOk},
     1},
    {"MbrGapBeforePartitionOne", kMbr, {64}, Damage::none, {std::string("card.img sector 64 (offset 32768): ") + kOk}, 0},
    {"MbrAcrossPartitionOne", kMbr, {2040}, Damage::none,
     {"card.img sector 2040 (offset 1044480): legacy idblock, sectors 2040..%n overlap partition 1 (sectors "
      "2048..43007)"},
     1},
    {"MbrOverlappingPartitions", kMbrTwo, {64}, Damage::overlapMbr,
     {"card.img: MBR partition table: partitions 1 and 2 share sectors 40000..43007",
      std::string("card.img sector 64 (offset 32768): ") + kOk},
     1},
    {"MbrPartitionPastTheEnd", kMbr, {64}, Damage::pastEnd,
     {"card.img: MBR partition table: partition 1 ends at sector 202047, past the card's last sector 131071",
      std::string("card.img sector 64 (offset 32768): ") + kOk},
     1},
    {"NoTable", nullptr, {64}, Damage::none, {std::string("card.img sector 64 (offset 32768): ") + kOk}, 0},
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
        vt::make_card(dir.path(), name, table, parts);
    }
};

TEST_P(Cards, TableShownAndFindsPlaced)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const CardCase& c = GetParam();
    std::vector<std::pair<std::size_t, const Bytes*>> parts;
    for (const std::size_t sector : c.sectors) parts.emplace_back(sector, &legacy);
    make_card("card.img", c.table, parts);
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
        put_le32(card.data() + 0x1CE + 8, 40000);  // entry 2's first sector
        break;
    case Damage::pastEnd:
        put_le32(card.data() + 0x1BE + 12, 200000);  // entry 1's sector count
        break;
    case Damage::foreignBackup: {
        make_card("other.img", "label: gpt\nstart=4096, name=data\n", {});
        const Bytes other = vt::read_bytes(dir / "other.img");
        std::copy(other.end() - 33 * kSector, other.end(), card.end() - 33 * kSector);
        break;
    }
    }
    vt::write_bytes(dir / "card.img", card);

    std::string expected;
    const std::string last = std::to_string(c.sectors.front() + legacy.size() / kSector - 1);
    for (std::string line : c.verified) {
        if (const std::size_t at = line.find("%n"); at != std::string::npos) line.replace(at, 2, last);
        expected += line + "\n";
    }
    const RunResult verified = vt::run_inspect({"verify", "card.img"}, dir.path());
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

    const RunResult listed = vt::run_inspect({"list", "card.img"}, dir.path());
    if (c.table == nullptr) {
        EXPECT_EQ(listed.out.find("partition table"), std::string::npos) << listed.out;
    } else if (c.table == kGpt && c.damage != Damage::grow) {
        EXPECT_NE(listed.out.find("card.img: GPT partition table, 131072 sectors\n"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("  2048..43007                    40960  partition 1  boot  ("), std::string::npos)
            << listed.out;
        EXPECT_NE(listed.out.find("  131071                             1  backup GPT header\n"), std::string::npos)
            << listed.out;
        // --map: a bar for each row to the card's scale.
        const RunResult mapped = vt::run_inspect({"list", "--map", "card.img"}, dir.path());
        EXPECT_NE(mapped.out.find("  40960  |#############                           |  partition 1  boot  ("),
                  std::string::npos)
            << mapped.out;
        // The finds stand among the table's rows, at their sectors.
        const std::string at = std::to_string(c.sectors.front());
        EXPECT_NE(listed.out.find("\n  " + at + ".." + last), std::string::npos) << listed.out;
    } else if (c.table == kMbr && c.damage == Damage::none) {
        EXPECT_NE(listed.out.find("card.img: MBR partition table, 131072 sectors\n"), std::string::npos) << listed.out;
        EXPECT_NE(listed.out.find("  2048..43007                    40960  partition 1  (0x0c)\n"), std::string::npos)
            << listed.out;
    }
}

// On a card with a sound table only what lies outside the partitions is
// searched, where a boot ROM reads; --all searches the partitions too.
TEST_F(Cards, PartitionsAreSearchedOnlyWithAll)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("card.img", kGpt, {{64, &legacy}, {10000, &legacy}});
    const std::string ok = "card.img sector 64 (offset 32768): legacy idblock, ok (header sectors and sizes; payloads "
                           "not checksummed in this layout)\n";

    RunResult r = vt::run_inspect({"verify", "card.img"}, dir.path());
    EXPECT_EQ(r.out, ok);
    EXPECT_EQ(r.status, 0);
    r = vt::run_inspect({"verify", "--all", "card.img"}, dir.path());
    EXPECT_EQ(r.out, ok + "card.img sector 10000 (offset 5120000): legacy idblock, sectors 10000..10035 overlap "
                          "partition 1 (sectors 2048..43007)\n");
    EXPECT_EQ(r.status, 1);
    // --sector looks where it is told, partition or not.
    r = vt::run_inspect({"verify", "--sector", "10000", "card.img"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("overlap partition 1"), std::string::npos) << r.out;
}

// Two cards compared whole: their tables, and their finds paired by sector
// (one matched, one moved, one missing).
TEST_F(Cards, DiffPairsTheFindsOfTwoCards)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("a.img", kGpt, {{64, &legacy}, {1024, &fresh}});
    make_card("b.img", "label: gpt\nstart=2048, size=50000, name=boot\nstart=52048, name=root\n",
         {{64, &legacy}, {1500, &fresh}});

    RunResult r = vt::run_inspect({"diff", "a.img", "a.img"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    r = vt::run_inspect({"diff", "a.img", "b.img"}, dir.path());
    EXPECT_EQ(r.out, vt::lines({"partition 1 sectors: 2048..43007 -> 2048..52047",
                                "partition 2 sectors: 43008..129023 -> 52048..129023",
                                "sector 1024: new idblock -> nothing", "sector 1500: nothing -> new idblock"}));
    EXPECT_EQ(r.status, 1);
    // The moved copy, compared where it stands on each card.
    r = vt::run_inspect({"diff", "--sector", "1024:1500", "a.img", "b.img"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

// A card on a block device is the same card: its table read from the
// device, the search held to the gaps, the placement checked. The loop
// device is read-only and always detached.
TEST_F(Cards, LoopDeviceOfACard)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    make_card("card.img", kGpt, {{64, &legacy}, {2040, &legacy}});
    const RunResult attached = shell("losetup -f --show -r card.img 2>/dev/null");
    if (attached.status != 0 || attached.out.empty()) GTEST_SKIP() << "no loop device here (losetup needs root)";
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    const RunResult verified = vt::run_inspect({"verify", device}, dir.path());
    const RunResult listed = vt::run_inspect({"list", device}, dir.path());
    shell("losetup -d " + device);

    EXPECT_EQ(verified.out, vt::lines({device + " sector 64 (offset 32768): " + kOk,
                                       device + " sector 2040 (offset 1044480): legacy idblock, sectors 2040..2075 "
                                                "overlap partition 1 (sectors 2048..43007)"}));
    EXPECT_EQ(verified.status, 1) << verified.err;
    EXPECT_NE(listed.out.find(device + ": GPT partition table, 131072 sectors\n"), std::string::npos) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Placement, Cards, testing::ValuesIn(kCards),
                         [](const testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });

}  // namespace
