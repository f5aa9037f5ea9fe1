// SPDX-License-Identifier: MIT
// End-to-end: vorlink-inspect diff on images and idblocks that vorlink
// makes, changed one way at a time, and on hostile files: the lines, the
// JSON document and the exit status (0 same, 1 different, 2 usage or I/O).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using Json = nlohmann::json;

class Diff : public testing::Test {
protected:
    vt::TempDir work;

    Diff()
    {
        vt::write_bytes(work / "ddr.bin", vt::pattern(3000, 1));
        vt::write_bytes(work / "FlashData.bin", vt::pattern(5000, 2));
        vt::write_bytes(work / "FlashBoot.bin", vt::pattern(9000, 3));
        vt::write_bytes(work / "extra.bin", vt::pattern(100, 4));
        fs::create_directory(work / "b");
        setenv("SOURCE_DATE_EPOCH", "1734000000", 1);
    }
    ~Diff() override { unsetenv("SOURCE_DATE_EPOCH"); }

    void run_ok(const std::vector<std::string>& args)
    {
        const vt::RunResult r = vt::run_tool(args, work.path());
        ASSERT_EQ(r.status, 0) << r.out;
    }
    void pack(const std::string& out, std::vector<std::string> files, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.2"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), files.begin(), files.end());
        args.insert(args.end(), {"-o", out});
        run_ok(args);
    }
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
    std::snprintf(crc, sizeof(crc), "crc stored: 0x%08x -> 0x%08x", vt::le32(a, a.size() - 4),
                  vt::le32(later, later.size() - 4));
    EXPECT_EQ(r.out, vt::lines({"header release time: 2024-12-12 10:40:00 -> 2024-12-12 10:41:40", crc}));
    r = diff({"--ignore-time", "a.img", "later.img"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    // One byte of an entry file, an added entry, a renamed entry, a delay.
    Bytes data = vt::pattern(5000, 2);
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
    r = diff({"--ignore-time", "added.img", "a.img"});
    EXPECT_NE(r.out.find("471 entry 1 (extra) presence: removed\n"), std::string::npos) << r.out;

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
    EXPECT_EQ(doc["differences"][0]["entry"], (Json{{"kind", "loader"}, {"index", 0}}));
    EXPECT_EQ(doc["differences"][0]["what"], "content");
    EXPECT_EQ(doc["differences"][0]["offset"], 4321);
    EXPECT_EQ(Json::parse(diff({"--json", "a.img", "same.img"}).out),
              (Json{{"a", "a.img"}, {"b", "same.img"}, {"same", true}, {"differences", Json::array()}}));
}

TEST_F(Diff, HeadsOfNewIdbImages)
{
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
    EXPECT_EQ(r.out, "FlashData content differs at offset 10 (0xa)\n");
    EXPECT_EQ(diff({"legacy_a.idb", "legacy_a.idb"}).status, 0);

    r = diff({"new_a.idb", "new_b.idb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("head in sector 0 image 0 sha-256: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("image 0 content differs at offset 10 (0xa)\n"), std::string::npos) << r.out;

    r = diff({"a.img", "legacy_a.idb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "file kind: loader image -> legacy idblock\n");
}

TEST_F(Diff, HostileFilesAndUsage)
{
    pack("a.img", kFiles);
    const Bytes good = vt::read_bytes(work / "a.img");
    Bytes truncated(good.begin(), good.begin() + 5000);
    vt::write_bytes(work / "truncated.img", truncated);
    Bytes badCrc = good;
    badCrc[200] ^= 1;
    vt::write_bytes(work / "badcrc.img", badCrc);
    Bytes outside = good;
    outside[102 + 45] = 0xF0;  // the 471 record's data offset, far past the end
    vt::refresh_crc(outside);
    vt::write_bytes(work / "outside.img", outside);

    for (const char* hostile : {"truncated.img", "badcrc.img", "outside.img"}) {
        SCOPED_TRACE(hostile);
        for (const bool forward : {true, false}) {
            const vt::RunResult r = forward ? diff({"a.img", hostile}) : diff({"--json", hostile, "a.img"});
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
    EXPECT_EQ(r.out.rfind("Usage: vorlink-inspect diff [--json] [--ignore-time] [--boot-only] [--sector N[:M]] A B\n", 0), 0u);
}

}  // namespace
