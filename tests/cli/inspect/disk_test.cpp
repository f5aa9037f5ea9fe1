// SPDX-License-Identifier: MIT
// End-to-end: vorlink-inspect on a whole disk image, standard input and a
// block device: every idblock and loader image found with its sector, each
// payload taken out, each idblock built again by its recipe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cards.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::RunResult;
using Json = nlohmann::json;

constexpr std::size_t kSector = 512;

class InspectDisk : public testing::Test {
protected:
    vt::TempDir dir;
    Bytes data = vt::pattern(5000, 1);
    Bytes boot = vt::pattern(9000, 2);
    Bytes ddr = vt::pattern(3000, 3);
    Bytes legacy, fresh, loader, disk;

    InspectDisk()
    {
        vt::write_bytes(dir / "FlashData.bin", data);
        vt::write_bytes(dir / "FlashBoot.bin", boot);
        vt::write_bytes(dir / "ddr.bin", ddr);
        tool({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin", "-o",
              "loader.img"});
        tool({"idb", "-l", "-o", "legacy.idb", "loader.img"});
        tool({"idb", "-n", "-o", "new.idb", "ddr.bin", "FlashData.bin"});
        legacy = vt::read_bytes(dir / "legacy.idb");
        fresh = vt::read_bytes(dir / "new.idb");
        loader = vt::read_bytes(dir / "loader.img");
        // A card: garbage, a legacy idblock at sector 64, a new one at 1024,
        // a loader image at 2048.
        disk = vt::pattern(4096 * kSector, 9);
        place(legacy, 64);
        place(fresh, 1024);
        place(loader, 2048);
        vt::write_bytes(dir / "disk.img", disk);
    }

    void tool(const std::vector<std::string>& args)
    {
        const RunResult r = vt::run_tool(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out;
    }
    void place(const Bytes& part, std::size_t sector)
    {
        std::copy(part.begin(), part.end(), disk.begin() + static_cast<std::ptrdiff_t>(sector * kSector));
    }
    RunResult inspect(const std::vector<std::string>& args) { return vt::run_inspect(args, dir.path()); }
    // The inspector run by a shell line in the test's directory ($INSPECT).
    RunResult shell(const std::string& line)
    {
        const std::string command =
            "INSPECT='" + vt::host_runnable(vt::inspect_path()).string() + "'; " + line;
        vt::ToolProcess p = vt::start_tool({"-c", command}, dir.path(), "/bin/sh");
        p.stderrAllowed = true;
        return vt::finish_tool(p);
    }
};

const std::string kVerified = vt::lines({
    "disk.img sector 64 (offset 32768): legacy idblock, ok (header sectors and sizes; payloads not checksummed in this layout)",
    "disk.img sector 1024 (offset 524288): new idblock, ok (SHA-256 digests match)",
    "disk.img sector 2048 (offset 1048576): loader image, ok (CRC-32 matches)",
});

TEST_F(InspectDisk, ListAndVerifyNameEveryFindWithItsSector)
{
    RunResult r = inspect({"verify", "disk.img"});
    EXPECT_EQ(r.out, kVerified);
    EXPECT_EQ(r.status, 0) << r.err;

    r = inspect({"verify", "--json", "disk.img"});
    const Json doc = Json::parse(r.out);
    ASSERT_EQ(doc["files"].size(), 3u);
    EXPECT_EQ(doc["files"][1]["sector"], 1024);
    EXPECT_EQ(doc["files"][1]["offset"], 524288);
    EXPECT_EQ(doc["files"][1]["type"], "new-idblock");

    r = inspect({"list", "--json", "--sector", "64", "disk.img"});
    const Json one = Json::parse(r.out);
    ASSERT_EQ(one["files"].size(), 1u);
    EXPECT_EQ(one["files"][0]["type"], "legacy-idblock");
    EXPECT_EQ(one["files"][0]["size"], legacy.size());  // its own bytes, not the disk's

    r = inspect({"list", "disk.img"});
    EXPECT_NE(r.out.find("disk.img sector 64 (offset 32768): legacy idblock\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);

    // An idblock cut short by the end of the disk is found, with why it fails.
    Bytes cut = disk;
    cut.resize(disk.size() + 3 * kSector);
    std::copy_n(legacy.begin(), 3 * kSector, cut.begin() + static_cast<std::ptrdiff_t>(disk.size()));
    vt::write_bytes(dir / "cut.img", cut);
    r = inspect({"verify", "cut.img"});
    EXPECT_TRUE(r.out.ends_with("cut.img sector 4096 (offset 2097152): legacy idblock, truncated: 1536 bytes, "
                                "shorter than 4 sectors\n"))
        << r.out;
    EXPECT_EQ(r.status, 1);

    // Nothing found: said so, exit 1.
    vt::write_bytes(dir / "blank.img", Bytes(1 << 20, 0));
    r = inspect({"verify", "blank.img"});
    EXPECT_EQ(r.out, "blank.img: no loader image or idblock found\n");
    EXPECT_EQ(r.status, 1);
    r = inspect({"list", "blank.img"});
    EXPECT_EQ(r.err, "vorlink-inspect: blank.img: no loader image or idblock found\n");
    EXPECT_EQ(r.status, 1);
    r = inspect({"verify", "--sector", "65", "disk.img"});
    EXPECT_EQ(r.out, "disk.img sector 65 (offset 33280): no loader image or idblock found\n");
    EXPECT_EQ(r.status, 1);
}

// --sector reaches as far as a byte offset of 64 bits does, which the
// report tells beside the sector, and no further.
TEST_F(InspectDisk, SectorsReachAsFarAsAByteOffset)
{
    RunResult r = inspect({"verify", "--sector", "36028797018963967", "disk.img"});
    EXPECT_EQ(r.out, "disk.img sector 36028797018963967 (offset 18446744073709551104): no loader image or idblock found\n");
    EXPECT_EQ(r.status, 1);
    for (const char* bad : {"36028797018963968", "18446744073709551615", "", "+5", "6x"}) {
        r = inspect({"verify", "--sector", bad, "disk.img"});
        EXPECT_EQ(r.err, std::string("vorlink-inspect: --sector must be a sector number, not '") + bad +
                             "'\nTry 'vorlink-inspect verify --help'.\n");
        EXPECT_EQ(r.status, 2);
    }
}

TEST_F(InspectDisk, StandardInputIsReadFromAPipeOrAFile)
{
    const std::string stdinVerified = vt::lines({
        "- sector 64 (offset 32768): legacy idblock, ok (header sectors and sizes; payloads not checksummed in this layout)",
        "- sector 1024 (offset 524288): new idblock, ok (SHA-256 digests match)",
        "- sector 2048 (offset 1048576): loader image, ok (CRC-32 matches)",
    });
    for (const char* line : {"cat disk.img | \"$INSPECT\" verify -", "\"$INSPECT\" verify - < disk.img"}) {
        SCOPED_TRACE(line);
        const RunResult r = shell(line);
        EXPECT_EQ(r.out, stdinVerified);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // A pipe that cannot be spooled is an I/O error of the spool's
    // directory, said once.
    const RunResult unspooled = shell("cat disk.img | TMPDIR=/nonexistent \"$INSPECT\" verify -");
    EXPECT_EQ(unspooled.out, "");
    EXPECT_EQ(unspooled.err, "vorlink-inspect: TMPDIR /nonexistent: No such file or directory\n");
    EXPECT_EQ(unspooled.status, 2);
    // A FIFO or a directory named on the command line is still refused.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const RunResult r = inspect({"verify", "fifo", "."});
    EXPECT_EQ(r.err, "vorlink-inspect: fifo: not a regular file\nvorlink-inspect: .: Is a directory\n");
    EXPECT_EQ(r.status, 2);
}

// Every payload comes out unscrambled, as the file it was built from
// followed by the zeros that filled it up to a multiple of 2048 bytes.
// A disk whose every sector starts a loader header with 3 x 255 records that
// hold but a CRC-32 that fails: the search stops within its bound, its marker
// last, and a command that takes one find does not count the marker as one.
TEST_F(InspectDisk, ASearchThatStoppedSaysWhereAndIsNoFind)
{
    Bytes sector(kSector, 0);
    std::copy_n("BOOT", 4, sector.begin());
    sector[4] = 102;
    for (const std::size_t at : {25u, 31u, 37u}) {
        sector[at] = 255;
        sector[at + 1] = 102;
    }
    sector[102] = 57;
    sector[102 + 49] = 0x90;  // 400 bytes of data at offset 0
    sector[102 + 50] = 0x01;
    Bytes hostile;
    for (int i = 0; i < 2048; ++i) hostile.insert(hostile.end(), sector.begin(), sector.end());
    vt::write_bytes(dir / "nh.img", hostile);

    const RunResult verified = inspect({"verify", "nh.img"});
    EXPECT_EQ(verified.status, 1);
    const std::string last = verified.out.substr(verified.out.rfind('\n', verified.out.size() - 2) + 1);
    const std::size_t at = last.find("the search stopped at sector ");
    ASSERT_NE(at, std::string::npos) << last;
    const std::string stop = last.substr(at + 29, last.find(':', at) - at - 29);
    EXPECT_EQ(last.rfind("nh.img sector " + stop + " (offset ", 0), 0u) << last;

    const RunResult r = inspect({"extract", "-o", "x.bin", "nh.img", "FlashData"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(", " + std::to_string(std::stoul(stop) - 1) + ") before the search stopped at sector " + stop +
                         "; choose one with --sector\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

// A new idblock built from a loader image packed with -n is stored
// scrambled: its images come out plain, padded to their units; an index
// beyond any entry's is a usage error.
TEST_F(InspectDisk, ExtractUnscramblesANewIdblockStoredScrambled)
{
    tool({"pack", "-n", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin",
          "-o", "ldr.img"});
    tool({"idb", "-l", "-o", "scrambled.idb", "ldr.img"});
    RunResult r = inspect({"extract", "-o", "image0.bin", "scrambled.idb", "image0"});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes expected = data;
    expected.resize(6144, 0);
    EXPECT_EQ(vt::read_bytes(dir / "image0.bin"), expected);
    r = inspect({"extract", "--index", "255", "-o", "x.bin", "ldr.img"});
    EXPECT_EQ(r.err, "vorlink-inspect: --index must be a number from 0 to 254, not '255'\n"
                     "Try 'vorlink-inspect extract --help'.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(dir / "x.bin"));
}

TEST_F(InspectDisk, ExtractTakesEveryPayloadOut)
{
    const struct {
        std::vector<std::string> args;
        const Bytes* source;
    } cases[] = {
        {{"--sector", "64", "disk.img", "FlashData"}, &data},
        {{"--sector", "64", "disk.img", "--index", "1"}, &boot},
        {{"legacy.idb", "FlashBoot"}, &boot},
        {{"--sector", "1024", "disk.img", "--index", "0"}, &ddr},
        {{"--sector", "1024", "disk.img", "image1"}, &data},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"extract", "-o", "out.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        const RunResult r = inspect(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = vt::read_bytes(dir / "out.bin");
        ASSERT_GE(out.size(), c.source->size());
        EXPECT_EQ(out.size(), (c.source->size() + 2047) / 2048 * 2048);
        EXPECT_TRUE(std::equal(c.source->begin(), c.source->end(), out.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(c.source->size()), out.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
    RunResult r = inspect({"extract", "-o", "out.bin", "disk.img", "FlashData"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("disk.img holds 3 loader images and idblocks (sectors 64, 1024, 2048); choose one with "
                         "--sector"),
              std::string::npos)
        << r.err;
    r = inspect({"extract", "-o", "out.bin", "legacy.idb", "FlashHead"});
    EXPECT_EQ(r.err, "vorlink-inspect: legacy.idb: no payload named 'FlashHead' (it holds 0 FlashData, 1 FlashBoot)\n");
    EXPECT_EQ(r.status, 2);
}

// The recipe of an idblock found on the disk builds it again, byte for byte.
TEST_F(InspectDisk, RecipesBuildTheIdblocksAgain)
{
    for (const auto& [sector, bytes] : {std::pair{"64", &legacy}, std::pair{"1024", &fresh}}) {
        SCOPED_TRACE(sector);
        fs::remove_all(dir / "r");
        RunResult r = inspect({"recipe", "--sector", sector, "-o", "r", "disk.img"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = shell("cd r && VORLINK='" + vt::host_runnable(vt::tool_path()).string() + "' sh rebuild.sh >/dev/null");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(vt::read_bytes(dir / "r/rebuilt.img"), *bytes);
    }
    // One built from a loader image packed with -n is stored scrambled:
    // vorlink idb -n does not write that.
    tool({"pack", "-n", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin",
          "-o", "ldr.img"});
    tool({"idb", "-l", "-o", "scrambled.idb", "ldr.img"});
    const RunResult r = inspect({"recipe", "-o", "s", "scrambled.idb"});
    EXPECT_EQ(r.err, "vorlink-inspect: cannot rebuild scrambled.idb: it is stored scrambled, as built from a loader "
                     "image; vorlink idb -n writes it plain\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "s"));
}

TEST_F(InspectDisk, DiffComparesAFindWithAFile)
{
    RunResult r = inspect({"diff", "--sector", "64", "disk.img", "legacy.idb"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0) << r.err;
    r = inspect({"diff", "--sector", "1024", "disk.img", "legacy.idb"});
    EXPECT_EQ(r.out, "file kind: new idblock -> legacy idblock\n");
    EXPECT_EQ(r.status, 1);
    r = inspect({"diff", "disk.img", "legacy.idb"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorlink-inspect: disk.img holds 3 loader images and idblocks (sectors 64, 1024, 2048); choose "
                     "one with --sector\nTry 'vorlink-inspect diff --help'.\n");
    EXPECT_EQ(r.status, 2);
}

// Two cards whose copies stand at different sectors: --sector N:M.
TEST_F(InspectDisk, DiffComparesSectorsOfTwoCards)
{
    Bytes moved = vt::pattern(4096 * kSector, 9);
    std::copy(legacy.begin(), legacy.end(), moved.begin() + 512 * kSector);
    std::copy(fresh.begin(), fresh.end(), moved.begin() + 3000 * kSector);
    vt::write_bytes(dir / "moved.img", moved);
    RunResult r = inspect({"diff", "--sector", "64:512", "disk.img", "moved.img"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0) << r.err;
    r = inspect({"diff", "--sector", "1024:512", "disk.img", "moved.img"});
    EXPECT_EQ(r.out, "file kind: new idblock -> legacy idblock\n");
    EXPECT_EQ(r.status, 1);
    r = inspect({"diff", "--sector", "64", "disk.img", "moved.img"});
    EXPECT_EQ(r.status, 1) << "nothing of moved.img at sector 64: " << r.out << r.err;
    for (const char* bad : {"64:", ":512", "64:x", "1:2:3"}) {
        r = inspect({"diff", "--sector", bad, "disk.img", "moved.img"});
        EXPECT_EQ(r.err, std::string("vorlink-inspect: --sector must be a sector number, or two as N:M, not '") + bad +
                             "'\nTry 'vorlink-inspect diff --help'.\n");
        EXPECT_EQ(r.status, 2);
    }
}

// A find the card's end cuts short says what is missing, in the card's
// sectors: a loader image the sectors its records describe, a new idblock
// each image that is not (all) on the card, even when only its head is.
// The new idblock's images lie at its sectors 4..11 and 12..23.
TEST_F(InspectDisk, FindsCutByTheCardsEndSayWhatIsMissing)
{
    const std::size_t loaderEnd = 2048 + (loader.size() + kSector - 1) / kSector - 1;
    const std::size_t half = loader.size() / 2;
    const struct {
        const char* name;
        std::size_t bytes;  // of the card
        std::string verdict;
        std::uint64_t first;  // the find's sectors on the card, both included: it ends
        std::uint64_t last;   // at the card's last sector, a part of one counted whole
    } cases[] = {
        {"a loader image cut inside its data", 2048 * kSector + half,
         "sector 2048 (offset 1048576): loader image, truncated: its records describe sectors 2048.." +
             std::to_string(loaderEnd) + ", past the card's last sector " +
             std::to_string(2048 + (half + kSector - 1) / kSector - 1),
         2048, 2048 + (half + kSector - 1) / kSector - 1},
        {"a new idblock cut at its head's end", 1024 * kSector + 2048,
         "sector 1024 (offset 524288): new idblock, image 0 (sectors 1028..1035) lies past the card's last sector "
         "1027; image 1 (sectors 1036..1047) lies past the card's last sector 1027",
         1024, 1027},
        {"a new idblock cut inside its last image", (1024 + 4 + 8 + 5) * kSector,
         "sector 1024 (offset 524288): new idblock, image 1 (sectors 1036..1047) ends past the card's last sector "
         "1040",
         1024, 1040},
        {"a new idblock cut after its last image's first sector", (1024 + 4 + 8 + 1) * kSector,
         "sector 1024 (offset 524288): new idblock, image 1 (sectors 1036..1047) ends past the card's last sector "
         "1036",
         1024, 1036},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt::write_bytes(dir / "cut.img", Bytes(disk.begin(), disk.begin() + static_cast<std::ptrdiff_t>(c.bytes)));
        RunResult r = inspect({"verify", "cut.img"});
        EXPECT_TRUE(r.out.ends_with("cut.img " + c.verdict + "\n")) << r.out;
        EXPECT_EQ(r.status, 1);
        const std::string problems = c.verdict.substr(c.verdict.find(", ", c.verdict.find("): ")) + 2);
        r = inspect({"list", "cut.img"});
        EXPECT_NE(r.out.find("  problem: " + problems.substr(0, problems.find("; ")) + "\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 1);
        for (const char* command : {"verify", "list"}) {
            SCOPED_TRACE(command);
            r = inspect({command, "--json", "cut.img"});
            const Json doc = Json::parse(r.out);
            const Json& last = doc["files"].back();
            EXPECT_EQ(last["ok"], false);
            std::string joined;
            for (const Json& p : last["problems"]) joined += (joined.empty() ? "" : "; ") + p.get<std::string>();
            EXPECT_EQ(joined, problems);
            EXPECT_EQ(doc["ok"], false);
            EXPECT_EQ(last["first"], c.first);
            EXPECT_EQ(last["last"], c.last);
            EXPECT_EQ(last["sectors"], c.last - c.first + 1);
        }
    }
}

// A legacy idblock's payloads carry no checksum: a boot block starting in
// them is found, and the overlap named from both sides. The legacy idblock
// takes sectors 1..492, the new idblock 285..308, in the gap before the
// MBR's partition; the card lists both.
TEST_F(InspectDisk, AFindInsideALegacyIdblocksPayloadsIsFound)
{
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    vt::write_bytes(dir / "d.bin", vt::pattern(60 * 2048, 4));
    vt::write_bytes(dir / "b.bin", vt::pattern(62 * 2048 - 100, 5));
    tool({"idb", "-o", "big.idb", "d.bin", "b.bin"});
    const Bytes big = vt::read_bytes(dir / "big.idb");
    ASSERT_EQ(big.size(), 492 * kSector);
    vt::make_card(dir.path(), "card.img", "label: dos\nstart=2048, size=4096\n", {{1, &big}, {285, &fresh}}, 8192);
    RunResult r = inspect({"verify", "card.img"});
    EXPECT_EQ(r.out, vt::lines({
                         "card.img sector 1 (offset 512): legacy idblock, sectors 1..492 overlap the find at sector "
                         "285 (sectors 285..308)",
                         "card.img sector 285 (offset 145920): new idblock, sectors 285..308 overlap the find at "
                         "sector 1 (sectors 1..492)",
                     }));
    EXPECT_EQ(r.status, 1) << r.err;
    r = inspect({"list", "card.img"});
    EXPECT_NE(r.out.find("legacy idblock: 1 problem\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("new idblock: 1 problem\n"), std::string::npos) << r.out;
    r = inspect({"list", "--json", "card.img"});
    const Json doc = Json::parse(r.out);
    ASSERT_EQ(doc["files"].size(), 2u);
    EXPECT_EQ(doc["files"][1]["sector"], 285);
    EXPECT_EQ(doc["files"][1]["problems"],
              Json::array({"sectors 285..308 overlap the find at sector 1 (sectors 1..492)"}));
    EXPECT_EQ(doc["cards"][0]["damaged"], 0);
}

// A block device is read as it is, never written; the same finds.
TEST_F(InspectDisk, BlockDevicesAreRead)
{
    const RunResult attached = shell("losetup -f --show -r disk.img 2>/dev/null");
    if (attached.status != 0 || attached.out.empty()) GTEST_SKIP() << "no loop device here (losetup needs root)";
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    const RunResult r = inspect({"verify", device});
    shell("losetup -d " + device);
    std::string expected = kVerified;
    for (std::size_t at = 0; (at = expected.find("disk.img", at)) != std::string::npos;) {
        expected.replace(at, 8, device);
        at += device.size();
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
