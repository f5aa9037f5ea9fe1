// SPDX-License-Identifier: MIT
// vorlink-inspect list names what each partition of a card holds, and what
// a card without a table holds whole: cards made by sfdisk and filled by
// mkfs.vfat, mkfs.ext4 and mkswap, read as a file, from standard input and
// through a loop device, in text and in JSON.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cards.h"
#include "support/tool.h"

namespace {

using vt::RunResult;
using Json = nlohmann::json;

// Four partitions of an 8 MiB GPT card: vfat, ext4, swap, and nothing.
constexpr const char* kMakeCard =
    "truncate -s 8M card.img && printf 'label: gpt\\n"
    "start=2048, size=2048, type=uefi, name=boot\\n"
    "start=4096, size=4096, type=linux, name=root\\n"
    "start=8192, size=2048, type=swap\\n"
    "start=10240, size=2048, type=linux\\n' | sfdisk -q card.img && "
    "mkfs.vfat -n BOOT --offset 2048 card.img 1024 >/dev/null && "
    "truncate -s 2M ext4.img && mkfs.ext4 -q -L rootfs ext4.img && "
    "dd if=ext4.img of=card.img bs=512 seek=4096 conv=notrunc status=none && "
    "truncate -s 1M swap.img && mkswap -q swap.img && "
    "dd if=swap.img of=card.img bs=512 seek=8192 conv=notrunc status=none && rm ext4.img swap.img";

const std::vector<std::string> kPartitionRows = {
    "  2048..4095                      2048  partition 1  boot  (EFI System, C12A7328-F81F-11D2-BA4B-00A0C93EC93B)"
    "  vfat 'BOOT'",
    "  4096..8191                      4096  partition 2  root  (Linux filesystem, 0FC63DAF-8483-4772-8E79-3D69D8477DE4)"
    "  ext4 'rootfs'",
    "  8192..10239                     2048  partition 3  (Linux swap, 0657FD6D-A4AB-43C4-84E5-0933C84B4F4F)  swap",
    "  10240..12287                    2048  partition 4  (Linux filesystem, 0FC63DAF-8483-4772-8E79-3D69D8477DE4)",
};

class ListContents : public testing::Test {
protected:
    vt::TempDir dir;

    RunResult shell(const std::string& line) { return vt::shell_in(dir.path(), line); }
    RunResult inspect(const std::vector<std::string>& args) { return vt::run_inspect(args, dir.path()); }
    std::string inspector() { return "'" + vt::host_runnable(vt::inspect_path()).string() + "'"; }

    void make_card()
    {
        if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
        REQUIRE_CARD_TOOL("sfdisk", "fdisk");
        REQUIRE_CARD_TOOL("mkfs.vfat", "dosfstools");
        REQUIRE_CARD_TOOL("mkfs.ext4", "e2fsprogs");
        REQUIRE_CARD_TOOL("mkswap", "util-linux");
        const RunResult made = shell(kMakeCard);
        ASSERT_EQ(made.status, 0) << made.err;
    }
};

// The rows of the partitions, as the card's name gives them.
void expect_partition_rows(const std::string& out, const std::string& name)
{
    EXPECT_EQ(out.rfind(name + ": GPT partition table, 16384 sectors\n", 0), 0u) << out;
    for (const std::string& row : kPartitionRows) {
        EXPECT_NE(out.find("\n" + row + "\n"), std::string::npos) << "no row\n" << row << "\nin\n" << out;
    }
}

// The same rows whether the card is a file or standard input redirected
// from it or piped (spooled).
TEST_F(ListContents, EachPartitionNamedWhereverTheCardIsRead)
{
    make_card();
    if (HasFatalFailure() || IsSkipped()) return;
    const RunResult file = inspect({"list", "card.img"});
    expect_partition_rows(file.out, "card.img");
    const RunResult redirected = shell(inspector() + " list - < card.img");
    expect_partition_rows(redirected.out, "-");
    const RunResult piped = shell("cat card.img | " + inspector() + " list -");
    expect_partition_rows(piped.out, "-");
    // What is left is as it was: nothing found is said on standard error.
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "vorlink-inspect: card.img: no loader image or idblock found\n");
}

// A loop device of the card: the probe takes the device's descriptor, each
// partition its own window of it. Read-only, always detached.
TEST_F(ListContents, EachPartitionNamedOnALoopDevice)
{
    make_card();
    if (HasFatalFailure() || IsSkipped()) return;
    const vt::LoopDevice loop(dir.path(), "card.img", "-r");
    SKIP_UNLESS_ATTACHED(loop);
    const RunResult device = inspect({"list", loop.device()});
    expect_partition_rows(device.out, loop.device());
}

// JSON: each partition's contents, null for the empty one; the card's own
// null where it has a table; verify, which does not probe, null throughout.
TEST_F(ListContents, JsonContents)
{
    make_card();
    if (HasFatalFailure() || IsSkipped()) return;
    const RunResult listed = inspect({"list", "--json", "card.img"});
    const Json doc = Json::parse(listed.out);
    ASSERT_EQ(doc["cards"].size(), 1u) << listed.out;
    const Json& card = doc["cards"][0];
    EXPECT_TRUE(card["contents"].is_null());
    ASSERT_EQ(card["partitions"].size(), 4u);
    const Json& partitions = card["partitions"];
    struct Expected {
        const char* usage;
        const char* type;
        Json label;
    };
    const Expected expected[] = {
        {"filesystem", "vfat", "BOOT"}, {"filesystem", "ext4", "rootfs"}, {"swap", "swap", nullptr}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& c = partitions[i]["contents"];
        SCOPED_TRACE("partition " + std::to_string(i + 1));
        ASSERT_TRUE(c.is_object()) << c;
        EXPECT_EQ(c["usage"], expected[i].usage);
        EXPECT_EQ(c["type"], expected[i].type);
        EXPECT_EQ(c["label"], expected[i].label);
        EXPECT_TRUE(c["uuid"].is_string()) << c;
    }
    EXPECT_TRUE(partitions[3]["contents"].is_null()) << partitions[3];

    const Json verified = Json::parse(inspect({"verify", "--json", "card.img"}).out);
    for (const Json& p : verified["cards"][0]["partitions"]) EXPECT_TRUE(p["contents"].is_null()) << p;
}

// A card without a table that holds a file system: its first line says so,
// the label escaped as names are; JSON lists it as a card of table "none".
// One whose signatures disagree (a FAT boot sector over an ext4 file
// system) says that. A file without a table that holds nothing is no card
// to list.
TEST_F(ListContents, CardWithoutTable)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("mkfs.ext4", "e2fsprogs");
    REQUIRE_CARD_TOOL("mkfs.vfat", "dosfstools");
    const RunResult made = shell(
        "truncate -s 2M whole.img && mkfs.ext4 -q -L \"$(printf 'ro\\001ot')\" whole.img && truncate -s 1M blank.img && "
        "truncate -s 2M both.img && mkfs.ext4 -q both.img && truncate -s 2M fat.img && mkfs.vfat fat.img >/dev/null && "
        "dd if=fat.img of=both.img count=1 conv=notrunc status=none && "
        "printf '\\000\\000' | dd of=both.img bs=1 seek=510 conv=notrunc status=none");  // no MBR
    ASSERT_EQ(made.status, 0) << made.err;
    const RunResult listed = inspect({"list", "whole.img", "blank.img", "both.img"});
    EXPECT_EQ(listed.out, vt::lines({"whole.img: no partition table, 4096 sectors, holds ext4 'ro\\x01ot'", "",
                                     "both.img: no partition table, 4096 sectors, holds ambiguous contents "
                                     "(signatures disagree)"}));
    EXPECT_EQ(listed.err, vt::lines({"vorlink-inspect: whole.img: no loader image or idblock found",
                                     "vorlink-inspect: blank.img: no loader image or idblock found",
                                     "vorlink-inspect: both.img: no loader image or idblock found"}));
    EXPECT_EQ(listed.status, 1);

    const Json doc = Json::parse(inspect({"list", "--json", "whole.img", "blank.img", "both.img"}).out);
    ASSERT_EQ(doc["cards"].size(), 2u) << doc;
    const Json& card = doc["cards"][0];
    EXPECT_EQ(card["file"], "whole.img");
    EXPECT_EQ(card["table"], "none");
    EXPECT_TRUE(card["partitions"].empty());
    EXPECT_EQ(card["contents"]["type"], "ext4");
    EXPECT_EQ(card["contents"]["label"], "ro\x01ot");
    EXPECT_EQ(doc["cards"][1]["contents"], Json({{"usage", "ambiguous"}, {"type", nullptr}, {"label", nullptr},
                                                 {"uuid", nullptr}}));

    EXPECT_EQ(Json::parse(inspect({"list", "--json", "blank.img"}).out).count("cards"), 0u);
}

}  // namespace
