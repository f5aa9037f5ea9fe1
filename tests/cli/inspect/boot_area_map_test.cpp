// SPDX-License-Identifier: MIT
// End-to-end: list --map of a card draws the sectors before its first
// partition a second time, to their own scale, under the card's bars: there
// the finds of a boot area that the card's scale puts in one column stand
// apart. Cards whose boot area holds only the table, or that have no
// partition or no table, keep the card's bars alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cards.h"
#include "support/tool.h"

namespace {

using vt::Bytes;
using vt::RunResult;

struct BootAreaCase {
    const char* name;
    const char* table;  // sfdisk's input; nullptr: no table
    std::size_t sectors;
    bool loaderAt16384;  // a loader image at sector 16384 besides the legacy idblock
    // The lines from the boot area's header on, each whole; empty: no boot
    // area is drawn.
    std::vector<std::string> bootArea;
    std::size_t idblockAt = 64;
};

const BootAreaCase kCases[] = {
    // On the card's scale (1024 sectors a column) the idblock, the loader
    // image and the gaps around them share the first columns.
    {"GptBootCodeBeforePartition",
     "label: gpt\nstart=32768, size=4096, name=boot\n",
     40960,
     true,
     {"  sectors                        count  boot area 0..32767                          what",
      "  0                                  1  |#                                       |  MBR",
      "  1                                  1  |#                                       |  primary GPT header",
      "  2..33                             32  |#                                       |  primary GPT entries",
      "  34..63                            30  |#                                       |  free",
      "  64..99                            36  |#                                       |  legacy idblock: ok",
      "  100..16383                     16284  |####################                    |  free",
      "  16384..16424                      41  |                    #                   |  loader image: ok",
      "  16425..32767                   16343  |                    ####################|  free"}},
    // An MBR's boot area is all but its first sector; the partition listed
    // second starts first.
    {"MbrLowerPartitionSecond",
     "label: dos\nstart=3072, size=1024, type=83\nstart=2048, size=1024, type=c\n",
     8192,
     false,
     {"  sectors                        count  boot area 0..2047                           what",
      "  0                                  1  |#                                       |  MBR",
      "  1..63                             63  |#                                       |  free",
      "  64..99                            36  | #                                      |  legacy idblock: ok",
      "  100..2047                       1948  | #######################################|  free"}},
    // A find that runs into the first partition is the boot area's last
    // row, drawn to the bar's end; the partition is not the boot area's.
    {"FindIntoThePartition",
     "label: dos\nstart=2048, size=1024, type=c\n",
     8192,
     false,
     {"  sectors                        count  boot area 0..2047                           what",
      "  0                                  1  |#                                       |  MBR",
      "  1..2012                         2012  |####################################### |  free",
      "  2013..2048                        36  |                                       #|  legacy idblock: 1 problem"},
     2013},
    {"GptPartitionAtTableEnd", "label: gpt\nfirst-lba: 34\nstart=34, size=4000, name=a\n", 8192, false, {}},
    {"GptWithoutPartitions", "label: gpt\n", 8192, false, {}},
    {"MbrWithoutPartitions", "label: dos\n", 8192, false, {}},
    // Two sectors, the MBR and one free: nothing a second bar shows better.
    {"MbrPartitionAtSectorTwo", "label: dos\nstart=2, size=1024, type=c\n", 8192, false, {}},
    {"NoTable", nullptr, 8192, false, {}},
};

class BootAreaMap : public testing::TestWithParam<BootAreaCase> {
protected:
    vt::TempDir dir;
    Bytes legacy;
    Bytes fresh;

    void can_make_cards() { vt::make_card_idblocks(dir.path(), legacy, fresh); }
};

TEST_P(BootAreaMap, ToItsOwnScale)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const BootAreaCase& c = GetParam();
    std::vector<std::pair<std::size_t, const Bytes*>> parts;
    // The idblock only where the table leaves room for it.
    if (!c.bootArea.empty()) parts.emplace_back(c.idblockAt, &legacy);
    Bytes image;
    if (c.loaderAt16384) {
        vt::write_bytes(dir / "ddr.bin", vt::pattern(3000, 3));
        const RunResult packed = vt::run_tool({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3",
                                               "FlashData.bin", "-3", "FlashBoot.bin", "-o", "loader.img"},
                                              dir.path());
        ASSERT_EQ(packed.status, 0) << packed.out;
        image = vt::read_bytes(dir / "loader.img");
        parts.emplace_back(16384, &image);
    }
    vt::make_sparse_card(dir.path(), "card.img", c.table, parts, c.sectors);

    const RunResult mapped = vt::run_inspect({"list", "--map", "card.img"}, dir.path());
    const std::string& out = mapped.out;
    const std::size_t header = out.find("  boot area ");
    if (c.bootArea.empty()) {
        EXPECT_EQ(header, std::string::npos) << out;
        if (c.table != nullptr) {
            EXPECT_NE(out.find("  card  "), std::string::npos) << out;
        }
        return;
    }
    // The card's bars come first, every row of the card.
    const std::size_t card = out.find("  card  ");
    ASSERT_NE(card, std::string::npos) << out;
    ASSERT_NE(header, std::string::npos) << out;
    EXPECT_LT(card, header);
    EXPECT_NE(out.find("partition 1", card), std::string::npos);
    // The boot area's rows, and nothing of the card after it.
    std::string expected;
    for (const std::string& line : c.bootArea) expected += line + "\n";
    const std::size_t start = out.rfind('\n', header) + 1;
    const std::size_t end = out.find("\n\n", start);
    EXPECT_EQ(out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start), expected) << out;
    // Plain list draws no bars at all, and each row once.
    const RunResult listed = vt::run_inspect({"list", "card.img"}, dir.path());
    EXPECT_EQ(listed.out.find('|'), std::string::npos) << listed.out;
    const std::string mbrRow = "\n  0                                  1  MBR\n";
    const std::size_t mbr = listed.out.find(mbrRow);
    ASSERT_NE(mbr, std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find(mbrRow, mbr + 1), std::string::npos) << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Cards, BootAreaMap, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BootAreaCase>& info) { return std::string(info.param.name); });

}  // namespace
