// SPDX-License-Identifier: MIT
// End-to-end: vorlink-inspect diff on images and idblocks that vorlink
// makes, changed one way at a time, and on hostile files: the lines, the
// JSON document and the exit status (0 same, 1 different, 2 usage or I/O);
// and on two cards, their contents compared after their boot blocks.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cards.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using Json = nlohmann::json;

// Runs the built tools end to end: pack and idb commands write images into a temporary directory,
// the inspector's diff compares two of them, and the tests pin its text, JSON and exit status. The
// first fixture compares loader images and idblocks as files, while DiffCards compares whole disk
// images, with and without a partition table. The tests mostly start from a baseline, change one
// thing and diff again. The order of the two operands matters, since each change reads from the
// first file to the second. Both fixtures run the tools inside their own directory, so the
// expected messages hold bare file names.
class Diff : public testing::Test {
protected:
    vt::TempDir work;

    Diff()
    {
        vt::write_bytes(work / "ddr.bin", vt::pattern(3000, 1));
        vt::write_bytes(work / "FlashData.bin", vt::pattern(5000, 2));
        vt::write_bytes(work / "FlashBoot.bin", vt::pattern(9000, 3));
        vt::write_bytes(work / "extra.bin", vt::pattern(100, 4));
        // Entries are named after their file, so a changed FlashData.bin kept under b/ still gives
        // an entry FlashData, and only its content differs.
        fs::create_directory(work / "b");
        // Fixes the release time that pack writes; without it two runs a second apart would give
        // different images. The variable belongs to the whole process, so the destructor has to
        // remove it again.
        setenv("SOURCE_DATE_EPOCH", "1734000000", 1);
    }
    ~Diff() override { unsetenv("SOURCE_DATE_EPOCH"); }

    // A failed ASSERT returns from this helper only, not from the test that called it: the test
    // runs on, and later failures may just follow from this one.
    void run_ok(const std::vector<std::string>& args)
    {
        const vt::RunResult r = vt::run_tool(args, work.path());
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // The extra options go before the files and the output comes last, so that an option such as
    // -d 20 stands ahead of the entries it is meant for.
    void pack(const std::string& out, std::vector<std::string> files, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.2"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), files.begin(), files.end());
        args.insert(args.end(), {"-o", out});
        run_ok(args);
    }
    // Each -1 file becomes a 471 entry and each -3 file a loader entry, both counted from 0 in the
    // order given: ddr is 471 entry 0 and FlashData loader entry 0. With -n a FlashHead entry
    // takes loader entry 0 instead.
    const std::vector<std::string> kFiles = {"-1", "ddr.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin"};

    vt::RunResult diff(std::vector<std::string> args)
    {
        args.insert(args.begin(), "diff");
        return vt::run_inspect(args, work.path());
    }
};

TEST_F(Diff, LoaderImagesFieldByField)
{
    pack("a.img", kFiles);
    pack("same.img", kFiles);
    // 100 seconds later, so 10:40:00 becomes 10:41:40 in the expected line.
    setenv("SOURCE_DATE_EPOCH", "1734000100", 1);
    pack("later.img", kFiles);
    setenv("SOURCE_DATE_EPOCH", "1734000000", 1);

    vt::RunResult r = diff({"a.img", "same.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    r = diff({"a.img", "later.img"});
    EXPECT_EQ(r.status, 1);
    const Bytes a = vt::read_bytes(work / "a.img");
    const Bytes later = vt::read_bytes(work / "later.img");
    char crc[64];
    // The CRC is the last four bytes of the image, little-endian. It is read back from both files
    // because its value depends on every byte that pack writes; a new release time therefore
    // changes two lines, not one.
    std::snprintf(crc, sizeof(crc), "crc stored: 0x%08x -> 0x%08x", vt::le32(a, a.size() - 4),
                  vt::le32(later, later.size() - 4));
    EXPECT_EQ(r.out, vt::lines({"header release time: 2024-12-12 10:40:00 -> 2024-12-12 10:41:40", crc}));
    // Leaving out the time has to leave out the stored CRC too, or these two images would still
    // count as different.
    r = diff({"--ignore-time", "a.img", "later.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // One byte of an entry file, an added entry, a renamed entry, a delay.
    Bytes data = vt::pattern(5000, 2);
    // Offset 4321 is 0x10e1 and lies inside the 5000 bytes of the file. The stored CRC changes
    // with this byte as well, but under --ignore-time only the content line remains.
    data[4321] ^= 0x40;
    vt::write_bytes(work / "b/FlashData.bin", data);
    pack("byte.img", {"-1", "ddr.bin", "-3", "b/FlashData.bin", "-3", "FlashBoot.bin"});
    r = diff({"--ignore-time", "a.img", "byte.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "loader entry 0 (FlashData) content differs at offset 4321 (0x10e1)\n");

    pack("added.img", {"-1", "ddr.bin", "-1", "extra.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin"});
    r = diff({"--ignore-time", "a.img", "added.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("header 471 entries: 1 -> 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("471 entry 1 (extra) presence: added\n"), std::string::npos) << r.out;
    // With the operands swapped, the same entry is removed instead of added.
    r = diff({"--ignore-time", "added.img", "a.img"});
    EXPECT_NE(r.out.find("471 entry 1 (extra) presence: removed\n"), std::string::npos) << r.out;

    // The same bytes under another name: the entries are paired by index, so this is a rename with
    // no content line, and the entry is labelled with its name in the first file.
    fs::copy_file(work / "ddr.bin", work / "b/dram.bin");
    pack("renamed.img", {"-1", "b/dram.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin"}, {"-d", "20"});
    r = diff({"--ignore-time", "a.img", "renamed.img"});
    EXPECT_EQ(r.out, vt::lines({"471 entry 0 (ddr) name: ddr -> dram", "471 entry 0 (ddr) delay: 0 -> 20"}));

    // --json says the same as a document.
    r = diff({"--json", "--ignore-time", "a.img", "byte.img"});
    EXPECT_EQ(r.status, 1);
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["same"], false);
    ASSERT_EQ(doc["differences"].size(), 1u);
    // The inner parentheses keep the commas within the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(doc["differences"][0]["entry"], (Json{{"kind", "loader"}, {"index", 0}}));
    EXPECT_EQ(doc["differences"][0]["what"], "content");
    EXPECT_EQ(doc["differences"][0]["offset"], 4321);
    // The whole document is compared: for equal files the list of differences is there but empty,
    // and two loader images get no "contents" key as cards do.
    EXPECT_EQ(Json::parse(diff({"--json", "a.img", "same.img"}).out),
              (Json{{"a", "a.img"}, {"b", "same.img"}, {"same", true}, {"differences", Json::array()}}));
}

TEST_F(Diff, HeadsOfNewIdbImages)
{
    // The first four bytes are the load address, little-endian: 00 00 20 00 is 0x00200000, and the
    // 0x30 in the next file makes it 0x00300000.
    vt::write_bytes(work / "lp1.bin", Bytes{0x00, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00});
    vt::write_bytes(work / "lp2.bin", Bytes{0x00, 0x00, 0x30, 0x00, 0x01, 0x00, 0x00, 0x00});
    pack("a.img", kFiles, {"-n", "-l", "lp1.bin"});
    pack("b.img", kFiles, {"-n", "-l", "lp2.bin"});
    const vt::RunResult r = diff({"--ignore-time", "a.img", "b.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("head in loader entry 0 image 0 load address: 0x00200000 -> 0x00300000\n"),
              std::string::npos)
        << r.out;
    // The head entry itself changed with it.
    EXPECT_NE(r.out.find("loader entry 0 (FlashHead) content differs at offset"), std::string::npos) << r.out;
    // The 471 entry holds the same bytes in both images, so it must not be named.
    EXPECT_EQ(r.out.find("(ddr)"), std::string::npos) << r.out;
}

TEST_F(Diff, IdblocksOfEachKindAndKindsApart)
{
    pack("a.img", kFiles);
    pack("an.img", kFiles, {"-n"});
    Bytes data = vt::pattern(5000, 2);
    data[10] ^= 1;
    vt::write_bytes(work / "b/FlashData.bin", data);
    run_ok({"idb", "-o", "legacy_a.idb", "FlashData.bin", "FlashBoot.bin"});
    run_ok({"idb", "-o", "legacy_b.idb", "b/FlashData.bin", "FlashBoot.bin"});
    run_ok({"idb", "-n", "-o", "new_a.idb", "FlashData.bin", "FlashBoot.bin"});
    run_ok({"idb", "-n", "-o", "new_b.idb", "b/FlashData.bin", "FlashBoot.bin"});

    vt::RunResult r = diff({"legacy_a.idb", "legacy_b.idb"});
    EXPECT_EQ(r.status, 1);
    // One line is the whole output for the legacy kind; in the new kind below, the head holds a
    // SHA-256 of each image, so the same flipped byte also changes a head line.
    EXPECT_EQ(r.out, "FlashData content differs at offset 10 (0xa)\n");
    EXPECT_EQ(diff({"legacy_a.idb", "legacy_a.idb"}).status, 0);

    r = diff({"new_a.idb", "new_b.idb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("head in sector 0 image 0 sha-256: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("image 0 content differs at offset 10 (0xa)\n"), std::string::npos) << r.out;

    r = diff({"a.img", "legacy_a.idb"});
    EXPECT_EQ(r.status, 1);
    // When the kinds differ, that is the only line: nothing inside the two files is compared.
    EXPECT_EQ(r.out, "file kind: loader image -> legacy idblock\n");
}

TEST_F(Diff, HostileFilesAndUsage)
{
    pack("a.img", kFiles);
    const Bytes good = vt::read_bytes(work / "a.img");
    Bytes truncated(good.begin(), good.begin() + 5000);
    vt::write_bytes(work / "truncated.img", truncated);
    Bytes badCrc = good;
    // The stored CRC is left as it was, so that it no longer matches.
    badCrc[200] ^= 1;
    vt::write_bytes(work / "badcrc.img", badCrc);
    Bytes outside = good;
    outside[102 + 45] = 0xF0;  // the 471 record's data offset, far past the end
    // This has to follow the edit; otherwise the file would be one more CRC mismatch, like
    // badcrc.img.
    vt::refresh_crc(outside);
    vt::write_bytes(work / "outside.img", outside);

    for (const char* hostile : {"truncated.img", "badcrc.img", "outside.img"}) {
        SCOPED_TRACE(hostile);
        for (const bool forward : {true, false}) {
            // Each damaged file is tried as the second operand in text and as the first in JSON,
            // so both sides and both writers meet it.
            const vt::RunResult r = forward ? diff({"a.img", hostile}) : diff({"--json", hostile, "a.img"});
            // Damage counts as a difference, status 1; status 2 is kept for usage errors and files
            // that cannot be opened.
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_FALSE(r.signaled);
            EXPECT_FALSE(r.out.empty());
        }
    }
    EXPECT_NE(diff({"a.img", "badcrc.img"}).out.find("crc state: ok -> mismatch\n"), std::string::npos);

    vt::RunResult r = diff({"a.img"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vorlink-inspect: two files are needed\nTry 'vorlink-inspect diff --help'.\n");
    r = diff({"a.img", "missing.img"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vorlink-inspect: missing.img: No such file or directory\n");
    r = diff({"--help"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 matches at the start only, so this checks how the output begins and
    // leaves the rest of the help free to change.
    EXPECT_EQ(r.out.rfind("Usage: vorlink-inspect diff [--json] [--ignore-time] [--boot-only] [--sector N[:M]] A B\n", 0), 0u);
}

// Payloads of the same bytes, one idblock storing them scrambled and one
// plain: the storage differs, their content does not.
TEST_F(Diff, PayloadsComparedUnscrambled)
{
    pack("ldr.img", kFiles, {"-n"});
    run_ok({"idb", "-l", "-o", "scrambled.idb", "ldr.img"});
    run_ok({"idb", "-n", "-o", "plain.idb", "FlashData.bin", "FlashBoot.bin"});
    vt::RunResult r = diff({"scrambled.idb", "plain.idb"});
    EXPECT_EQ(r.out, "payloads storage: stored scrambled -> stored plain\n");
    EXPECT_EQ(r.status, 1);
    r = diff({"plain.idb", "scrambled.idb"});
    EXPECT_EQ(r.out, "payloads storage: stored plain -> stored scrambled\n");
    // One byte of a payload changed shows through the scrambling.
    Bytes changed = vt::read_bytes(work / "scrambled.idb");
    // The head takes sectors 0 to 3, so image 0 starts at byte 2048 and this is its byte 10.
    // Unscrambling leaves bytes in their places, hence offset 10 in the report; the digest in the
    // head, left as it was, no longer matches.
    changed[4 * 512 + 10] ^= 1;
    vt::write_bytes(work / "changed.idb", changed);
    r = diff({"--json", "changed.idb", "plain.idb"});
    const Json doc = Json::parse(r.out);
    ASSERT_EQ(doc["differences"].size(), 3u) << r.out;
    EXPECT_EQ(doc["differences"][0]["text"], "head in sector 0 image 0 digest: mismatch -> ok");
    EXPECT_EQ(doc["differences"][1]["text"], "payloads storage: stored scrambled -> stored plain");
    EXPECT_EQ(doc["differences"][2]["text"], "image 0 content differs at offset 10 (0xa)");
    for (const Json& d : doc["differences"]) {
        EXPECT_NE(d["where"], "");
        EXPECT_NE(d["what"], "");
    }
}

// Two cards of 8192 sectors: a GPT of a FAT partition (2048..4095) and
// another (4096..6143), a legacy idblock at sector 64; B a copy of A,
// holes kept, changed where a test says.
class DiffCards : public testing::Test {
protected:
    vt::TempDir dir;

    // A skip or a fatal failure here keeps the test body from running, so the tests below need no
    // check of their own.
    void SetUp() override
    {
        if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
        REQUIRE_CARD_TOOL("sfdisk", "fdisk");
        REQUIRE_CARD_TOOL("mkfs.vfat", "dosfstools");
        vt::make_card_idblocks(dir.path(), legacy, fresh);
        // A fatal failure inside the helper ends only the helper; without this check the card
        // would be made from idblocks that may be empty.
        if (HasFatalFailure()) return;
        vt::make_sparse_card(dir.path(), "a.img", "label: gpt\nstart=2048, size=2048, name=boot\nstart=4096, size=2048, name=root\n",
                             {{64, &legacy}}, 8192);
        // The volume has 1024 blocks of 1 KiB, that is 2048 sectors, just filling partition 1. The
        // copy comes last, so both cards hold the same table, idblock and file system.
        const vt::RunResult made =
            shell("mkfs.vfat -n BOOT --offset 2048 a.img 1024 >/dev/null && cp --sparse=always a.img b.img");
        ASSERT_EQ(made.status, 0) << made.err;
    }

    vt::RunResult shell(const std::string& line) { return vt::shell_in(dir.path(), line); }
    vt::RunResult diff(std::vector<std::string> args)
    {
        args.insert(args.begin(), "diff");
        return vt::run_inspect(args, dir.path());
    }
    // Changes only the bytes given, from the start of the sector: {1} makes one sector differ,
    // while Bytes(1024, 1) makes two.
    void put(const std::string& name, std::size_t sector, const Bytes& bytes) { vt::write_at_sector(dir / name, sector, bytes); }

    Bytes legacy;
    // Not placed on a.img or b.img: it serves as a find of another kind at the sector where a card
    // holds the legacy one.
    Bytes fresh;
};

TEST_F(DiffCards, ContentsComparedPartitionByPartition)
{
    vt::RunResult r = diff({"a.img", "b.img"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0) << r.err;

    // The idblock takes sectors 64..99, so sector 100 is the first one past it: the contents
    // differ there but no find does.
    put("b.img", 100, {1});
    put("b.img", 3100, {1});
    put("b.img", 3200, Bytes(1024, 1));
    put("b.img", 7000, {1});
    const std::string boot = "partition 1 (vfat 'BOOT'): 3 sectors differ: 3100, 3200..3201";
    r = diff({"a.img", "b.img"});
    EXPECT_EQ(r.out, vt::lines({"sectors 0..2047, outside the partitions: 1 sector differs: 100", boot,
                                "sectors 6144..8191, outside the partitions: 1 sector differs: 7000"}));
    EXPECT_EQ(r.status, 1);
    // Only the tables and the finds, as before: nothing of them differs.
    r = diff({"--boot-only", "a.img", "b.img"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // With --boot-only the key is missing altogether, not an empty list.
    EXPECT_FALSE(Json::parse(diff({"--json", "--boot-only", "a.img", "b.img"}).out).contains("contents"));

    // The finds first, then the contents.
    Bytes other = legacy;
    // Sector 5 of the idblock is sector 69 of the card. FlashData starts at the idblock's sector
    // 4, so the same byte is its offset 512.
    other[5 * 512] ^= 1;
    put("b.img", 64, other);
    r = diff({"a.img", "b.img"});
    EXPECT_EQ(r.out.rfind("sector 64 FlashData content differs at offset 512 (0x200)\n"
                          "sectors 0..2047, outside the partitions: 2 sectors differ: 69, 100\n", 0), 0u) << r.out;

    // Past the first eight ranges, the rest counted.
    for (std::size_t i = 0; i < 10; ++i) put("b.img", 4200 + 2 * i, {1});
    r = diff({"a.img", "b.img"});
    EXPECT_NE(r.out.find("\npartition 2: 10 sectors differ: 4200, 4202, 4204, 4206, 4208, 4210, 4212, 4214 and 2 more "
                         "ranges\n"),
              std::string::npos)
        << r.out;

    r = diff({"--json", "a.img", "b.img"});
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["same"], false);
    // The four regions in card order are the gap before partition 1, the two partitions and the
    // gap after them.
    ASSERT_EQ(doc["contents"].size(), 4u) << r.out;
    EXPECT_EQ(doc["contents"][1], (Json{{"region", "partition"},
                                        {"number", 1},
                                        {"only", nullptr},
                                        {"a_sectors", {{"first", 2048}, {"last", 4095}}},
                                        {"b_sectors", {{"first", 2048}, {"last", 4095}}},
                                        {"differing_sectors", 3},
                                        {"ranges", {{{"first", 3100}, {"last", 3100}}, {{"first", 3200}, {"last", 3201}}}},
                                        {"more_ranges", 0},
                                        {"text", boot}}));
    EXPECT_EQ(doc["contents"][0]["region"], "gap");
    EXPECT_EQ(doc["contents"][0]["number"], nullptr);
    EXPECT_EQ(doc["contents"][2]["differing_sectors"], 10);
    EXPECT_EQ(doc["contents"][2]["ranges"].size(), 8u);
    EXPECT_EQ(doc["contents"][2]["more_ranges"], 2);
    EXPECT_EQ(r.status, 1);
    // Regions that do not differ are in the JSON output too.
    const Json same = Json::parse(diff({"--json", "a.img", "a.img"}).out);
    EXPECT_EQ(same["same"], true);
    ASSERT_EQ(same["contents"].size(), 4u);
    EXPECT_EQ(same["contents"][3]["text"], "sectors 6144..8191, outside the partitions: same");
}

// The sectors a larger card has past the smaller one's end are a
// difference of their own.
TEST_F(DiffCards, CardsOfDifferentSizes)
{
    // 5 MiB is 10240 sectors. The 2048 added ones read as zeros and still all count as differing,
    // because the other card has nothing there to compare.
    ASSERT_EQ(shell("truncate -s 5M b.img").status, 0);
    vt::RunResult r = diff({"a.img", "b.img"});
    EXPECT_EQ(r.out, "sectors 8192..10239, past the end of A: 2048 sectors differ\n");
    EXPECT_EQ(r.status, 1);
    r = diff({"--json", "b.img", "a.img"});
    // Copied by value, since the parsed document is a temporary that is gone after this statement.
    // The sectors beyond the shorter card come last in the list.
    const Json last = Json::parse(r.out)["contents"].back();
    EXPECT_EQ(last["region"], "beyond");
    // The larger card is now the first operand, so the region exists only in A and the B side is
    // null.
    EXPECT_EQ(last["only"], "a");
    EXPECT_EQ(last["a_sectors"], (Json{{"first", 8192}, {"last", 10239}}));
    EXPECT_EQ(last["b_sectors"], nullptr);
    EXPECT_EQ(last["differing_sectors"], 2048);
    EXPECT_EQ(last["text"], "sectors 8192..10239, past the end of B: 2048 sectors differ");
}

// A copy that kept a hole where the card still holds an old idblock: the
// find is named by its sector, and the sectors it takes are counted.
TEST_F(DiffCards, AnOldIdblockLeftWhereTheCopyHasAHole)
{
    // A null table makes a card without partitions, so its whole length, 0..8191, is a single
    // region outside them.
    vt::make_sparse_card(dir.path(), "copy.img", nullptr, {}, 8192);
    vt::make_sparse_card(dir.path(), "card.img", nullptr, {{64, &legacy}}, 8192);
    vt::RunResult r = diff({"copy.img", "card.img"});
    EXPECT_EQ(r.out, vt::lines({"sector 64 kind: nothing -> legacy idblock",
                                "sectors 0..8191, outside the partitions: 36 sectors differ: 64..99"}));
    EXPECT_EQ(r.status, 1);
    // A find of another kind at the same sector: its kind, named by the sector.
    vt::make_sparse_card(dir.path(), "new.img", nullptr, {{64, &fresh}}, 8192);
    r = diff({"card.img", "new.img"});
    // Only the beginning is checked, since the number of differing sectors depends on the bytes of
    // both idblocks.
    EXPECT_EQ(r.out.rfind("sector 64 kind: legacy idblock -> new idblock\nsectors 0..8191, outside the partitions: ", 0), 0u)
        << r.out;
}

}  // namespace
