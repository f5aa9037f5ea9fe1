// SPDX-License-Identifier: MIT
// End-to-end: cards of 4096-byte logical sectors, as an image (made here
// byte by byte) and as a loop device of that sector size partitioned by
// sfdisk. The table is shown in 512-byte sectors with its own unit named
// once; sfdisk -J on the device is the oracle for its partitions.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/cards.h"
#include "support/gpt_image.h"
#include "support/tool.h"

namespace {

using vt::RunResult;

constexpr const char* kTable = "label: gpt\nstart=256, size=5120, name=boot\nstart=5376, name=root\n";

TEST(LogicalSectorCards, AnImageShowsItsTableIn512ByteSectors)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    vt::TempDir dir;
    vt::GptImage card(16384, 4096);
    card.partitions = {{256, 5375}, {5376, 16127}};
    vt::write_gpt_image((dir / "card.img").string(), card);
    const RunResult listed = vt::run_inspect({"list", "card.img"}, dir.path());
    EXPECT_EQ(listed.out, vt::lines({"card.img: GPT partition table, 131072 sectors; the table counts in 4096-byte sectors",
                                     "  sectors                        count  what",
                                     "  0..7                               8  MBR",
                                     "  8..15                              8  primary GPT header",
                                     "  16..47                            32  primary GPT entries",
                                     "  48..2047                        2000  free",
                                     "  2048..43007                    40960  partition 1  (Linux filesystem, 0FC63DAF-8483-4772-8E79-3D69D8477DE4)",
                                     "  43008..129023                  86016  partition 2  (Linux filesystem, 0FC63DAF-8483-4772-8E79-3D69D8477DE4)",
                                     "  129024..131031                  2008  free, not searched (--all searches it)",
                                     "  131032..131063                    32  backup GPT entries",
                                     "  131064..131071                     8  backup GPT header"}));
    EXPECT_EQ(listed.status, 1) << "nothing found on the card";
}

// On a loop device of 4096-byte sectors: the device says its sector size,
// and the partitions are sfdisk's, eight 512-byte sectors to each of its.
TEST(LogicalSectorCards, ALoopDeviceOf4096ByteSectorsAgreesWithSfdisk)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    vt::TempDir dir;
    ASSERT_EQ(vt::shell_in(dir.path(), "truncate -s 64M card.img").status, 0);
    vt::LoopDevice loop(dir.path(), "card.img", "--sector-size 4096");
    SKIP_UNLESS_ATTACHED(loop);
    vt::write_text(dir / "table", kTable);
    const RunResult made = vt::shell_in(dir.path(), "sfdisk -q --no-reread " + loop.device() + " < table");
    ASSERT_EQ(made.status, 0) << made.err;
    const nlohmann::json oracle = nlohmann::json::parse(vt::shell_in(dir.path(), "sfdisk -J " + loop.device()).out);
    ASSERT_EQ(oracle["partitiontable"]["sectorsize"], 4096);

    const RunResult listed = vt::run_inspect({"list", "--json", loop.device()}, dir.path());
    const nlohmann::json card = nlohmann::json::parse(listed.out)["cards"][0];
    EXPECT_EQ(card["logical_sector_size"], 4096);
    EXPECT_EQ(card["damaged"], 0);
    const nlohmann::json& expected = oracle["partitiontable"]["partitions"];
    ASSERT_EQ(card["partitions"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::uint64_t start = expected[i]["start"];
        const std::uint64_t size = expected[i]["size"];
        EXPECT_EQ(card["partitions"][i]["first"], start * 8);
        EXPECT_EQ(card["partitions"][i]["last"], (start + size) * 8 - 1);
        EXPECT_EQ(card["partitions"][i]["name"], expected[i]["name"]);
    }
    EXPECT_EQ(card["regions"][2], (nlohmann::json{{"part", "primary-gpt-entries"}, {"first", 16}, {"last", 47}}));
    // Standard input is the same card, its sector size told by the header's place.
    const RunResult piped = vt::shell_in(
        dir.path(), "'" + vt::host_runnable(vt::inspect_path()).string() + "' list --json - < card.img");
    EXPECT_EQ(nlohmann::json::parse(piped.out)["cards"][0]["partitions"], card["partitions"]);
}

// An MBR says nothing of its sector size: only the device tells it.
TEST(LogicalSectorCards, AnMbrOnA4096ByteDeviceCountsInItsSectors)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    vt::TempDir dir;
    ASSERT_EQ(vt::shell_in(dir.path(), "truncate -s 32M card.img").status, 0);
    vt::LoopDevice loop(dir.path(), "card.img", "--sector-size 4096");
    SKIP_UNLESS_ATTACHED(loop);
    vt::write_text(dir / "table", "label: dos\nstart=256, size=2048, type=c\n");
    const RunResult made = vt::shell_in(dir.path(), "sfdisk -q --no-reread " + loop.device() + " < table");
    ASSERT_EQ(made.status, 0) << made.err;
    const RunResult listed = vt::run_inspect({"list", loop.device()}, dir.path());
    EXPECT_EQ(listed.out, vt::lines({loop.device() + ": MBR partition table, 65536 sectors; the table counts in "
                                                     "4096-byte sectors",
                                     "  sectors                        count  what",
                                     "  0..7                               8  MBR",
                                     "  8..2047                         2040  free",
                                     "  2048..18431                    16384  partition 1  (W95 FAT32 (LBA), 0x0c)",
                                     "  18432..65535                   47104  free, not searched (--all searches it)"}));

    // The image behind the device does not tell its sector size: given,
    // it reads as the device does; not given, as a card of 512-byte sectors.
    const std::string asDevice = listed.out.substr(listed.out.find('\n'));
    RunResult image = vt::run_inspect({"list", "--sector-size", "4096", "card.img"}, dir.path());
    EXPECT_EQ(image.out.substr(image.out.find('\n')), asDevice);
    image = vt::run_inspect({"list", "card.img"}, dir.path());
    EXPECT_NE(image.out.find("\n  256..2303                       2048  partition 1  (W95 FAT32 (LBA), 0x0c)\n"),
              std::string::npos)
        << image.out;
    image = vt::run_inspect({"verify", "--sector-size", "1000", "card.img"}, dir.path());
    EXPECT_EQ(image.err, "vorlink-inspect: --sector-size must be 512, 1024, 2048 or 4096, not '1000'\n"
                         "Try 'vorlink-inspect verify --help'.\n");
    EXPECT_EQ(image.status, 2);
}

}  // namespace
