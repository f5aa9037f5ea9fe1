// SPDX-License-Identifier: MIT
// End-to-end: the cards users have and sfdisk's defaults never make, each
// read the same as a file, from standard input and as a loop device: a GPT
// of 4096-byte sectors, an extended partition with two logical ones, a
// partition over the table, a GPT the library rejects, tens of thousands of
// partitions, an entry array claimed larger than any table. For each, the
// lines verify prints, its status, and the rows of list that show the
// table's parts where they are.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/cards.h"
#include "support/gpt_image.h"
#include "support/tool.h"

namespace {

using vt::Bytes;
using vt::RunResult;

const char* const kOk = "legacy idblock, ok (header sectors and sizes; payloads not checksummed in this layout)";

// "NAME sector N (offset N * 512): " followed by what; NAME stands for the
// card, named as each run names it.
std::string at(std::size_t sector, const std::string& what)
{
    return "NAME sector " + std::to_string(sector) + " (offset " + std::to_string(sector * 512) + "): " + what;
}

struct MadeCard {
    const char* name;
    // Makes card.img in dir, with the legacy idblock at the sectors given.
    std::function<void(const vt::fs::path& dir, const Bytes& legacy)> make;
    std::vector<std::string> verified;  // NAME for the card
    int status;
    std::vector<std::string> rows;  // lines of list, each whole
    const char* loopOptions = "-r";
};

void gpt_card(const vt::fs::path& dir, const vt::GptImage& card, const Bytes& legacy, std::vector<std::size_t> finds)
{
    vt::write_gpt_image((dir / "card.img").string(), card);
    for (const std::size_t sector : finds) vt::write_at_sector(dir / "card.img", sector, legacy);
}

vt::GptImage with_partitions(vt::GptImage card, std::vector<std::pair<std::uint64_t, std::uint64_t>> partitions)
{
    card.partitions = std::move(partitions);
    return card;
}

const char* const kLinux = "(Linux filesystem, 0FC63DAF-8483-4772-8E79-3D69D8477DE4)";

const MadeCard kMade[] = {
    // 4096-byte sectors: the entries in 512-byte sectors 16..47, the
    // partition from its logical sector 256 (512-byte sector 2048).
    {"Gpt4096",
     [](const vt::fs::path& dir, const Bytes& legacy) {
         gpt_card(dir, with_partitions(vt::GptImage(1024, 4096), {{256, 767}}), legacy, {64});
     },
     {at(64, kOk)},
     0,
     {"NAME: GPT partition table, 8192 sectors; the table counts in 4096-byte sectors",
      "  16..47                            32  primary GPT entries",
      "  64..99                            36  legacy idblock: ok",
      "  2048..6143                      4096  partition 1  " + std::string(kLinux),
      "  8152..8183                        32  backup GPT entries"},
     "-r --sector-size 4096"},
    // A find over the primary entries of a 4096-byte-sector card.
    {"Gpt4096OverTheEntries",
     [](const vt::fs::path& dir, const Bytes& legacy) {
         gpt_card(dir, with_partitions(vt::GptImage(1024, 4096), {{256, 767}}), legacy, {40});
     },
     {"NAME: GPT partition table: the primary GPT entries have CRC-32 0x?, their header stores 0x?",
      at(40, "legacy idblock, sectors 40..75 overlap the primary GPT entries (sectors 16..47)")},
     1,
     {"  16..47                            32  primary GPT entries"},
     "-r --sector-size 4096"},
    // An extended partition (sectors 2048..8047) with two logical ones, made
    // by sfdisk: each EBR a part of the table, the container a partition.
    {"ExtendedWithTwoLogical",
     [](const vt::fs::path& dir, const Bytes& legacy) {
         vt::make_sparse_card(dir, "card.img",
                              "label: dos\nstart=2048, size=6000, type=5\nstart=4096, size=1000, type=83\n"
                              "start=6144, size=1000, type=83\n",
                              {{64, &legacy}}, 8192);
     },
     {at(64, kOk)},
     0,
     {"  2048                               1  EBR", "  2048..8047                      6000  partition 1  (Extended, 0x05)",
      "  6143                               1  EBR", "  6144..7143                      1000  partition 6  (Linux, 0x83)"}},
    // An MBR partition wholly past the card's end: a problem, and no free
    // space shown beyond the card's last sector.
    {"MbrPartitionPastTheCard",
     [](const vt::fs::path& dir, const Bytes& legacy) {
         vt::make_sparse_card(dir, "card.img", "label: dos\nstart=2048, size=2048, type=c\nstart=4096, size=100\n",
                              {{64, &legacy}}, 8192);
         const Bytes start = {0x28, 0x23, 0, 0};  // entry 2 from sector 9000
         vt::write_at_sector(dir / "card.img", 0, [&] {
             Bytes mbr = vt::read_bytes(dir / "card.img");
             mbr.resize(512);
             std::copy(start.begin(), start.end(), mbr.begin() + 0x1CE + 8);
             return mbr;
         }());
     },
     {"NAME: MBR partition table: partition 2 ends at sector 9099, past the card's last sector 8191", at(64, kOk)},
     1,
     {"  4096..8191                      4096  free\n  9000..9099                       100  partition 2  (Linux, 0x83)"}},
    // Partition 1 over the backup's entries: a problem naming the shared
    // sectors; the table is then not trusted, and its partitions searched.
    {"PartitionOverTheBackup",
     [](const vt::fs::path& dir, const Bytes& legacy) {
         gpt_card(dir, with_partitions(vt::GptImage(8192), {{2048, 8170}}), legacy, {64, 3000});
     },
     {"NAME: GPT partition table: partition 1 shares sectors 8159..8170 with the backup GPT entries", at(64, kOk),
      at(3000, "legacy idblock, sectors 3000..3035 overlap partition 1 (sectors 2048..8170)")},
     1,
     {"  8159..8190                        32  backup GPT entries"}},
    // A header claiming 91 bytes, its CRC-32 over them right: no header
    // (the library takes neither copy), a damaged GPT whose whole card is
    // searched.
    {"HeaderOf91Bytes",
     [](const vt::fs::path& dir, const Bytes& legacy) {
         vt::GptImage card = with_partitions(vt::GptImage(8192), {{2048, 4095}});
         card.headerSize = 91;
         gpt_card(dir, card, legacy, {64, 3000});
     },
     {"NAME: GPT partition table: the primary GPT header claims to be 91 bytes long, not 92 to 512",
      "NAME: GPT partition table: the backup GPT header claims to be 91 bytes long, not 92 to 512", at(64, kOk),
      at(3000, kOk)},
     1,
     {"NAME: GPT partition table, 8192 sectors"}},
    // An entry array claimed larger than a table is read for: named as that
    // limit, the array not read, the card searched whole.
    {"EntryArrayOf2GiB",
     [](const vt::fs::path& dir, const Bytes& legacy) {
         vt::GptImage card = with_partitions(vt::GptImage(8192), {{2048, 4095}});
         card.claimed = 1U << 24;
         gpt_card(dir, card, legacy, {64});
     },
     {"NAME: GPT partition table: the primary GPT entries would take 2147483648 bytes, more than the 8388608 bytes "
      "a table is read for",
      at(64, kOk)},
     1,
     {"  1                                  1  primary GPT header"}},
    // 60,000 one-sector partitions: listed, each a row, and the free space
    // before them searched, in the time of any other card.
    {"SixtyThousandPartitions",
     [](const vt::fs::path& dir, const Bytes& legacy) {
         vt::GptImage card(98304);
         card.entries = 65536;
         card.with_one_sector_partitions(60000);
         for (auto& [first, last] : card.partitions) {  // room for the idblock before partition 1
             first += 100;
             last += 100;
         }
         gpt_card(dir, card, legacy, {16386});
     },
     {at(16386, kOk)},
     0,
     {"  16386..16421                      36  legacy idblock: ok",
      "  16486                              1  partition 1  " + std::string(kLinux),
      "  76485                              1  partition 60000  " + std::string(kLinux),
      "  76486..81918                    5433  free, not searched (--all searches it)"}},
};

void PrintTo(const MadeCard& c, std::ostream* os)
{
    *os << c.name;
}

class MadeCards : public testing::TestWithParam<MadeCard> {
protected:
    vt::TempDir dir;
    Bytes legacy;
    Bytes fresh;
};

std::string named(const std::vector<std::string>& lines, const std::string& name)
{
    std::string text;
    for (std::string line : lines) {
        for (std::size_t at = 0; (at = line.find("NAME", at)) != std::string::npos; at += name.size()) {
            line.replace(at, 4, name);
        }
        text += line + "\n";
    }
    return text;
}

// Every CRC-32 value in text ("0x" and eight hex digits) as 0x?: they
// change with the bytes of the finds.
std::string masked(const std::string& text)
{
    static const std::regex hex("0x[0-9a-f]{8}");
    return std::regex_replace(text, hex, "0x?");
}

void expect_rows(const std::string& listed, const std::vector<std::string>& rows, const std::string& name)
{
    for (const std::string& row : rows) {
        const std::string line = named({row}, name);
        EXPECT_NE(("\n" + listed).find("\n" + line), std::string::npos) << "missing row: " << line << listed;
    }
}

TEST_P(MadeCards, ReadAlikeEverywhere)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    const MadeCard& c = GetParam();
    vt::make_card_idblocks(dir.path(), legacy, fresh);
    ASSERT_FALSE(HasFatalFailure());
    c.make(dir.path(), legacy);
    ASSERT_FALSE(HasFatalFailure());

    const RunResult verified = vt::run_inspect({"verify", "card.img"}, dir.path());
    EXPECT_EQ(masked(verified.out), named(c.verified, "card.img")) << verified.err;
    EXPECT_EQ(verified.status, c.status);
    const RunResult listed = vt::run_inspect({"list", "card.img"}, dir.path());
    expect_rows(listed.out, c.rows, "card.img");

    const std::string inspect = "'" + vt::host_runnable(vt::inspect_path()).string() + "'";
    const RunResult piped = vt::shell_in(dir.path(), inspect + " verify - < card.img");
    EXPECT_EQ(masked(piped.out), named(c.verified, "-")) << piped.err;
    EXPECT_EQ(piped.status, c.status);

    const vt::LoopDevice loop(dir.path(), "card.img", c.loopOptions);
    SKIP_UNLESS_ATTACHED(loop);
    const RunResult onDevice = vt::run_inspect({"verify", loop.device()}, dir.path());
    EXPECT_EQ(masked(onDevice.out), named(c.verified, loop.device())) << onDevice.err;
    EXPECT_EQ(onDevice.status, c.status);
    const RunResult listedDevice = vt::run_inspect({"list", loop.device()}, dir.path());
    expect_rows(listedDevice.out, c.rows, loop.device());
}

INSTANTIATE_TEST_SUITE_P(Made, MadeCards, testing::ValuesIn(kMade),
                         [](const testing::TestParamInfo<MadeCard>& info) { return std::string(info.param.name); });

}  // namespace
