// SPDX-License-Identifier: MIT
// End-to-end round trip with the built tools: vorlink packs an image,
// vorlink-inspect writes its recipe, and running the recipe's rebuild.sh packs
// the very same bytes again. Along the way, verify must find each image sound
// and extract must give every entry exactly as unpack writes it.
// The tools run from their build paths; vorlink runs as a copy in a directory
// of its own, where -n packs make their head files and configuration packs
// their copies.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "digest/rc4.h"
#include "digest/sha2.h"
#include "idblock/assembly.h"
#include "support/image_reader.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;

// Builds a payload that opens with the prefix's characters, without a terminating zero byte, and
// goes on with rest pattern bytes. The size is therefore the prefix plus rest: "RSAK" with 700
// gives 704 bytes, "QXSS" with 3 gives 7.
Bytes with_prefix(const std::string& prefix, std::size_t rest, std::uint32_t seed)
{
    Bytes bytes(prefix.begin(), prefix.end());
    const Bytes tail = vt::pattern(rest, seed);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Shared ground of the pack and configuration tests below: a work directory with one fixed set of
// input files, and the two checks run on whatever image.bin a test leaves there. Both checks read
// that name from work, so a test must pack to image.bin and do so before calling them. GoogleTest
// builds a new fixture for each case, so no case sees another's output.
class RoundTrip : public testing::Test {
protected:
    vt::TempDir work;
    vt::TempDir programDir;
    fs::path exe;

    RoundTrip()
    {
        exe = vt::copy_tool_into(programDir.path());
        // The child processes inherit this variable, and rebuild.sh takes from it which vorlink to
        // run. It has to be set before any rebuild starts.
        setenv("VORLINK", vt::host_runnable(exe).c_str(), 1);
        // The sizes sit around the 2048-byte unit: none, 1, 2048 and 2049 bytes, with others
        // between and above. dup/ddr.bin shares its file name with ddr.bin but has 100 bytes
        // against 3000, so mixing the two up would show. The long name has 24 characters before
        // .bin, more than the 19 that unpack uses for a file name.
        const std::map<std::string, Bytes> files = {
            {"ddr.bin", vt::pattern(3000, 1)},
            {"usbplug.bin", vt::pattern(2049, 2)},
            {"empty.bin", {}},
            {"one.bin", vt::pattern(1, 3)},
            {"unit.bin", vt::pattern(2048, 4)},
            {"FlashData.bin", vt::pattern(5000, 5)},
            {"FlashBoot.bin", vt::pattern(9000, 6)},
            {"signed.bin", with_prefix("RSAK", 700, 7)},
            {"qxss.bin", with_prefix("QXSS", 3, 8)},
            {"dup/ddr.bin", vt::pattern(100, 9)},
            {"a_very_long_entry_name_x.bin", vt::pattern(10, 10)},
            {"boot0.p", vt::pattern(40, 11)},
            {"boot1.p", vt::pattern(32, 12)},
            {"lp.p", Bytes{0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00}},
        };
        // Made ahead of the loop because one of the map's files is written into it.
        fs::create_directory(work / "dup");
        for (const auto& [name, bytes] : files) vt::write_bytes(work / name, bytes);
    }

    // The environment belongs to the whole test process, so a value left here would reach later
    // tests and point at a directory that goes away with this fixture.
    ~RoundTrip() override { unsetenv("VORLINK"); }

    // recipe, rebuild.sh, and the rebuilt image against the original.
    void expect_rebuilt(const std::string& what)
    {
        // Writes the recipe into work/r. The message is compared as a whole, and its file count
        // must equal the regular files found on disk, so the count has to be taken now, before the
        // script adds its image. A failing ASSERT leaves only this helper; the calling test still
        // goes on to its next check.
        const vt::RunResult recipe = vt::run_inspect({"recipe", "-o", "r", "image.bin"}, work.path());
        ASSERT_EQ(recipe.status, 0) << what << ": " << recipe.err;
        EXPECT_EQ(recipe.out, "wrote " + std::to_string(count_files(work / "r")) +
                                  " files to r; run 'sh rebuild.sh' there to pack image.bin again\n")
            << what;
        // The script runs inside r, as a user would run it after the recipe's message, so its
        // relative paths resolve there and its result is r/rebuilt.img.
        const vt::RunResult rebuild = vt::run_tool({"rebuild.sh"}, work / "r", "/bin/sh");
        ASSERT_EQ(rebuild.status, 0) << what << "\n" << rebuild.out;
        EXPECT_TRUE(vt::read_bytes(work / "r/rebuilt.img") == vt::read_bytes(work / "image.bin")) << what;
    }

    // verify finds the image sound (its heads' digests checked too, where
    // it has heads); extract gives each entry as unpack does.
    void expect_sound_and_extractable(const std::string& what, bool heads)
    {
        // The caller says whether the image has heads, because verify words its verdict
        // differently for the two kinds. An image packed with heads but reported with the CRC-32
        // alone fails here even though the status is 0.
        const vt::RunResult verify = vt::run_inspect({"verify", "image.bin"}, work.path());
        EXPECT_EQ(verify.status, 0) << what;
        EXPECT_EQ(verify.out, heads ? "image.bin: ok (CRC-32 and head digests match)\n"
                                    : "image.bin: ok (CRC-32 matches)\n")
            << what;

        fs::create_directory(work / "u");
        ASSERT_EQ(vt::run_tool({"unpack", "-i", "image.bin", "-o", "u"}, work.path()).status, 0) << what;
        const vt::LoaderImage img = vt::read_loader_image(vt::read_bytes(work / "image.bin"));
        // Counted over all three tables together, since unpack writes every entry into the one
        // directory u. The count must be finished before the loop below compares anything:
        // FourOfEach packs empty.bin under -1, -2 and -3, and the first of these must already be
        // known as one of several.
        std::map<std::string, int> uses;
        for (const vt::ImageTable* table : {&img.t471, &img.t472, &img.tLoader}) {
            for (const vt::ImageRecord& r : table->records) uses[r.name]++;
        }
        for (const vt::ImageTable* table : {&img.t471, &img.t472, &img.tLoader}) {
            for (std::size_t i = 0; i < table->records.size(); ++i) {
                const vt::ImageRecord& r = table->records[i];
                // Any kind other than 471 and 472 is asked for as loader. The index passed to
                // extract restarts at 0 in each table, so kind and index together pick one entry.
                const std::string kind = r.kind == vt::kKind471 ? "471" : r.kind == vt::kKind472 ? "472" : "loader";
                // Each round writes x.bin anew, so the comparison below depends on extract
                // replacing the file of the round before. Entries with a shared name are extracted
                // too and must succeed; only their comparison with unpack's file is left out.
                const vt::RunResult ex = vt::run_inspect(
                    {"extract", "--kind", kind, "--index", std::to_string(i), "-o", "x.bin", "image.bin"},
                    work.path());
                ASSERT_EQ(ex.status, 0) << what << " " << kind << " " << i << ": " << ex.err;
                // unpack keeps the last of several entries of one name, and
                // names its file after the first 19 bytes of the name.
                if (uses[r.name] == 1) {
                    const std::string file = r.name.substr(0, 19) + ".bin";
                    EXPECT_TRUE(vt::read_bytes(work / "x.bin") == vt::read_bytes(work / "u" / file))
                        << what << ": " << r.name;
                }
            }
        }
    }

    // Counts regular files at any depth. Directories themselves do not count, so a recipe with
    // subdirectories is measured by its files alone.
    static std::size_t count_files(const fs::path& dir)
    {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
        // rebuild.sh has not run yet when the recipe reports its count.
        return fs::exists(dir / "rebuilt.img") ? n - 1 : n;
    }
};

// One vorlink command line. The file names in args are relative to the work directory, and an
// argument that is exactly "-n" also decides which verdict the test expects from verify.
struct PackCase {
    const char* name;
    std::vector<std::string> args;             // vorlink pack options, without -o
    std::optional<std::string> sourceDateEpoch;  // nothing: the wall clock
};

// GoogleTest finds this overload by the argument's type and prints a failing case by its name;
// without it the parameter would be shown as raw bytes.
void PrintTo(const PackCase& c, std::ostream* os)
{
    *os << c.name;
}

// RoundTrip already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second testing::Test base.
class PackRoundTrip : public RoundTrip, public testing::WithParamInterface<PackCase> {};

TEST_P(PackRoundTrip, RecipeRebuildsIt)
{
    const PackCase& c = GetParam();
    // Both branches act on purpose: a SOURCE_DATE_EPOCH inherited from the caller's environment
    // would otherwise fix the time of the case that wants the wall clock.
    if (c.sourceDateEpoch) {
        setenv("SOURCE_DATE_EPOCH", c.sourceDateEpoch->c_str(), 1);
    } else {
        unsetenv("SOURCE_DATE_EPOCH");
    }
    std::vector<std::string> args = {"pack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "image.bin"});
    const vt::RunResult pack = vt::run_tool(args, work.path(), exe);
    // Cleared straight after packing, so the rebuild cannot borrow the time from the environment
    // and must get it from the recipe. It stands before the ASSERT because a failure there returns
    // at once and would leave the variable set for later tests.
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(pack.status, 0) << pack.out;

    expect_rebuilt(c.name);
    expect_sound_and_extractable(c.name, std::find(c.args.begin(), c.args.end(), "-n") != c.args.end());
}

const std::string kEpoch = "1734000000";

// Besides the usual options, the cases reach for edges: a major version of 258, which does not fit
// in one byte; an epoch of 2005949145599, which does not fit in 32 bits; empty files in every
// place; one name used three times. The last case has no epoch and so packs a different time on
// each run. Case names become parts of test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Inspect, PackRoundTrip,
    testing::Values(
        PackCase{"Minimal", {"-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin"}, kEpoch},
        PackCase{"Rc4LoaderOff", {"-c", "-QXF1", "-v", "2", "-r", "1", "-1", "ddr.bin", "-2", "usbplug.bin", "-3",
                                  "FlashData.bin", "-3", "FlashBoot.bin"}, kEpoch},
        PackCase{"Rc4BootOff", {"-c", "-QXE5", "-v", "1.0", "-r", "2", "-1", "ddr.bin", "-2", "usbplug.bin", "-3",
                                "FlashData.bin"}, kEpoch},
        PackCase{"Rc4BothOff", {"-c", "-QXF2", "-v", "3.7", "-r", "3", "-1", "ddr.bin", "-3", "FlashBoot.bin"}, kEpoch},
        PackCase{"Delays", {"-c", "-QXF3", "-v", "1.2", "-d", "250", "-s", "-7", "-1", "ddr.bin", "-1", "one.bin",
                            "-2", "usbplug.bin", "-2", "unit.bin", "-3", "FlashData.bin"}, kEpoch},
        PackCase{"SignedRsak", {"-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin", "-3",
                                "signed.bin"}, kEpoch},
        PackCase{"SignedQxss", {"-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "qxss.bin"}, kEpoch},
        PackCase{"FourOfEach", {"-c", "-QXMOTH", "-v", "9.9", "-1", "ddr.bin", "-1", "empty.bin", "-1", "one.bin",
                                "-1", "usbplug.bin", "-2", "unit.bin", "-2", "empty.bin", "-2", "usbplug.bin", "-2",
                                "one.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin", "-3", "empty.bin", "-3",
                                "usbplug.bin"}, kEpoch},
        PackCase{"EmptyEntries", {"-c", "-QXF3", "-v", "1.2", "-1", "empty.bin", "-3", "empty.bin"}, kEpoch},
        PackCase{"NewIdb", {"-c", "-QXF3", "-v", "1.2", "-n", "-1", "ddr.bin", "-2", "usbplug.bin", "-3",
                            "FlashData.bin", "-3", "FlashBoot.bin"}, kEpoch},
        PackCase{"NewIdbKeepKey", {"-c", "-QXF3", "-v", "1.2", "-n", "-k", "-1", "ddr.bin", "-3", "FlashData.bin",
                                   "-3", "FlashBoot.bin"}, kEpoch},
        PackCase{"NewIdbParameterFiles", {"-c", "-QXF3", "-v", "1.2", "-n", "-p", "boot0.p", "-q", "boot1.p", "-l",
                                          "lp.p", "-1", "ddr.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin", "-3",
                                          "usbplug.bin", "-3", "one.bin"}, kEpoch},
        PackCase{"NewIdbFourImagesEach", {"-c", "-QXF3", "-v", "1.2", "-n", "-r", "3", "-d", "10", "-s", "20", "-1",
                                          "ddr.bin", "-2", "usbplug.bin", "-2", "empty.bin", "-2", "unit.bin", "-3",
                                          "FlashData.bin", "-3", "FlashBoot.bin", "-3", "empty.bin", "-3",
                                          "signed.bin"}, kEpoch},
        PackCase{"NewIdbEmptyImage", {"-c", "-QXF3", "-v", "1.2", "-n", "-1", "empty.bin", "-3", "empty.bin"}, kEpoch},
        PackCase{"DuplicateNames", {"-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-2", "dup/ddr.bin", "-3",
                                    "ddr.bin"}, kEpoch},
        PackCase{"LongName", {"-c", "-QXF3", "-v", "1.2", "-1", "a_very_long_entry_name_x.bin", "-3",
                              "FlashData.bin"}, kEpoch},
        PackCase{"PackedChipAndWideVersion", {"-c", "-qx9000", "-v", "258.1", "-1", "ddr.bin", "-3", "unit.bin"},
                 kEpoch},
        PackCase{"FamilyQy", {"-c", "-QY9A", "-v", "1.2", "-1", "ddr.bin", "-3", "unit.bin"}, kEpoch},
        PackCase{"LastYear", {"-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "unit.bin"}, "2005949145599"},
        PackCase{"WallClock", {"-c", "-QXF3", "-v", "1.2", "-n", "-1", "ddr.bin", "-3", "FlashData.bin"},
                 std::nullopt}),
    [](const testing::TestParamInfo<PackCase>& info) { return std::string(info.param.name); });

// A whole configuration file as text. Its PATH must be image.bin, the name the fixture's checks
// read.
struct ConfigCase {
    const char* name;
    std::string ini;
};

void PrintTo(const ConfigCase& c, std::ostream* os)
{
    *os << c.name;
}

// A class of its own because a fixture has a single parameter type; the checks themselves are
// inherited unchanged.
class ConfigRoundTrip : public RoundTrip, public testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigRoundTrip, RecipeRebuildsIt)
{
    vt::write_text(work / "build.ini", GetParam().ini);
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    // The configuration file is the only argument, and the output name comes from within it. Its
    // relative paths resolve in work, where the fixture put the input files.
    const vt::RunResult pack = vt::run_tool({"build.ini"}, work.path(), exe);
    unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_EQ(pack.status, 0) << pack.out;

    expect_rebuilt(GetParam().name);
    // The expected verdict hangs on the exact text NEWIDB=true. A case that spelled it with spaces
    // or capitals would be checked against the verdict for images without heads.
    expect_sound_and_extractable(GetParam().name, GetParam().ini.find("NEWIDB=true") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Inspect, ConfigRoundTrip,
    testing::Values(
        ConfigCase{"Legacy",
                   "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\nMINOR=5\n[OUTPUT]\nPATH=image.bin\n"
                   "[FLAG]\nRC4_OFF=true\n"
                   "[CODE471_OPTION]\nNUM=2\nPath1=ddr.bin\nPath2=one.bin\nSleep=100\n"
                   "[CODE472_OPTION]\nNUM=1\nPath1=usbplug.bin\nSleep=20\n"
                   "[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
                   "FlashData=FlashData.bin\nFlashBoot=unit.bin\n"},
        ConfigCase{"NewIdb",
                   "[CHIP_NAME]\nNAME=QX9000\n[VERSION]\nMAJOR=2\n[OUTPUT]\nPATH=image.bin\n"
                   "[SYSTEM]\nNEWIDB=true\nKEEPCERT=true\n"
                   "[BOOT0_PARAM]\nWORD_0=0x10\nWORD_9=7\n[BOOT1_PARAM]\nWORD_7=5\n"
                   "[FLAG]\n471_RC4_OFF=true\n"
                   "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\n"
                   "[LOADER_OPTION]\nNUM=3\nLOADER1=FlashData\nLOADER2=FlashBoot\nLOADER3=Extra\n"
                   "FlashData=FlashData.bin\nFlashBoot=FlashBoot.bin\nExtra=signed.bin\n"
                   "[LOADER1_PARAM]\nLOAD_ADDR=0x200\nFLAG=1\n[LOADER3_PARAM]\nLOAD_ADDR=0x4000\n"}),
    [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Stores v low byte first, whatever the host's byte order: 0x0180 becomes 80 01. The caller must
// leave room for both bytes, as nothing is checked or grown here.
void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The four-byte counterpart, also low byte first; byte i takes bits 8*i to 8*i+7 of v.
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A legacy idblock whose FlashData holds `sectors` sectors and FlashBoot 4,
// written as vorlink idb writes its header sectors.
Bytes legacy_idblock(std::uint16_t sectors)
{
    // Four header sectors come first, 2048 bytes in all, and the payloads follow directly. With 3
    // sectors of FlashData the payloads take (3 + 4) * 512 = 3584 bytes and the idblock 5632.
    Bytes bytes(4 * 512);
    idblock::put_legacy_header(false, bytes.data(), sectors, 4);
    Bytes payloads = vt::pattern((sectors + 4u) * 512u, sectors);
    // Runs in place over the payloads alone, while they are still apart from the header sectors.
    P_RC4_blocks(payloads.data(), payloads.size());
    bytes.insert(bytes.end(), payloads.begin(), payloads.end());
    return bytes;
}

// A plain new idblock with one image of `sectors` sectors, its head as
// vorlink idb -n writes it but for that count.
Bytes new_idblock(std::uint16_t sectors)
{
    // The head fills 2048 bytes, which is 4 sectors, and the image is appended right after it.
    // That is why the record below gives 4 as its first field and the sector count as its second.
    Bytes bytes(2048, 0);
    std::copy_n("QXNS", 4, bytes.begin());
    put16(bytes, 8, 0x0180);
    put16(bytes, 10, 1);
    put32(bytes, 12, 1);
    const std::size_t record = 120;
    put16(bytes, record, 4);
    put16(bytes, record + 2, sectors);
    put32(bytes, record + 4, 0xFFFFFFFF);
    put32(bytes, record + 12, 1);
    const Bytes image = vt::pattern(sectors * 512u, 100u + sectors);
    // The order of the two digests matters. The image's digest goes to bytes 144..175, inside the
    // 1536 bytes that the second digest covers, so it must be in place first. The second is stored
    // from byte 1536 on, just outside the range it covers.
    sha256(bytes.data() + record + 24, image.data(), image.size());
    sha256(bytes.data() + 1536, bytes.data(), 1536);
    bytes.insert(bytes.end(), image.begin(), image.end());
    return bytes;
}

// An idblock's recipe promises its bytes only when vorlink idb gives them:
// every payload of whole 2048-byte units is rebuilt byte for byte, any other
// count is named as the obstacle.
TEST(IdblockRecipe, RebuildsEverySectorCountOrSaysWhyNot)
{
    // Each layout pairs a maker with the number of the payload whose size varies, which the error
    // message must name. The legacy layout's second payload stays at 4 sectors, a whole unit, so
    // it cannot be the obstacle.
    const struct {
        const char* layout;
        Bytes (*make)(std::uint16_t);
        std::size_t payload;  // the payload whose sectors vary
    } layouts[] = {{"legacy", legacy_idblock, 0}, {"new", new_idblock, 0}};
    for (const auto& layout : layouts) {
        // Counts 1 to 8 span two units of four 512-byte sectors: 4 and 8 must rebuild, the other
        // six must be refused.
        for (std::uint16_t sectors = 1; sectors <= 8; ++sectors) {
            SCOPED_TRACE(std::string(layout.layout) + ", " + std::to_string(sectors) + " sectors");
            // New for every count, so a directory r found after a refusal can only come from that
            // very run.
            vt::TempDir work;
            const Bytes original = layout.make(sectors);
            vt::write_bytes(work / "idblock.img", original);
            // Shows first that the handmade idblock is accepted as sound, so that a refused recipe
            // can be put down to the sector count and not to a malformed header.
            ASSERT_EQ(vt::run_inspect({"verify", "idblock.img"}, work.path()).status, 0);
            const vt::RunResult recipe = vt::run_inspect({"recipe", "-o", "r", "idblock.img"}, work.path());
            if (sectors % 4 != 0) {
                EXPECT_EQ(recipe.err, "vorlink-inspect: cannot rebuild idblock.img: payload " +
                                          std::to_string(layout.payload) + " has " + std::to_string(sectors) +
                                          " sectors, not whole 2048-byte units; vorlink idb pads every payload to "
                                          "whole units\n");
                EXPECT_EQ(recipe.status, 1);
                // A refusal must leave nothing behind, not even an empty directory that looks like
                // a recipe.
                EXPECT_FALSE(fs::exists(work / "r"));
                continue;
            }
            ASSERT_EQ(recipe.status, 0) << recipe.err;
            // There is no RoundTrip fixture here to set VORLINK, so the shell command sets it for
            // the script alone. The quotes keep a path with spaces in one piece.
            vt::ToolProcess p = vt::start_tool(
                {"-c", "cd r && VORLINK='" + vt::host_runnable(vt::tool_path()).string() + "' sh rebuild.sh >/dev/null"},
                work.path(), "/bin/sh");
            // Set between start and finish because this run may write to standard error; success
            // is judged by the status and by the rebuilt bytes.
            p.stderrAllowed = true;
            ASSERT_EQ(vt::finish_tool(p).status, 0);
            EXPECT_EQ(vt::read_bytes(work / "r/rebuilt.img"), original);
        }
    }
}

}  // namespace
