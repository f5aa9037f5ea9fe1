// SPDX-License-Identifier: MIT
// End-to-end: vorlink-inspect list, verify, extract and recipe on images the
// built vorlink packs, on idblocks it builds, and on hostile files: complete
// standard output, the diagnostics on standard error, the exit status, and
// that nothing is written when a command fails.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "digest/rc4.h"
#include "support/cards.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using Json = nlohmann::json;

// Eight digits are padded with zeros, so 0x80 gives "0x00000080", the form in which the tool
// prints chip codes, CRCs and load addresses. "0x", eight digits and the end mark take 11 of the
// 16 bytes.
std::string hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// Writes the value low byte first, the order in which the image stores its fields: 0x01000001
// becomes the bytes 01 00 00 01. The four bytes from `at` must already exist, since the vector is
// not grown.
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offsets in an image with one 471 and two loader entries.
constexpr std::size_t kRecord471 = 102;
// This header field says where the loader records start. In an image packed by pack_plain that is
// 102 + 57 = 159, just after the single 471 record.
constexpr std::size_t kLoaderTableOffsetField = 38;
// Offsets within one 57-byte record, to be added to the start of that record. The size of 471
// entry 0, for instance, is at 102 + 49 = 151.
constexpr std::size_t kDataSizeInRecord = 49;
// The delay is four bytes wide and ends the record: 53 + 4 = 57, which is also the step from one
// record to the next.
constexpr std::size_t kDelayInRecord = 53;
// Characters of the name are two bytes apart, so the second one is at kNameInRecord + 2. The tests
// that damage a name rely on this.
constexpr std::size_t kNameInRecord = 5;

// Each test gets a fresh working directory with three input files, packs images from them with the
// built vorlink and then runs vorlink-inspect on the results. Both tools run inside `work`, so
// arguments and expected messages use bare file names.
class Inspect : public testing::Test {
protected:
    vt::TempDir work;
    // The packer is copied to a directory of its own, because expect_files compares everything in
    // `work` and would otherwise find the program there too.
    vt::TempDir programDir;
    fs::path exe;

    Inspect()
    {
        exe = vt::copy_tool_into(programDir.path());
        // None of the three lengths is a multiple of 2048, so padding shows in each entry: 3000
        // bytes become 4096, 5000 become 6144 and 9000 become 10240. Different seeds keep the
        // contents apart.
        vt::write_bytes(work / "ddr.bin", vt::pattern(3000, 1));
        vt::write_bytes(work / "FlashData.bin", vt::pattern(5000, 2));
        vt::write_bytes(work / "FlashBoot.bin", vt::pattern(9000, 3));
        // The child processes inherit this variable, and vorlink takes the release time from it.
        // Without a fixed value, the release times expected below would change with the clock.
        setenv("SOURCE_DATE_EPOCH", "1734000000", 1);
    }
    // The environment belongs to the whole test process, so the variable is removed again before
    // another fixture runs.
    ~Inspect() override { unsetenv("SOURCE_DATE_EPOCH"); }

    // Takes the arguments by value because it edits them: the command word goes in front and the
    // output option at the end. ASSERT_EQ needs a function returning void, and on failure it
    // returns from this helper, not from the test that called it.
    void pack(std::vector<std::string> args, const std::string& out = "image.bin")
    {
        args.insert(args.begin(), "pack");
        args.insert(args.end(), {"-o", out});
        ASSERT_EQ(vt::run_tool(args, work.path(), exe).status, 0);
    }
    // Gives one 471 entry and two loader entries, the layout the offset constants above are made
    // for. Data starts at 102 + 3 * 57 = 273.
    void pack_plain() { pack({"-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin"}); }
    // With -n the packer puts a head entry before each kind's own files: UsbHead before ddr, and
    // FlashHead before FlashData. That makes four records, so data starts at 102 + 4 * 57 = 330,
    // and ddr, after the 2048-byte head, at 2378.
    void pack_new_idb() { pack({"-c", "-QXF3", "-v", "1.2", "-n", "-1", "ddr.bin", "-3", "FlashData.bin"}); }

    vt::RunResult inspect(const std::vector<std::string>& args) { return vt::run_inspect(args, work.path()); }
    Bytes image() { return vt::read_bytes(work / "image.bin"); }
    // The CRC-32 is in the last four bytes, low byte first. Reading it from the packed file spares
    // the expected listings a checksum that would change with the test inputs.
    std::string trailer_hex() { const Bytes b = image(); return hex32(vt::le32(b, b.size() - 4)); }

    // The directory holds exactly these names.
    void expect_files(const std::vector<std::string>& expected)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        std::vector<std::string> sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names, sorted);
    }
};

// The offsets follow from the sizes: 273 + 4096 = 4369, then 4369 + 6144 = 10513, then 10513 +
// 10240 = 20753, where the four trailer bytes bring the file to 20757. The map ends each range at
// its last byte, so the next range starts one higher.
TEST_F(Inspect, ListShowsHeaderEntriesAndMap)
{
    pack_plain();
    const vt::RunResult run = inspect({"list", "image.bin", "--map"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, vt::lines({
                           "image.bin: loader image",
                           "  tag            BOOT",
                           "  chip           -QXF3 (0x00000080)",
                           "  version        1.2",
                           "  merge version  0x01000000",
                           "  release time   2024-12-12 10:40:00",
                           "  signed         no",
                           "  rc4 disable    0",
                           "  boot rc4 off   0",
                           "  crc            ok (" + trailer_hex() + ")",
                           "  entries        471: 1, 472: 0, loader: 2",
                           "    kind    index  name                      offset        size   delay  storage",
                           "    471         0  ddr                          273        4096       0  rc4-whole",
                           "    loader      0  FlashData                   4369        6144       0  rc4-512",
                           "    loader      1  FlashBoot                  10513       10240       0  rc4-512",
                           "  map (20757 bytes)",
                           "    0x00000000..0x00000065         102  header                            #",
                           "    0x00000066..0x0000009e          57  471 table                         #",
                           "    0x0000009f..0x00000110         114  loader table                      #",
                           "    0x00000111..0x00001110        4096  471 entry 0 (ddr)                 ########",
                           "    0x00001111..0x00002910        6144  loader entry 0 (FlashData)        ############",
                           "    0x00002911..0x00005110       10240  loader entry 1 (FlashBoot)        ####################",
                           "    0x00005111..0x00005114           4  crc trailer                       #",
                       }));
}

TEST_F(Inspect, ListDecodesBothHeadsOfANewIdbImage)
{
    // Two little-endian words, 0x00000200 and 0x00000001. They come back as load address and flag
    // of the image in the loader head, while the USB head keeps 0xffffffff and 0.
    vt::write_bytes(work / "lp.bin", Bytes{0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    // The delay of 250 must appear on both 471 entries, the generated UsbHead included, and on no
    // loader entry. This chip also has boot rc4 off, so the 471 entries are stored plain while the
    // loader entries stay scrambled.
    pack({"-c", "-QX9000", "-v", "2.10", "-n", "-r", "2", "-d", "250", "-l", "lp.bin", "-1", "ddr.bin", "-3",
          "FlashData.bin"});
    const std::string zeros10 = "0x00000000 0x00000000 0x00000000 0x00000000 0x00000000 0x00000000 0x00000000 "
                                "0x00000000 0x00000000 0x00000000";
    const std::string zeros8 = "0x00000000 0x00000000 0x00000000 0x00000000 0x00000000 0x00000000 0x00000000 "
                               "0x00000000";
    // Image positions in a head count 512-byte sectors from the head's own start. The head fills
    // 2048 / 512 = 4 sectors, so its image starts at 4, and 4096 bytes of ddr make 8 sectors, 6144
    // bytes of FlashData 12.
    const vt::RunResult run = inspect({"list", "image.bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, vt::lines({
                           "image.bin: loader image",
                           "  tag            LDR ",
                           "  chip           -QX9000 (0x39303030)",
                           "  version        2.10",
                           "  merge version  0x01000000",
                           "  release time   2024-12-12 10:40:00",
                           "  signed         no",
                           "  rc4 disable    0",
                           "  boot rc4 off   1",
                           "  crc            ok (" + trailer_hex() + ")",
                           "  entries        471: 2, 472: 0, loader: 2",
                           "    kind    index  name                      offset        size   delay  storage",
                           "    471         0  UsbHead                      330        2048     250  plain",
                           "    471         1  ddr                         2378        4096     250  plain",
                           "    loader      0  FlashHead                   6474        2048       0  rc4-512",
                           "    loader      1  FlashData                   8522        6144       0  rc4-512",
                           "  head in 471 entry 0: 2048 bytes, plain, head digest ok, 1 images",
                           "    boot0  " + zeros10,
                           "    boot1  " + zeros8,
                           "    image  start  sectors  load address  flag        sha-256   entry",
                           "        0      4        8  0xffffffff    0x00000000  ok        471 entry 1 (ddr)",
                           "  head in loader entry 0: 2048 bytes, scrambled, head digest ok, 1 images",
                           "    boot0  " + zeros10,
                           "    boot1  " + zeros8,
                           "    image  start  sectors  load address  flag        sha-256   entry",
                           "        0      4       12  0x00000200    0x00000001  ok        loader entry 1 (FlashData)",
                       }));
}

// The three idblocks come from a plain image, from an image packed with -n, and straight from
// files. The same `idb -l` command gives a legacy block for the first and a new one for the
// second, and the inspector gets no option telling it which is which.
TEST_F(Inspect, ListAndVerifyIdblocksToldByTheirBytes)
{
    pack_plain();
    ASSERT_EQ(vt::run_tool({"idb", "-l", "-o", "legacy.img", "image.bin"}, work.path(), exe).status, 0);
    // This overwrites image.bin, so legacy.img has to be built before it.
    pack_new_idb();
    ASSERT_EQ(vt::run_tool({"idb", "-l", "-o", "new.img", "image.bin"}, work.path(), exe).status, 0);
    ASSERT_EQ(vt::run_tool({"idb", "-n", "-o", "files.img", "ddr.bin", "FlashData.bin"}, work.path(), exe).status, 0);

    vt::RunResult run = inspect({"list", "legacy.img"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, vt::lines({"legacy.img: legacy idblock", "  payloads       scrambled (rc4 disabled 0)",
                                  "  FlashData      sectors 4..15 (12 sectors)",
                                  "  FlashBoot      sectors 16..35 (20 sectors)", "  sector 1       ok"}));
    run = inspect({"list", "files.img"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("files.img: new idblock\n  head in sector 0: 2048 bytes, plain, head digest ok, 2 images\n"),
              std::string::npos);
    // Image 1 starts at sector 12: four sectors of head and then the eight of ddr.bin. Its own
    // twelve sectors hold the 6144 bytes of the padded FlashData.bin.
    EXPECT_NE(run.out.find("        1     12       12  0xffffffff    0x00000000  ok\n"), std::string::npos);
    // Its map: the head, then each image by its index and sectors.
    run = inspect({"list", "--map", "files.img"});
    EXPECT_EQ(run.status, 0);
    for (const char* region : {"  2048  head  ", "  4096  image 0 (sectors 4..11)  ", "  6144  image 1 (sectors 12..23)  "}) {
        EXPECT_NE(run.out.find(region), std::string::npos) << region << " in\n" << run.out;
    }

    // All three files must pass while they are still untouched, otherwise the failures expected
    // further down would prove nothing about the damage.
    run = inspect({"verify", "legacy.img", "new.img", "files.img"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "legacy.img: ok (header sectors and sizes; payloads not checksummed in this layout)\nnew.img: ok (SHA-256 digests match)\nfiles.img: ok (SHA-256 digests match)\n");

    // A changed image byte (sector 12 holds image 1) breaks its digest; a
    // legacy idblock cut short no longer matches its sector 0.
    Bytes files = vt::read_bytes(work / "files.img");
    files[12 * 512 + 7] ^= 1;
    vt::write_bytes(work / "files.img", files);
    Bytes legacy = vt::read_bytes(work / "legacy.img");
    // The full block has 4 header sectors, 12 of FlashData and 20 of FlashBoot: 36 * 512 = 18432
    // bytes. Without the last sector 17920 are left, and both numbers appear in the message.
    legacy.resize(legacy.size() - 512);
    vt::write_bytes(work / "legacy.img", legacy);
    // The undamaged new.img comes last to show that a failing file does not stop the run. Each
    // file gets its own verdict, and one bad file is enough for status 1.
    run = inspect({"verify", "files.img", "legacy.img", "new.img"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "files.img: image 1: SHA-256 mismatch\n"
                       "legacy.img: length 17920 bytes, sector 0 describes 18432\n"
                       "new.img: ok (SHA-256 digests match)\n");
}

// A legacy idblock's payloads as sector 0 gives them, in list's text and
// JSON: both ends included, one sector named alone, an empty payload never
// "16..15". Sector 0 is rewritten with the counts (FlashData, both) and the
// file cut to the length they give.
TEST_F(Inspect, LegacyPayloadRangesIncludeTheirLastSector)
{
    pack_plain();
    ASSERT_EQ(vt::run_tool({"idb", "-l", "-o", "legacy.img", "image.bin"}, work.path(), exe).status, 0);
    const Bytes built = vt::read_bytes(work / "legacy.img");
    const struct {
        // Sector count of FlashData, whose first sector is 4, right after the header sectors.
        unsigned data;
        // Sector count of both payloads together. FlashBoot therefore starts at sector 4 + data
        // and has both - data sectors: with 12 and 32 it starts at 16 and has 20, and with 12 and
        // 12 it is empty.
        unsigned both;
        const char* flashData;
        const char* flashBoot;
        const char* mapLine;  // FlashBoot's
        // The payloads expected from list --json. An empty payload has null for first and last, as
        // no sector number would be true of it.
        Json json;
    } cases[] = {
        {12, 32, "sectors 4..15 (12 sectors)", "sectors 16..35 (20 sectors)",
         "0x00002000..0x000047ff       10240  FlashBoot (sectors 16..35)   ",
         Json::array({{{"name", "FlashData"}, {"first", 4}, {"last", 15}, {"sectors", 12}},
                      {{"name", "FlashBoot"}, {"first", 16}, {"last", 35}, {"sectors", 20}}})},
        {1, 2, "sector 4 (1 sector)", "sector 5 (1 sector)",
         "0x00000a00..0x00000bff         512  FlashBoot (sector 5)   ",
         Json::array({{{"name", "FlashData"}, {"first", 4}, {"last", 4}, {"sectors", 1}},
                      {{"name", "FlashBoot"}, {"first", 5}, {"last", 5}, {"sectors", 1}}})},
        {12, 12, "sectors 4..15 (12 sectors)", "0 sectors at sector 16",
         "0x00002000                       0  FlashBoot (0 sectors at sector 16)  \n",
         Json::array({{{"name", "FlashData"}, {"first", 4}, {"last", 15}, {"sectors", 12}},
                      {{"name", "FlashBoot"}, {"first", nullptr}, {"last", nullptr}, {"sectors", 0}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flashBoot);
        // Keeps the four header sectors and the `both` payload sectors, since the length has to
        // agree with sector 0. The built file has 36 sectors, so `both` must not exceed 32.
        Bytes legacy(built.begin(), built.begin() + static_cast<std::ptrdiff_t>((4 + c.both) * 512));
        // RC4 combines the data with a keystream by XOR, so the same call over the same 512 bytes
        // both unscrambles and scrambles. Sector 0 is opened here, edited as plain bytes and
        // closed by the second call; leaving out either call would leave it unreadable to the
        // tool.
        P_RC4(legacy.data(), 512);
        // Each count is stored in two bytes, low byte first. The test values are all below 256, so
        // the high byte is simply cleared.
        legacy[506] = static_cast<std::uint8_t>(c.data);
        legacy[507] = 0;
        legacy[508] = static_cast<std::uint8_t>(c.both);
        legacy[509] = 0;
        P_RC4(legacy.data(), 512);
        vt::write_bytes(work / "payloads.img", legacy);
        vt::RunResult run = inspect({"list", "--map", "payloads.img"});
        EXPECT_NE(run.out.find(std::string("\n  FlashData      ") + c.flashData + "\n  FlashBoot      " + c.flashBoot +
                               "\n"),
                  std::string::npos)
            << run.out;
        // The map names their sectors alike, and the header sectors 2 and 3 as
        // one range.
        EXPECT_NE(run.out.find("  sectors 2..3   "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string("\n    ") + c.mapLine), std::string::npos) << run.out;
        run = inspect({"list", "--json", "--map", "payloads.img"});
        const Json file = Json::parse(run.out)["files"][0];
        EXPECT_EQ(file["payloads"], c.json);
        // The map's regions of whole sectors give the same sectors: the
        // header's sectors 2..3, then the payloads.
        ASSERT_EQ(file["map"].size(), 5u) << run.out;
        EXPECT_EQ(file["map"][2]["first"], 2);
        EXPECT_EQ(file["map"][2]["last"], 3);
        for (std::size_t k = 0; k < 2; ++k) {
            // In the case with the empty FlashBoot both sides are null, so this also checks that
            // map and payload list agree about having no sectors.
            EXPECT_EQ(file["map"][3 + k]["first"], c.json[k]["first"]);
            EXPECT_EQ(file["map"][3 + k]["last"], c.json[k]["last"]);
        }
    }
}

// A legacy idblock stores no checksum of its payloads: a changed payload
// byte still verifies, and the verdict says what it rests on; diff against
// the file it came from is what sees the change.
TEST_F(Inspect, LegacyVerdictSaysItsPayloadsAreNotChecksummed)
{
    pack_plain();
    ASSERT_EQ(vt::run_tool({"idb", "-l", "-o", "legacy.img", "image.bin"}, work.path(), exe).status, 0);
    Bytes changed = vt::read_bytes(work / "legacy.img");
    // Byte 5000 is in sector 9, since 5000 / 512 is 9 and a remainder, and FlashData fills sectors
    // 4 to 15. The header sectors, which verify does check, stay as they were.
    changed[5000] ^= 0x40;  // inside FlashData
    vt::write_bytes(work / "changed.img", changed);

    vt::RunResult run = inspect({"verify", "changed.img"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "changed.img: ok (header sectors and sizes; payloads not checksummed in this layout)\n");
    // The loader image is verified beside the idblock for contrast: its CRC-32 covers the payload
    // bytes, so payloads_checksummed is true there and false for the legacy block.
    run = inspect({"verify", "--json", "changed.img", "image.bin"});
    const Json doc = Json::parse(run.out);
    EXPECT_EQ(doc["files"][0]["checked"], Json::array({"header"}));
    EXPECT_EQ(doc["files"][0]["payloads_checksummed"], false);
    EXPECT_EQ(doc["files"][1]["checked"], Json::array({"crc32"}));
    EXPECT_EQ(doc["files"][1]["payloads_checksummed"], true);
    run = inspect({"diff", "legacy.img", "changed.img"});
    EXPECT_EQ(run.status, 1) << run.out;
}

// One kind of damage and what the tool must say about it. The table below fills the fields in
// order, so a new field needs a value in each row.
struct Hostile {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. They change
    // the bytes in place and may also resize or replace the vector.
    void (*damage)(Bytes&);  // applied to the packed image
    bool newIdb;             // the image is packed with -n
    // The problems verify reports; $CRC stands for the stored and computed CRC-32.
    std::string problems;
    // Status expected from extracting 471 entry 0. It is 0 where only a head or its digests are
    // wrong, because the entry can still be found and read, and 1 where the file's structure or
    // its CRC is broken.
    int extractStatus;
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const Hostile& h, std::ostream* os)
{
    *os << h.name;
}

class InspectHostile : public Inspect, public testing::WithParamInterface<Hostile> {};

// Runs four commands on the same damaged file. verify has to report exactly the listed problems,
// list has to show one, extract follows extractStatus, and recipe must refuse in each case.
TEST_P(InspectHostile, ReportsAndWritesNothing)
{
    const Hostile& h = GetParam();
    if (h.newIdb) {
        pack_new_idb();
    } else {
        pack_plain();
    }
    Bytes bytes = image();
    h.damage(bytes);
    vt::write_bytes(work / "image.bin", bytes);
    std::string problems = h.problems;
    // The checksums depend on the packed bytes, so they are filled in here from the damaged file,
    // the computed one by the tests' own reference CRC. Only the first mark is replaced, and a
    // case that uses it needs at least four bytes; the shortest, Truncated, has 50.
    if (const std::size_t at = problems.find("$CRC"); at != std::string::npos) {
        const std::uint32_t stored = bytes.size() >= 4 ? vt::le32(bytes, bytes.size() - 4) : 0;
        const std::uint32_t computed = vt::ref_crc32(bytes.data(), bytes.size() - 4);
        problems.replace(at, 4, "stored " + hex32(stored) + ", computed " + hex32(computed));
    }
    const std::vector<std::string> before = {"FlashBoot.bin", "FlashData.bin", "ddr.bin", "image.bin"};

    vt::RunResult run = inspect({"verify", "image.bin"});
    EXPECT_EQ(run.status, 1);
    // A damaged file is a result of verify and not a failure to run, so the verdict goes to
    // standard output and standard error stays empty.
    EXPECT_EQ(run.out, "image.bin: " + problems + "\n");
    EXPECT_EQ(run.err, "");

    run = inspect({"verify", "--json", "image.bin"});
    EXPECT_EQ(run.status, 1);
    const Json doc = Json::parse(run.out);
    EXPECT_EQ(doc["ok"], false);
    EXPECT_EQ(doc["files"][0]["ok"], false);
    EXPECT_FALSE(doc["files"][0]["problems"].empty());

    run = inspect({"list", "image.bin"});
    EXPECT_EQ(run.status, 1);
    // When no format is recognised, list has nothing to print and puts the message on standard
    // error. For the other cases it still lists what it can and adds the problems to the text.
    if (std::string(h.name) != "NotAnImage") {
        EXPECT_NE(run.out.find("  problem: "), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "vorlink-inspect: image.bin: no loader image or idblock found\n");
    }

    run = inspect({"extract", "--kind", "471", "--index", "0", "-o", "x.bin", "image.bin"});
    EXPECT_EQ(run.status, h.extractStatus) << run.err;
    run = inspect({"recipe", "-o", "r", "image.bin"});
    EXPECT_EQ(run.status, 1);
    // rfind with position 0 can match only at the very start, so this tests the prefix. The reason
    // after it differs from case to case and is left open.
    EXPECT_EQ(run.err.rfind("vorlink-inspect: cannot rebuild image.bin: ", 0), 0u) << run.err;
    // The directory is checked after all the commands have run, so it also shows that the refused
    // recipe left no "r" behind and that a failed extract left no partial x.bin.
    if (h.extractStatus != 0) {
        expect_files(before);
    } else {
        std::vector<std::string> withExtract = before;
        withExtract.push_back("x.bin");
        expect_files(withExtract);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, InspectHostile,
    testing::Values(
        Hostile{"Truncated", [](Bytes& b) { b.resize(50); }, false,
                "truncated: 50 bytes, shorter than a header and a trailer; CRC-32 mismatch: $CRC", 1},
        Hostile{"BadCrc", [](Bytes& b) { b[300] ^= 0x40; }, false, "CRC-32 mismatch: $CRC", 1},
        Hostile{"RecordOutside",
                [](Bytes& b) {
                    // A table offset far beyond the end of the file, so the first loader record
                    // cannot be read. A single problem is expected for the whole table, not one
                    // for each record.
                    put32(b, kLoaderTableOffsetField, 0xFFFFFF00u);
                    // The CRC is made right again after the change, and it must be the last step.
                    // Otherwise a CRC mismatch would join the expected problem and could hide
                    // whether the bounds check works at all.
                    vt::refresh_crc(b);
                },
                false, "record of loader entry 0 lies outside the file", 1},
        Hostile{"DataOutside",
                [](Bytes& b) {
                    // Claims 0x10000000 bytes, 256 MiB, for an entry in a file of 20757 bytes. The
                    // record itself stays readable; just the data it describes runs past the end.
                    put32(b, kRecord471 + kDataSizeInRecord, 0x10000000u);
                    vt::refresh_crc(b);
                },
                false, "data of 471 entry 0 lies outside the file", 1},
        Hostile{"NewerMergeVersion",
                [](Bytes& b) {
                    std::copy_n("LDR ", 4, b.begin());
                    // One above 0x01000000, the version the packer writes and the highest the
                    // message accepts. The tag is changed as well, because an image from
                    // pack_plain carries BOOT.
                    put32(b, 10, 0x01000001u);
                    vt::refresh_crc(b);
                },
                false, "merge version 0x01000001 is newer than 0x01000000", 1},
        Hostile{"WrongImageDigest",
                [](Bytes& b) {
                    // The sixth byte of ddr, which starts at 2378. The head is left alone, so its
                    // own digest still holds and only the SHA-256 it records for ddr fails.
                    b[330 + 2048 + 5] ^= 1;  // the ddr entry, after the USB head
                    vt::refresh_crc(b);
                },
                true, "471 entry 0 (UsbHead) image 0: SHA-256 does not match 471 entry 1 (ddr)", 0},
        Hostile{"WrongHeadDigest",
                [](Bytes& b) {
                    // Only the digest over the head can notice this, as the image record and the
                    // ddr bytes are unchanged. That is why a single problem is expected.
                    b[330 + 60] ^= 1;  // a boot0 word of the USB head
                    vt::refresh_crc(b);
                },
                true, "471 entry 0 (UsbHead): head digest mismatch", 0},
        Hostile{"HeadClaimsMoreSectors",
                [](Bytes& b) {
                    // The USB head is stored under one RC4 keystream: flipping
                    // stored bits flips the same plain bits. Its record 0 then
                    // claims 0xFFFC sectors instead of 8.
                    b[330 + 122] ^= 0x08 ^ 0xFC;
                    // This is the high byte of the count, and the line before changed the low one:
                    // 0x08 becomes 0xFC and 0x00 becomes 0xFF, together 0xFFFC or 65532. At 512
                    // bytes a sector that is 33552384 bytes, against the 4096 that ddr holds.
                    b[330 + 123] ^= 0x00 ^ 0xFF;
                    vt::refresh_crc(b);
                },
                true,
                "471 entry 0 (UsbHead): head digest mismatch; "
                "471 entry 0 (UsbHead) image 0: 65532 sectors, but 471 entry 1 (ddr) holds 4096 bytes",
                0},
        Hostile{"NotAnImage", [](Bytes& b) { b = vt::pattern(3000, 99); }, false, "no loader image or idblock found",
                1}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// Objects of type Json compare by keys and values whatever their order, so this test fixes the
// content of the document. The order of keys is left to JsonDocumentIsTheWholeValueDumped.
TEST_F(Inspect, JsonHoldsTheValuesAndNamesRoundTrip)
{
    pack_new_idb();
    // Give the ddr entry a name with a control byte: d, 0x01, r.
    Bytes bytes = image();
    // The record of ddr is the second one, behind that of UsbHead, hence the extra 57. Adding 2 to
    // the start of the name reaches its second character.
    bytes[102 + 57 + kNameInRecord + 2] = 0x01;
    vt::refresh_crc(bytes);
    vt::write_bytes(work / "image.bin", bytes);

    const vt::RunResult run = inspect({"list", "--json", "--map", "image.bin"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json doc = Json::parse(run.out);
    const Json& f = doc["files"][0];
    EXPECT_EQ(f["file"], "image.bin");
    EXPECT_EQ(f["type"], "loader");
    EXPECT_EQ(f["size"], bytes.size());
    EXPECT_EQ(f["tag"], "LDR ");
    EXPECT_EQ(f["chip"], (Json{{"code", 0x80}, {"flag", "-QXF3"}, {"code_hex", "0x00000080"}}));
    // The code has the major number in its high byte and the minor in its low one: 1 and 2 give
    // 0x0102.
    EXPECT_EQ(f["version"], (Json{{"major", 1}, {"minor", 2}, {"code", 0x0102}}));
    EXPECT_EQ(f["merge_version_hex"], "0x01000000");
    EXPECT_EQ(f["release_time"], (Json{{"year", 2024},
                                       {"month", 12},
                                       {"day", 12},
                                       {"hour", 10},
                                       {"minute", 40},
                                       {"second", 0},
                                       {"iso", "2024-12-12T10:40:00"}}));
    EXPECT_EQ(f["signed"], false);
    EXPECT_EQ(f["crc"]["ok"], true);
    EXPECT_EQ(f["crc"]["stored"], vt::le32(bytes, bytes.size() - 4));
    EXPECT_EQ(f["crc"]["stored_hex"], hex32(vt::le32(bytes, bytes.size() - 4)));
    EXPECT_EQ(f["crc"]["computed_hex"], f["crc"]["stored_hex"]);
    ASSERT_EQ(f["entries"].size(), 4u);
    EXPECT_EQ(f["entries"][0], (Json{{"kind", "471"}, {"index", 0}, {"name", "UsbHead"},
                                     {"name_hex", "55736248656164"}, {"offset", 330}, {"size", 2048},
                                     {"delay", 0}, {"storage", "rc4-whole"}}));
    // A name with a control byte is given as null, and name_hex carries its bytes in full, so
    // nothing is lost: 64 01 72. Entries with ordinary names have both, as UsbHead shows above.
    EXPECT_EQ(f["entries"][1]["name"], nullptr);
    EXPECT_EQ(f["entries"][1]["name_hex"], "640172");
    ASSERT_EQ(f["heads"].size(), 2u);
    EXPECT_EQ(f["heads"][1]["where"], "loader entry 0");
    EXPECT_EQ(f["heads"][1]["images"][0]["digest"], "ok");
    EXPECT_EQ(f["heads"][1]["images"][0]["entry"], (Json{{"kind", "loader"}, {"index", 1}}));
    EXPECT_EQ(f["heads"][1]["images"][0]["load_address"], 0xFFFFFFFFu);
    EXPECT_EQ(f["heads"][1]["images"][0]["load_address_hex"], "0xffffffff");
    EXPECT_EQ(f["heads"][1]["images"][0]["flag_hex"], "0x00000000");
    EXPECT_EQ(f["ok"], true);
    EXPECT_EQ(doc["ok"], true);
    // The trailer starts at 14666 in a file of 14670 bytes. Both its first and its last byte fall
    // into sector 28, as 28 * 512 = 14336 and the next sector begins at 14848.
    EXPECT_EQ(f["map"].back(), (Json{{"start", bytes.size() - 4},
                                     {"size", 4},
                                     {"first", 28},
                                     {"last", 28},
                                     {"region", "crc trailer"},
                                     {"kind", "trailer"},
                                     {"index", nullptr},
                                     {"name", nullptr}}));
    // Entry regions carry what a script selects them by.
    const Json& ddr = f["map"][4];
    EXPECT_EQ(ddr["region"], "471 entry 1 (d\\x01r)");
    EXPECT_EQ(ddr["kind"], "entry");
    EXPECT_EQ(ddr["entry_kind"], "471");
    EXPECT_EQ(ddr["index"], 1);
    EXPECT_EQ(ddr["name"], nullptr);
    EXPECT_EQ(ddr["name_hex"], "640172");
    // The sectors a region touches, both ends included: the first entry's
    // 2048 bytes from offset 330 reach into sector 4.
    EXPECT_EQ(f["map"][3]["start"], 330);
    EXPECT_EQ(f["map"][3]["first"], 0);
    EXPECT_EQ(f["map"][3]["last"], 4);

    // The text list escapes the byte.
    EXPECT_NE(inspect({"list", "image.bin"}).out.find("  d\\x01r    "), std::string::npos);
}

// A file that cannot be opened keeps its place in the array with an error in it, and the same
// reason goes to standard error. Status 2 wins although image.bin between the two is fine.
TEST_F(Inspect, JsonHasOneItemPerArgumentInOrder)
{
    pack_plain();
    fs::create_directory(work / "dir");
    for (const char* command : {"list", "verify"}) {
        const vt::RunResult run = inspect({command, "--json", "missing.bin", "image.bin", "dir"});
        EXPECT_EQ(run.status, 2) << command;
        EXPECT_EQ(run.err, "vorlink-inspect: missing.bin: No such file or directory\n"
                           "vorlink-inspect: dir: Is a directory\n")
            << command;
        const Json doc = Json::parse(run.out);
        ASSERT_EQ(doc["files"].size(), 3u) << command;
        EXPECT_EQ(doc["files"][0], (Json{{"file", "missing.bin"}, {"error", "No such file or directory"}, {"ok", false}}));
        EXPECT_EQ(doc["files"][1]["file"], "image.bin");
        EXPECT_EQ(doc["files"][1]["ok"], true);
        EXPECT_EQ(doc["files"][2]["error"], "Is a directory");
        EXPECT_EQ(doc["ok"], false) << command;
    }
}

// list --json and verify --json write their document a file at a time; the
// text is still exactly that of the one value dumped whole (two spaces an
// indent, keys in the order made), which the ordered parse of the output
// dumped again gives back.
// A difference is shown where it starts: a diff of two documents of
// thousands of files would take more memory than the test should.
void expect_whole_document(const std::string& out, const std::string& what)
{
    // With false as third argument the parser returns a discarded value for bad input and does not
    // throw. The ordered type matters as well: plain json sorts its keys, and the dump could then
    // differ from correct output.
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << what << ": not one JSON value";
    // The tool ends its document with a newline, which dump does not add.
    const std::string whole = doc.dump(2) + "\n";
    if (out == whole) return;
    // The comparison stops at the shorter text, so neither string is read past its end. If one is
    // a prefix of the other, the position found is the length of the shorter one.
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(out.begin(), out.begin() + std::min(out.size(), whole.size()), whole.begin()).first - out.begin());
    // Shows up to 60 bytes before the difference. The test for less than 60 keeps the unsigned
    // subtraction from wrapping: position 45 starts at 0, position 100 at 40.
    const std::size_t from = at < 60 ? 0 : at - 60;
    ADD_FAILURE() << what << ": the output differs from its value dumped whole at byte " << at << ":\n"
                  << out.substr(from, 120) << "\n---- where the whole value has ----\n" << whole.substr(from, 120);
}

TEST_F(Inspect, JsonDocumentIsTheWholeValueDumped)
{
    pack_plain();
    pack_new_idb();
    pack({"-c", "-QXF3", "-v", "1.2", "-n", "-1", "ddr.bin", "-3", "FlashData.bin"}, "new.bin");
    Bytes bad = image();
    // The last byte belongs to the stored CRC, so this file is a complete image with a wrong
    // checksum, and list and verify end with status 1 for it.
    bad[bad.size() - 1] ^= 1;
    vt::write_bytes(work / "bad.bin", bad);
    vt::write_bytes(work / "junk.bin", vt::pattern(700, 5));
    fs::create_directory(work / "dir");
    const struct {
        std::vector<std::string> args;
        // The worst file decides: 0 when all are good, 1 when one has a problem or is no image,
        // and 2 as soon as one cannot be read, even next to others that would give 1.
        int status;
    } cases[] = {
        {{"list", "--json", "image.bin"}, 0},
        {{"list", "--json", "--map", "image.bin", "new.bin", "bad.bin"}, 1},
        {{"list", "--json", "missing.bin"}, 2},
        {{"list", "--json", "junk.bin", "missing.bin", "image.bin", "dir"}, 2},
        {{"verify", "--json", "image.bin"}, 0},
        {{"verify", "--json", "image.bin", "new.bin", "bad.bin", "junk.bin"}, 1},
        {{"verify", "--json", "dir", "image.bin"}, 2},
    };
    for (const auto& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += " " + a;
        const vt::RunResult run = inspect(c.args);
        EXPECT_EQ(run.status, c.status) << what << "\n" << run.err;
        expect_whole_document(run.out, what);
    }

    // Standard input is spooled and read like a file.
    for (const char* command : {"list", "verify"}) {
        // A shell is needed for the redirection. The path of the tool is quoted so that a space in
        // it does not split the command.
        const vt::RunResult run = vt::shell_in(
            work.path(), "'" + vt::host_runnable(vt::inspect_path()).string() + "' " + command + " --json - < bad.bin");
        EXPECT_EQ(run.status, 1) << command << "\n" << run.err;
        expect_whole_document(run.out, std::string(command) + " --json -");
        // Standard input has no file name, so the item keeps the "-" it was asked for.
        EXPECT_EQ(Json::parse(run.out)["files"][0]["file"], "-") << command;
    }
}

// Thousands of operands: one document still, every file's object in the
// order of the operands, the unreadable ones among them in their places.
TEST_F(Inspect, JsonOfManyFilesKeepsTheirOrder)
{
    pack_plain();
    vt::write_bytes(work / "junk.bin", vt::pattern(700, 5));
    constexpr int kFiles = 2000;
    std::vector<std::string> names;
    // Sets the pattern that the checks below work out again from k. Numbers 7, 507, 1007 and 1507
    // stay missing, every third name starting at 1 is junk, and the rest are images.
    for (int k = 0; k < kFiles; ++k) {
        char name[32];
        std::snprintf(name, sizeof(name), "f%04d.bin", k);
        names.emplace_back(name);
        if (k % 500 == 7) continue;  // left missing
        // Links give thousands of names without copying the image each time. They have to be in
        // one file system, which holds here because both ends are in `work`.
        fs::create_hard_link(work / (k % 3 == 1 ? "junk.bin" : "image.bin"), work / name);
    }
    for (const char* command : {"list", "verify"}) {
        std::vector<std::string> args{command, "--json"};
        args.insert(args.end(), names.begin(), names.end());
        const vt::RunResult run = inspect(args);
        EXPECT_EQ(run.status, 2) << command;
        expect_whole_document(run.out, command);
        const Json doc = Json::parse(run.out);
        ASSERT_EQ(doc["files"].size(), std::size_t{kFiles}) << command;
        for (int k = 0; k < kFiles; ++k) {
            const Json& file = doc["files"][k];
            ASSERT_EQ(file["file"], names[k]) << command << " item " << k;
            // Missing has to be tested first, as in the loop that made the files: 7 % 3 is 1, so
            // number 7 would otherwise be expected to be junk.
            const char* type = k % 500 == 7 ? nullptr : k % 3 == 1 ? "unknown" : "loader";
            if (type == nullptr) {
                ASSERT_EQ(file["error"], "No such file or directory") << command << " item " << k;
            } else {
                ASSERT_EQ(file["type"], type) << command << " item " << k;
            }
        }
        EXPECT_EQ(doc["ok"], false) << command;
        EXPECT_EQ(doc.count("cards"), 0u) << command;
    }
}

// Names alone can be ambiguous, so the image gets two entries called ddr, one of kind 471 and one
// of kind 472, with different contents. An extract that picked the wrong one would fail the
// comparison of bytes.
TEST_F(Inspect, ExtractChoosesOneEntry)
{
    fs::create_directory(work / "dup");
    vt::write_bytes(work / "dup/ddr.bin", vt::pattern(100, 9));
    pack({"-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-2", "dup/ddr.bin", "-3", "FlashData.bin"});
    // What extract must return for the 472 entry: the 100 bytes of the input, unscrambled, and the
    // zeros that pad it to 2048.
    Bytes plain = vt::pattern(100, 9);
    plain.resize(2048, 0);

    // Options anywhere after the command word.
    vt::RunResult run = inspect({"extract", "image.bin", "ddr", "--kind", "472", "-o", "x.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(vt::read_bytes(work / "x.bin") == plain);
    // Standard output (a pipe here), by either name, gets the entry alone.
    for (const char* output : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(output);
        run = inspect({"extract", "--kind", "472", "--index", "0", "-o", output, "image.bin"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == plain);
    }

    struct Refusal {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Covers an ambiguous name, a name and an index that do not exist, bad or missing options, an
    // output that is the input itself, and inputs that cannot be read. All of them end with status
    // 2.
    const Refusal refusals[] = {
        {{"extract", "-o", "y.bin", "image.bin", "ddr"}, 2,
         "vorlink-inspect: image.bin: 2 entries are named 'ddr' (471 0, 472 0); choose one with --kind and --index\n"},
        {{"extract", "-o", "y.bin", "image.bin", "FlashBoot"}, 2, "vorlink-inspect: image.bin: no entry named 'FlashBoot'\n"},
        {{"extract", "--kind", "loader", "--index", "1", "-o", "y.bin", "image.bin"}, 2,
         "vorlink-inspect: image.bin: no entry of kind loader at index 1\n"},
        {{"extract", "image.bin", "ddr"}, 2,
         "vorlink-inspect: no output given (-o FILE, or -o - for standard output)\n"
         "Try 'vorlink-inspect extract --help'.\n"},
        {{"extract", "--kind", "473", "-o", "y.bin", "image.bin", "ddr"}, 2,
         "vorlink-inspect: --kind must be 471, 472 or loader, not '473'\nTry 'vorlink-inspect extract --help'.\n"},
        {{"extract", "-o", "image.bin", "image.bin", "FlashData"}, 2,
         "vorlink-inspect: image.bin: is the image being read; choose another output\n"},
        {{"extract", "-o", "y.bin", "missing.bin", "ddr"}, 2, "vorlink-inspect: missing.bin: No such file or directory\n"},
        {{"extract", "-o", "y.bin", "dup", "ddr"}, 2, "vorlink-inspect: dup: Is a directory\n"},
    };
    // Kept for the case that names image.bin as its own output: the refusal has to come before the
    // file is opened for writing, or its contents would be gone.
    const Bytes original = image();
    for (const Refusal& r : refusals) {
        run = inspect(r.args);
        EXPECT_EQ(run.status, r.status) << r.err;
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(work / "y.bin"));
    EXPECT_TRUE(image() == original);
}

// These images can be read and have a right CRC, but no vorlink command line would produce them.
// recipe must say so rather than write a recipe that builds something else.
TEST_F(Inspect, RecipeRefusesWhatVorlinkCannotPack)
{
    struct Case {
        const char* what;
        // Changes one field of the packed image. The image has two 471 records, at 102 and 159,
        // and one loader record at 102 + 2 * 57 = 216, so the loader delay is at 216 + 53 = 269.
        void (*change)(Bytes&);
        // The whole reason as it appears after "cannot rebuild image.bin: ". It is compared
        // exactly.
        std::string reason;
    };
    const Case cases[] = {
        {"a loader delay",
         [](Bytes& b) { put32(b, kRecord471 + 2 * 57 + kDelayInRecord, 7); },
         "loader entry 0 (FlashData) has a delay, vorlink records 0 for loader entries"},
        {"different 471 delays", [](Bytes& b) { put32(b, kRecord471 + 57 + kDelayInRecord, 7); },
         "the 471 entries have different delays, vorlink pack gives all the same"},
        {"a dot in a name", [](Bytes& b) { b[kRecord471 + kNameInRecord + 2] = '.'; },
         "471 entry 0 (d.r): no file name gives a name with '.' or '/'"},
        {"unknown chip code", [](Bytes& b) { put32(b, 21, 1); }, "chip code 0x00000001 is given by no -c flag"},
        {"no real time", [](Bytes& b) { b[16] = 13; },
         "release time is no UTC time from 1970 on that SOURCE_DATE_EPOCH can give"},
        {"sign flag without a tag", [](Bytes& b) { b[43] = 'S'; },
         "the image is marked signed but no loader entry carries a secure-image tag"},
    };
    for (const Case& c : cases) {
        // Packed anew for each case, because the one before left its change in image.bin and the
        // changes would add up. Two 471 entries are needed for the case in which their delays
        // differ.
        pack({"-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-1", "FlashBoot.bin", "-3", "FlashData.bin"});
        Bytes bytes = image();
        c.change(bytes);
        // Without this the damaged CRC would be a fault of its own, and the refusal could not be
        // tied to the field under test.
        vt::refresh_crc(bytes);
        vt::write_bytes(work / "image.bin", bytes);
        const vt::RunResult run = inspect({"recipe", "-o", "r", "image.bin"});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.err, "vorlink-inspect: cannot rebuild image.bin: " + c.reason + "\n") << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        // The output directory must not exist after a refusal, not even empty.
        EXPECT_FALSE(fs::exists(work / "r")) << c.what;
    }
}

TEST_F(Inspect, UsageAndVersion)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        // Help text is compared by its beginning, which leaves the descriptions of the options
        // free to change without touching this test. Standard error is compared in full in both
        // kinds of case.
        bool outIsHelp;  // else out is empty, or exactly `text` when set
        std::string text;
        std::string err;
    };
    const Case cases[] = {
        {{"--version"}, 0, false, "vorlink-inspect 1.3\n", ""},
        {{"-V"}, 0, false, "vorlink-inspect 1.3\n", ""},
        {{"--help"}, 0, true, "Usage: vorlink-inspect COMMAND", ""},
        {{"list", "--help"}, 0, true, "Usage: vorlink-inspect list [--map] [--json] [--sector N] [--all]\n                            [--sector-size B] FILE...", ""},
        {{"recipe", "-h"}, 0, true, "Usage: vorlink-inspect recipe [--sector N] -o DIR IMAGE", ""},
        {{"verify", "-h"}, 0, true, "Usage: vorlink-inspect verify [--json] [--sector N] [--all]\n                              [--sector-size B] FILE...", ""},
        {{"extract", "-h"}, 0, true, "Usage: vorlink-inspect extract", ""},
        {{}, 2, false, "", "vorlink-inspect: no command given\nTry 'vorlink-inspect --help'.\n"},
        {{"pack"}, 2, false, "", "vorlink-inspect: unknown command 'pack'\nTry 'vorlink-inspect --help'.\n"},
        {{"list"}, 2, false, "", "vorlink-inspect: no file to list\nTry 'vorlink-inspect list --help'.\n"},
        {{"verify", "--fast", "x"}, 2, false, "",
         "vorlink-inspect: unknown option '--fast'\nTry 'vorlink-inspect verify --help'.\n"},
        {{"recipe", "image.bin", "-o"}, 2, false, "",
         "vorlink-inspect: option '-o' needs an argument\nTry 'vorlink-inspect recipe --help'.\n"},
        {{"verify", "missing.bin"}, 2, false, "", "vorlink-inspect: missing.bin: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const vt::RunResult run = inspect(c.args);
        const std::string what = c.args.empty() ? "(none)" : c.args.front();
        // Every help fits a 80-column terminal.
        std::size_t lineStart = 0;
        // Measures each line of standard output from the end of the one before it, without
        // counting the newline, so 79 characters are the most a line may have.
        for (std::size_t nl = run.out.find('\n'); nl != std::string::npos; nl = run.out.find('\n', lineStart)) {
            EXPECT_LE(nl - lineStart, 79u) << what << ": " << run.out.substr(lineStart, nl - lineStart);
            lineStart = nl + 1;
        }
        EXPECT_EQ(run.status, c.status) << what;
        if (c.outIsHelp) {
            EXPECT_EQ(run.out.rfind(c.text, 0), 0u) << what;
        } else {
            EXPECT_EQ(run.out, c.text) << what;
        }
        EXPECT_EQ(run.err, c.err) << what;
    }
}

}  // namespace

namespace {

// Results that standard output does not take are an I/O error, named once,
// whether the refusal comes at the end (a short list) or while the results
// are still being printed (more than the buffer holds).
std::string text_of(const fs::path& path)
{
    const Bytes b = vt::read_bytes(path);
    return std::string(b.begin(), b.end());
}

// On Linux /dev/full accepts being opened and then fails each write with "No space left on
// device", so the error shows up only when the tool's output is really written out.
TEST_F(Inspect, ResultsStandardOutputRefusesAreAnIoError)
{
    pack_plain();
    std::vector<std::string> many = {"list", "--json"};
    // Two hundred listings of the same image give the long output. The short commands reach the
    // device only when their buffer is flushed at the end.
    for (int k = 0; k < 200; ++k) many.push_back("image.bin");
    const std::vector<std::vector<std::string>> commands = {{"verify", "image.bin"}, {"list", "image.bin"}, many};
    const std::string tool = vt::host_runnable(vt::inspect_path()).string();
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " of " + std::to_string(args.size() - 1));
        // std::system starts in the directory of the test process, so the command changes to
        // `work` first. The arguments are added without quotes and must therefore contain nothing
        // the shell would interpret.
        std::string command = "cd '" + work.path().string() + "' && '" + tool + "'";
        for (const std::string& a : args) command += " " + a;
        command += " >/dev/full 2>err.txt";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. A tool killed by a signal has no
        // exit code to read, so that is ruled out first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(text_of(work / "err.txt"), "vorlink-inspect: standard output: No space left on device\n");
        // The results go whole to a file that takes them.
        const std::string toFile = command.substr(0, command.find(" >/dev/full")) + " >out.txt 2>err.txt";
        ASSERT_EQ(std::system(toFile.c_str()), 0);
        EXPECT_EQ(text_of(work / "err.txt"), "");
        // The inspect helper runs the tool again and collects its output, so a listing written to
        // a file must equal the one collected by the helper, for the long case too.
        EXPECT_EQ(text_of(work / "out.txt"), inspect(args).out);
    }
}

}  // namespace
