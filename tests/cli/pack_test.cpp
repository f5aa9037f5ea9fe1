// End-to-end: `vorlink pack` writes loader images. Every image is parsed here
// with the test's own reading of the layout and unscrambled with the
// reference RC4, and its trailer is checked with the reference CRC-32.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/reference.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::le16;
using vt::le32;
using vt::RunResult;
using vt::TempDir;

// A table record decoded field by field. The data stays in Image::bytes and is cut out by
// Image::plain when a test asks for it.
struct Record {
    std::uint8_t recordSize;
    std::uint32_t type;
    std::string name;
    // Counted from the start of the file, not from the end of the tables.
    std::uint32_t offset;
    std::uint32_t size;
    // Signed, as the sleep options take negative values: -5 and -7 are used below.
    std::int32_t delay;
};

struct Image {
    // The whole file, kept so that tests can look at single header bytes and at stored data next
    // to the decoded fields.
    Bytes bytes;
    std::string tag;
    std::uint32_t version;
    std::uint32_t chip;
    std::uint8_t signFlag;
    std::uint8_t rc4Disable;
    // One when bit 1 of the -r value is set; the 471 and 472 entries are then stored plain. The
    // rc4Disable byte follows bit 0 and changes nothing in how an entry is read here.
    std::uint8_t bootRc4Off;
    std::vector<Record> r471, r472, rLoader;

    // The stored bytes of an entry, undone as the format says.
    Bytes plain(const Record& rec, bool loader) const
    {
        // Takes its range from the record, so the record must come from this same image. parse has
        // compared offsets and sizes with the file's length by then.
        Bytes data(bytes.begin() + rec.offset, bytes.begin() + rec.offset + rec.size);
        if (loader) {
            vt::ref_rc4_blocks(data.data(), data.size());
        } else if (bootRc4Off == 0) {
            // One keystream over the whole entry, whereas loader entries go through the cipher in
            // blocks. The caller says which kind the record is; its type field is not looked at.
            vt::ref_rc4(data.data(), data.size());
        }
        return data;
    }
};

// Reads an image strictly: every field the packer writes is checked here.
Image parse(const Bytes& b)
{
    Image img;
    img.bytes = b;
    EXPECT_GE(b.size(), 106u);
    img.tag.assign(b.begin(), b.begin() + 4);
    // The header gives its own size, 102, and the first table must start right behind it.
    EXPECT_EQ(le16(b, 4), 102);
    img.version = le32(b, 6);
    EXPECT_EQ(le32(b, 10), 0x01000000u);
    img.chip = le32(b, 21);
    const std::uint8_t n471 = b[25], n472 = b[31], nLoader = b[37];
    // The three tables lie back to back in the order 471, 472, loader. With one 471 and one 472
    // entry they start at 102, 159 and 216. An empty table gets the offset of the one that
    // follows.
    EXPECT_EQ(le32(b, 26), 102u);
    EXPECT_EQ(le32(b, 32), 102u + 57u * n471);
    EXPECT_EQ(le32(b, 38), 102u + 57u * (n471 + n472));
    EXPECT_EQ(b[30], 57);
    EXPECT_EQ(b[36], 57);
    EXPECT_EQ(b[42], 57);
    img.signFlag = b[43];
    img.rc4Disable = b[44];
    img.bootRc4Off = b[45];
    // The rest of the header, bytes 46 to 101, has to be zero.
    EXPECT_TRUE(std::all_of(b.begin() + 46, b.begin() + 102, [](std::uint8_t c) { return c == 0; }));

    // Shared by the three read_table calls below and moved on by 57 for each record, so it passes
    // from one table to the next without looking at the offsets in the header.
    std::size_t at = 102;
    // Where the next entry's data must start. Data begins behind the last record: with five
    // records at 102 + 57 * 5 = 387.
    std::uint32_t running = 102 + 57u * (n471 + n472 + nLoader);
    auto read_table = [&](std::uint8_t count, std::uint32_t type, std::vector<Record>& into) {
        for (int i = 0; i < count; ++i, at += 57) {
            Record r{};
            // Uses at(), which throws on a file that ends inside its tables instead of reading
            // past the end.
            r.recordSize = b.at(at);
            r.type = le32(b, at + 1);
            for (int u = 0; u < 20; ++u) {
                const std::uint16_t unit = le16(b, at + 5 + 2 * u);
                if (unit == 0) break;
                // Each 16-bit unit must hold a single byte, or the cast below would lose half of
                // it.
                EXPECT_LT(unit, 256);
                r.name.push_back(static_cast<char>(unit));
            }
            r.offset = le32(b, at + 45);
            r.size = le32(b, at + 49);
            // The four bytes are read unsigned and turned into a signed number: 0xFFFFFFF9 becomes
            // -7.
            r.delay = static_cast<std::int32_t>(le32(b, at + 53));
            EXPECT_EQ(r.recordSize, 57);
            EXPECT_EQ(r.type, type);
            // No gap and no overlap: each entry starts where the one before it ended, also from
            // one table to the next. An empty entry leaves running as it is.
            EXPECT_EQ(r.offset, running);
            EXPECT_EQ(r.size % 2048, 0u);
            running += r.size;
            into.push_back(r);
        }
    };
    // The calls must keep this order, since at and running carry on from one to the next.
    read_table(n471, 1, img.r471);
    read_table(n472, 2, img.r472);
    read_table(nLoader, 4, img.rLoader);
    // After the last entry running stands at the end of the data, and only the four CRC bytes may
    // follow.
    EXPECT_EQ(b.size(), running + 4u);
    EXPECT_EQ(le32(b, b.size() - 4), vt::ref_crc32(b.data(), b.size() - 4));
    return img;
}

// The file's bytes followed by zeros up to the next multiple of 2048.
Bytes padded(Bytes data)
{
    // Rounds up to whole units: 1 gives 2048, 2049 gives 4096, while 0 and 2048 stay as they are.
    // The integer division drops the remainder, and adding 2047 first makes it count.
    data.resize((data.size() + 2047) / 2048 * 2048, 0);
    return data;
}

// Gives each test a temporary directory, a way to fill it with files and two ways to run the tool:
// pack returns the raw result, packed expects success and returns the parsed image.
class Pack : public testing::Test {
protected:
    fs::path file(const std::string& name, std::size_t size, std::uint32_t seed = 1)
    {
        const fs::path path = dir / name;
        // Lets a name carry directories, such as "dir/b.bin".
        fs::create_directories(path.parent_path());
        vt::write_bytes(path, vt::pattern(size, seed));
        return path;
    }

    // Runs in the temporary directory, so relative names in the arguments meet the files made by
    // file().
    RunResult pack(const std::vector<std::string>& args) { return vt::run_tool(withPack(args), dir.path()); }

    static std::vector<std::string> withPack(std::vector<std::string> args)
    {
        args.insert(args.begin(), "pack");
        return args;
    }

    // Runs a pack that must succeed and returns the parsed image.
    Image packed(const std::vector<std::string>& args, const std::string& out = "out.img")
    {
        // The name in out must match the one given with -o, because the arguments are not searched
        // for it.
        const RunResult run = pack(args);
        // On failure the tool's output is shown with it. The function goes on after a failed
        // check, as it must return an image.
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.ends_with("Info:Pack loader ok.\n")) << run.out;
        return parse(vt::read_bytes(dir / out));
    }

    TempDir dir;
};

// --- Option reading and the checks before the packer -----------------------

TEST_F(Pack, EchoesEveryOptionAsTypedAndPacks)
{
    file("a.bin", 10);
    file("dir/b.bin", 20);
    file("c.bin", 30);
    // Mixes the ways to write an option: long names cut short, a value after "=" or as the next
    // argument, short letters. Some values also have text the packer doesn't take as it stands,
    // such as a backslash or the "x" in "3x".
    const RunResult run = pack({"--ch=-qxf3", "--ver", "1.2", "-1", "a.bin", "--472", "dir\\b.bin",
                                "--loader", "c.bin", "-r", "3x", "-d", "250", "--472_sleep=-5", "-o", "out.img"});
    // Values are echoed before they are interpreted: the chip stays in lower case, the backslash
    // stays, and "3x" is not cut down to 3.
    EXPECT_EQ(run.out, vt::with_banner({"chip is -qxf3", "version is 1.2", "471 entry is a.bin",
                                        "472 entry is dir\\b.bin", "loader entry is c.bin", "rc4 flag is 3x",
                                        "471 sleep is 250", "472 sleep is -5", "output File is out.img",
                                        "Info:Pack loader ok."}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const Image img = parse(vt::read_bytes(dir / "out.img"));
    EXPECT_EQ(img.chip, 0x80u);  // upper-cased before the table lookup
    // The file was made as dir/b.bin, so it was found through the backslash path, and the
    // directory is not part of the name.
    EXPECT_EQ(img.r472.at(0).name, "b");
    // "3x" counts as 3, which sets both flags.
    EXPECT_EQ(img.rc4Disable, 1);
    EXPECT_EQ(img.bootRc4Off, 1);
}

TEST_F(Pack, OptionErrorsAreReportedAndReadingGoesOn)
{
    file("a.bin", 10);
    file("c.bin", 10);
    const RunResult run = pack({"-x", "stray", "-c", "-QXF1", "--bogus", "-v", "2", "-1", "a.bin", "-3",
                                "c.bin", "-o", "out.img", "-c"});
    // A bad option is reported by its character code, 120 for "x" and 99 for "c", and an unknown
    // long one as 0. The last -c has no value and must not wipe out the chip set earlier, since
    // the pack still succeeds.
    EXPECT_EQ(run.out, vt::with_banner({"Unknown option 120", "regular argument stray", "chip is -QXF1",
                                        "Unknown option 0", "version is 2", "471 entry is a.bin",
                                        "loader entry is c.bin", "output File is out.img", "Missing option for 99",
                                        "Info:Pack loader ok."}));
    EXPECT_EQ(run.status, 0);
}

// A command line that has to fail, with the lines it prints and its code. The echo lines aren't
// listed, as the test derives them from the arguments.
struct CheckCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> tail;  // lines after the echo lines
    int status;
};

class PackChecks : public Pack, public testing::WithParamInterface<CheckCase> {};

// Runs one case and checks the output line by line up to the failure. That the echo lines come
// before the error shows that the options are read to the end before the checks start.
TEST_P(PackChecks, FailBeforeAnythingIsWritten)
{
    file("a.bin", 10);
    file("c.bin", 10);
    // 41 and 33 bytes are one more than the -p file and the -q and -l files may hold; 40 is
    // exactly the limit of -p.
    file("p41.bin", 41);
    file("p33.bin", 33);
    file("p40.bin", 40);
    const CheckCase& c = GetParam();
    const RunResult run = pack(c.args);
    std::string expected(vt::kBanner);
    // Rebuilds the echo lines by walking the arguments in their order. The condition i + 1 keeps
    // the look at the value inside the list.
    for (std::size_t i = 0; i + 1 < c.args.size(); ++i) {
        const std::string& opt = c.args[i];
        const std::string& val = c.args[i + 1];
        const char* echo = opt == "-c" ? "chip is " : opt == "-v" ? "version is " : opt == "-o" ? "output File is "
                         : opt == "-1" ? "471 entry is " : opt == "-3" ? "loader entry is "
                         : opt == "-p" ? "boot0 param file is " : opt == "-q" ? "boot1 param file is "
                         : opt == "-l" ? "loader param file is " : nullptr;
        if (echo != nullptr) {
            expected += echo + val + "\n";
            // Steps over the value, so that a value can't be taken for an option.
            ++i;
        }
    }
    for (const std::string& line : c.tail) {
        std::string text = line;
        const std::size_t at = text.find("$DIR");
        if (at != std::string::npos) text.replace(at, 4, dir.path().string());
        expected += text + "\n";
    }
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, vt::exit_of(c.status));
    EXPECT_EQ(run.err, "");
    // Each of the cases must fail before the output file is created.
    EXPECT_FALSE(fs::exists(dir / "out.img"));
}

// The rows also fix which failure is reported first: with neither kind of entry given, the loader
// entry is named with -5 and not the 471 entry with -6. In Boot1Missing the -p file is a valid
// one, so the failure is the one of -q.
INSTANTIATE_TEST_SUITE_P(
    Pack, PackChecks,
    testing::Values(
        CheckCase{"NoChip", {"-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"}, {"chip is blank!"}, -2},
        CheckCase{"NoVersion", {"-c", "-QXF3", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"}, {"version is blank!"}, -3},
        CheckCase{"NoOutput", {"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin"}, {"output is blank"}, -4},
        CheckCase{"NoEntriesAtAllReportsLoaderFirst", {"-c", "-QXF3", "-v", "1", "-o", "out.img"},
                  {"loader entry is blank"}, -5},
        CheckCase{"No471", {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-3", "c.bin"}, {"471 entry is blank"}, -6},
        CheckCase{"Boot0TooLong",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-p", "p41.bin"},
                  {"Error:read p41.binfailed,buffer is not enough"}, -7},
        CheckCase{"Boot0Missing",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-p", "none.bin"},
                  {"Error:open none.bin failed,err=2"}, -7},
        CheckCase{"Boot1Missing",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-p", "p40.bin", "-q",
                   "none.bin"},
                  {"Error:open none.bin failed,err=2"}, -8},
        CheckCase{"Boot1TooLong",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-q", "p33.bin"},
                  {"Error:read p33.binfailed,buffer is not enough"}, -8},
        CheckCase{"LoaderParamTooLong",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-l", "p33.bin"},
                  {"Error:read p33.binfailed,buffer is not enough"}, -9},
        CheckCase{"LoaderParamMissing",
                  {"-c", "-QXF3", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin", "-l", "none.bin"},
                  {"Error:open none.bin failed,err=2"}, -9},
        CheckCase{"ChipWithoutFamilyPrefix", {"-c", "-ZZ9000", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"},
                  {"Error:Chip is invalid,must be started with -QX or -QY!"}, -2},
        CheckCase{"ChipPrefixAlone", {"-c", "-qx", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"},
                  {"Error:Chip = -QXis invalid!"}, -2},
        CheckCase{"ChipTooShort", {"-c", "Q", "-v", "1", "-o", "out.img", "-1", "a.bin", "-3", "c.bin"},
                  {"Error:Chip is invalid,must be started with -QX or -QY!"}, -2}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.label; });

// --- Header fields ------------------------------------------------------------

struct ChipCase {
    const char* chip;
    std::uint32_t code;
};

TEST_F(Pack, ChipCodesFromTheTableAndFromPackedCharacters)
{
    file("a.bin", 1);
    file("c.bin", 1);
    // The rows come in two groups: names with a fixed code and names whose characters make the
    // code. Lower and mixed case must give the same result as upper case.
    const ChipCase cases[] = {
        {"-QXMOTH", 0x30}, {"-QXFROND", 0x31}, {"-QXE5", 0x20},    {"-QXE51Y", 0x21}, {"-QXOTTER", 0x22},
        {"-QXTOWER", 0x40}, {"-QXMARLIN", 0x11}, {"-QXE6", 0x50}, {"-QXE62Y", 0x51}, {"-QXF1", 0x60},
        {"-qxf1c", 0x61},  {"-QxF2", 0x70},     {"-QXF3", 0x80},
        // Not in the table: up to four characters after the prefix, big-endian.
        {"-QX9000", 0x39303030}, {"-QX90001", 0x39303030}, {"-qx9000", 0x39303030},
        {"-QY9A", 0x39410000},   {"-QXZ", 0x5A000000},
    };
    for (const ChipCase& c : cases) {
        const Image img = packed({"-c", c.chip, "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
        // For the packed names the first character ends up in the highest byte: "9000" is
        // 0x39303030. Shorter names are filled with zeros at the low end, so "9A" is 0x39410000,
        // and a fifth character, as in 90001, is dropped.
        EXPECT_EQ(img.chip, c.code) << c.chip;
    }
    // Stored little-endian: 30 30 30 39 for 9000.
    const Image img = packed({"-c", "-QX9000", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
    EXPECT_EQ(Bytes(img.bytes.begin() + 21, img.bytes.begin() + 25), (Bytes{0x30, 0x30, 0x30, 0x39}));
}

TEST_F(Pack, VersionIsMajorTimes256PlusMinor)
{
    file("a.bin", 1);
    file("c.bin", 1);
    // The minor part is a decimal number and no fraction: "1.026" and "1.26" both give 26, or
    // 0x1A. Of the major part only the low byte remains, so 258 becomes 2 and "258.1" gives
    // 0x0201. A third part is ignored, and text without digits counts as 0.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"2", 0x0200}, {"1.5", 0x0105}, {"1.026", 0x011A}, {"258.1", 0x0201},
        {"1.5.7", 0x0105}, {"abc", 0}, {" 3.x", 0x0300}, {"1.26", 0x011A},
    };
    for (const auto& [text, code] : cases) {
        const Image img = packed({"-c", "-QXF3", "-v", text, "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
        EXPECT_EQ(img.version, code) << text;
    }
    const Image img = packed({"-c", "-QXF3", "-v", "1.26", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
    // The stored order is low byte first: 0x011A becomes 1A 01 00 00.
    EXPECT_EQ(Bytes(img.bytes.begin() + 6, img.bytes.begin() + 10), (Bytes{0x1A, 0x01, 0x00, 0x00}));
}

TEST_F(Pack, ReleaseTimeIsTheLocalTimeOfPacking)
{
    file("a.bin", 1);
    file("c.bin", 1);
    // The clock is read before and after the pack, so the stamp can be checked without knowing the
    // exact second.
    const std::time_t before = std::time(nullptr);
    const Image img = packed({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
    const std::time_t after = std::time(nullptr);
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, whereas the header holds the full year and
    // months from 1.
    t.tm_year = le16(img.bytes, 14) - 1900;
    t.tm_mon = img.bytes[16] - 1;
    t.tm_mday = img.bytes[17];
    t.tm_hour = img.bytes[18];
    t.tm_min = img.bytes[19];
    t.tm_sec = img.bytes[20];
    // -1 makes mktime work out for itself whether daylight saving time applies, as the header
    // doesn't say. A fixed value could put the result an hour off.
    t.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&t);
    // Both ends are allowed, since the pack may start and finish within the same second.
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_EQ(img.tag, "BOOT");
}

TEST_F(Pack, EntryNamesComeFromTheFileName)
{
    // The name is the last part of the path up to its first dot, so "stage_one.rev2.bin" gives
    // "stage_one" and ".hidden" an empty name. Anything beyond 20 characters is cut off.
    const std::pair<std::string, std::string> cases[] = {
        {"out/img/stage_one.rev2.bin", "stage_one"},
        {"plain", "plain"},
        {"dir/.hidden", ""},
        {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrst"},
        {"a\\b.bin", "a/b"},  // the option turns "\" into "/" before the name is taken
    };
    std::vector<std::string> args = {"-c", "-QXF3", "-v", "1", "-3", "c.bin", "-o", "out.img"};
    file("c.bin", 1);
    for (const auto& [path, name] : cases) {
        // The file is created under the path the tool will look for, while the argument below
        // keeps its backslash.
        file(std::string(path == "a\\b.bin" ? "a/b.bin" : path), 5);
        args.push_back("-1");
        args.push_back(path);
    }
    const Image img = packed(args);
    ASSERT_EQ(img.r471.size(), std::size(cases));
    // For the backslash path only "b" is expected, because the part before the slash is a
    // directory and is dropped like the others.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(img.r471[i].name, cases[i].second == "a/b" ? "b" : cases[i].second);
    // A name of exactly 20 characters fills all 40 bytes, without a terminating unit.
    const std::size_t rec = 102 + 57 * 3;
    // The record is the fourth, and byte 38 of its name field is the twentieth and last unit. The
    // letter "t" there shows that no room is kept for a zero.
    EXPECT_EQ(le16(img.bytes, rec + 5 + 38), 't');
}

TEST_F(Pack, SizesRoundUpTo2048AndOffsetsFollowEachOther)
{
    // The sizes cover a part of a unit, more than one unit, exactly two units, nothing, and one
    // byte over a unit.
    file("one.bin", 100, 1);
    file("two.bin", 3000, 2);
    file("three.bin", 4096, 3);
    file("empty.bin", 0, 4);
    file("odd.bin", 2049, 5);
    const Image img = packed({"-c", "-QXF3", "-v", "1", "-1", "one.bin", "-2", "two.bin", "-3", "three.bin",
                              "-3", "empty.bin", "-3", "odd.bin", "-o", "out.img"});
    // Five records follow the header, so the data starts at 387.
    const std::uint32_t start = 102 + 57 * 5;
    EXPECT_EQ(img.r471[0].offset, start);
    EXPECT_EQ(img.r471[0].size, 2048u);
    EXPECT_EQ(img.r472[0].offset, start + 2048);
    EXPECT_EQ(img.r472[0].size, 4096u);
    EXPECT_EQ(img.rLoader[0].offset, start + 2048 + 4096);
    EXPECT_EQ(img.rLoader[0].size, 4096u);
    EXPECT_EQ(img.rLoader[1].size, 0u);  // takes no bytes: the next entry starts at the same offset
    EXPECT_EQ(img.rLoader[2].offset, img.rLoader[1].offset);
    EXPECT_EQ(img.rLoader[2].size, 4096u);
    // The sum has one term per entry with data, in the order 2048, 4096, 4096 and 4096, and 4 for
    // the trailer. The empty entry has a record but adds nothing here.
    EXPECT_EQ(img.bytes.size(), start + 2048u + 4096u + 4096u + 4096u + 4u);
}

TEST_F(Pack, WithoutA472ListThe472TableIsEmpty)
{
    file("a.bin", 100, 1);
    file("c.bin", 3000, 2);
    const Image img = packed({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "out.img"});
    EXPECT_TRUE(img.r472.empty());
    // With one 471 record and no 472 record both offsets are 159.
    EXPECT_EQ(le32(img.bytes, 32), le32(img.bytes, 38));  // the empty table has the next table's offset
}

TEST_F(Pack, EntriesKeepCommandLineOrderAndCarryTheirDelays)
{
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"}) file(name, 10);
    // Entries of different kinds are mixed on the command line; only the order within a kind has
    // to last. -d is given twice and the later value, 250, counts for all 471 entries, even those
    // named before it. "-7x" is read as -7.
    const Image img = packed({"-1", "a.bin", "-1", "b.bin", "-3", "c.bin", "-1", "d.bin", "-2", "e.bin",
                              "-2", "f.bin", "-c", "-QXF3", "-v", "1", "-d", "100", "-d", "250", "-s", "-7x",
                              "-o", "out.img"});
    ASSERT_EQ(img.r471.size(), 3u);
    EXPECT_EQ(img.r471[0].name, "a");
    EXPECT_EQ(img.r471[1].name, "b");
    EXPECT_EQ(img.r471[2].name, "d");
    for (const Record& r : img.r471) EXPECT_EQ(r.delay, 250);
    for (const Record& r : img.r472) EXPECT_EQ(r.delay, -7);
    for (const Record& r : img.rLoader) EXPECT_EQ(r.delay, 0);
}

TEST_F(Pack, SignFlagFollowsTheLoaderFilesOnly)
{
    // The tag must stand at the very start, in upper case and complete: four bytes are enough,
    // "QXS" is too short, and one byte in front of "RSAK" spoils it.
    const std::pair<Bytes, std::uint8_t> cases[] = {
        {{'R', 'S', 'A', 'K', 1, 2}, 'S'}, {{'Q', 'X', 'S', 'S'}, 'S'}, {{'r', 's', 'a', 'k', 0}, 0},
        {{'Q', 'X', 'S'}, 0},              {{'X', 'R', 'S', 'A', 'K'}, 0},
    };
    file("a.bin", 10);
    file("plain.bin", 10);
    for (const auto& [content, flag] : cases) {
        vt::write_bytes(dir / "tagged.bin", content);
        // The tagged file comes second, so it isn't enough for the packer to look at the first
        // loader entry.
        const Image img =
            packed({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "plain.bin", "-3", "tagged.bin", "-o", "out.img"});
        EXPECT_EQ(img.signFlag, flag);
    }
    vt::write_bytes(dir / "tagged.bin", {'R', 'S', 'A', 'K'});
    const Image img = packed({"-c", "-QXF3", "-v", "1", "-1", "tagged.bin", "-2", "tagged.bin", "-3", "plain.bin",
                              "-o", "out.img"});
    // The same tag in a 471 and a 472 file must leave the flag at 0.
    EXPECT_EQ(img.signFlag, 0);
}

// --- Scrambling ---------------------------------------------------------------

class PackRc4 : public Pack, public testing::WithParamInterface<int> {};

TEST_P(PackRc4, EntriesUnscrambleToTheirFilesFollowedByZeros)
{
    const int flag = GetParam();
    // The four files cover a single byte, more than one unit, exactly one unit and more than two,
    // so that the padding is tested along with the cipher.
    const Bytes f471 = vt::read_bytes(file("first.bin", 1, 1));
    const Bytes f472 = vt::read_bytes(file("second.bin", 3000, 2));
    const Bytes fData = vt::read_bytes(file("FlashData.bin", 2048, 3));
    const Bytes fBoot = vt::read_bytes(file("FlashBoot.bin", 5000, 4));
    const Image img = packed({"-c", "-QXF3", "-v", "1.2", "-r", std::to_string(flag), "-1", "first.bin", "-2",
                              "second.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin", "-o", "out.img"});
    EXPECT_EQ(img.rc4Disable, flag & 1);
    // The second bit of the value ends up as a byte of 0 or 1, not as 2.
    EXPECT_EQ(img.bootRc4Off, (flag & 2) ? 1 : 0);
    EXPECT_EQ(img.plain(img.r471[0], false), padded(f471));
    EXPECT_EQ(img.plain(img.r472[0], false), padded(f472));
    // Loader entries are stored block-wise scrambled whatever the flag says.
    EXPECT_EQ(img.plain(img.rLoader[0], true), padded(fData));
    EXPECT_EQ(img.plain(img.rLoader[1], true), padded(fBoot));

    // The 1-byte file fills one unit, so the stored entry is 2048 bytes long.
    const Bytes stored471(img.bytes.begin() + img.r471[0].offset, img.bytes.begin() + img.r471[0].offset + 2048);
    if (flag & 2) {
        EXPECT_EQ(stored471, padded(f471));  // plain file bytes and zeros
    } else {
        // Whole-entry RC4: the zero fill is scrambled too, with one running keystream.
        EXPECT_NE(Bytes(stored471.begin() + 1, stored471.end()), Bytes(2047, 0));
        Bytes blockwise = padded(f471);
        vt::ref_rc4_blocks(blockwise.data(), blockwise.size());
        // Rules out that boot entries are scrambled in blocks like loader entries, which would
        // give other bytes for the same file.
        EXPECT_NE(stored471, blockwise);
    }
}

// The four values are the combinations of the two flag bits.
INSTANTIATE_TEST_SUITE_P(Pack, PackRc4, testing::Values(0, 1, 2, 3));

// --- Failures of the packer ------------------------------------------------------

TEST_F(Pack, UnopenableEntryFilesFailWithTheirKindsCode)
{
    file("a.bin", 10);
    file("b.bin", 10);
    file("c.bin", 10);
    struct Case {
        std::vector<std::string> entries;
        std::string missing;
        int status;
        // Records are written in the order 471, 472, loader, and the packer stops at the file it
        // can't open. In the second case the records of a.bin and b.bin are on disk, and c.bin is
        // never reached.
        std::size_t records;  // records on disk when the packer stopped
    };
    const Case cases[] = {
        {{"-1", "a.bin", "-1", "gone1.bin", "-3", "c.bin"}, "gone1.bin", -8, 1},
        {{"-1", "a.bin", "-2", "b.bin", "-2", "gone2.bin", "-3", "c.bin"}, "gone2.bin", -9, 2},
        {{"-1", "a.bin", "-3", "c.bin", "-3", "gone3.bin"}, "gone3.bin", -10, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-c", "-QXF3", "-v", "1", "-o", "out.img"};
        args.insert(args.end(), c.entries.begin(), c.entries.end());
        const RunResult run = pack(args);
        EXPECT_TRUE(run.out.ends_with("Error:open " + c.missing + " failed,err=2\n")) << run.out;
        EXPECT_EQ(run.out.find("Info:"), std::string::npos);
        EXPECT_EQ(run.status, vt::exit_of(c.status));
        // The unfinished file stays behind with the header and the finished records: 159 bytes for
        // one record, 216 for two.
        EXPECT_EQ(fs::file_size(dir / "out.img"), 102 + 57 * c.records);
    }
}

TEST_F(Pack, OutputThatCannotBeCreated)
{
    file("a.bin", 10);
    file("c.bin", 10);
    // The directory is missing, so opening the output fails with error 2, and the output line is
    // the last echo before it.
    const RunResult run = pack({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "no/such/out.img"});
    EXPECT_TRUE(run.out.ends_with("output File is no/such/out.img\ncreate loader failed,err=2\n")) << run.out;
    EXPECT_EQ(run.status, vt::exit_of(-7));
}

TEST_F(Pack, AFailedWriteIsNeverReportedAsSuccess)
{
    file("a.bin", 10);
    file("c.bin", 10);
    // Writes to /dev/full fail with error 28, no space left. A small image may be held back until
    // a final flush, while a large one is written out sooner, so the two sizes can fail at
    // different points and must be reported alike.
    for (const std::size_t size : {std::size_t{10}, std::size_t{300000}}) {
        file("c.bin", size);
        const RunResult run = pack({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-o", "/dev/full"});
        EXPECT_TRUE(run.out.ends_with("output File is /dev/full\nError:write loader failed,err=28\n")) << run.out;
        EXPECT_EQ(run.status, vt::exit_of(-15));
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(Pack, InputTheFormatCannotDescribeIsRefusedBeforeTheOutputIsOpened)
{
    file("a.bin", 10);
    file("c.bin", 10);
    // Sparse files: their sizes are real, their data is never read.
    const fs::path almost = dir / "almost4g.bin";
    vt::write_text(almost, "");
    // The smallest size that doesn't fit: 0xFFFFF801 + 2047 is exactly 0x100000000, so the rounded
    // size needs a 33rd bit.
    fs::resize_file(almost, 0xFFFFF801ull);  // rounds up past 32 bits
    const fs::path huge = dir / "huge.bin";
    vt::write_text(huge, "");
    // Exactly 4 GiB, whose low 32 bits are all zero; cut down to 32 bits it would look like an
    // empty file.
    fs::resize_file(huge, 0x100000000ull);
    const fs::path half = dir / "half.bin";
    vt::write_text(half, "");
    // Half of 4 GiB fits into a size field alone. Only two of them together take the image past
    // the limit, which tests the sum and not the single entry.
    fs::resize_file(half, 0x80000000ull);

    std::vector<std::string> many = {"-c", "-QXF3", "-v", "1", "-3", "c.bin", "-o", "out.img"};
    // The header keeps each count in one byte, so 256 is the first number it can't hold.
    for (int i = 0; i < 256; ++i) {
        many.push_back("-1");
        many.push_back("a.bin");
    }
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The total in the last row is the header, three records, twice 2 GiB, 2048 bytes for the
    // padded c.bin and 4 for the trailer: 4294969621 bytes.
    const Case cases[] = {
        {many, "Error:too many 471 entries(256),at most 255 are allowed"},
        {{"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "almost4g.bin", "-o", "out.img"},
         "Error:entry almost4g.bin is too large for a loader image"},
        {{"-c", "-QXF3", "-v", "1", "-1", "huge.bin", "-3", "c.bin", "-o", "out.img"},
         "Error:entry huge.bin is too large for a loader image"},
        {{"-c", "-QXF3", "-v", "1", "-1", "half.bin", "-2", "half.bin", "-3", "c.bin", "-o", "out.img"},
         "Error:loader image would be " + std::to_string(102 + 57 * 3 + 2 * 0x80000000ull + 2048 + 4) +
             " bytes,it must stay below 4 GiB"},
    };
    for (const Case& c : cases) {
        const RunResult run = pack(c.args);
        EXPECT_TRUE(run.out.ends_with("\n" + c.line + "\n")) << run.out.substr(run.out.size() - 200);
        EXPECT_EQ(run.status, vt::exit_of(-14));
        // The sizes have to be checked before the output is created, so no file may be there, not
        // even an empty one.
        EXPECT_FALSE(fs::exists(dir / "out.img"));
    }
    // 255 entries of a kind are still fine.
    many.resize(many.size() - 2);
    // Taking off the last option and its file leaves 255 entries, the most one byte can count.
    // packed also parses the image, so each of the 255 records is checked.
    EXPECT_EQ(packed(many).r471.size(), 255u);
}

TEST_F(Pack, ParameterFilesWithinTheirLimitsAreAccepted)
{
    file("a.bin", 10);
    file("c.bin", 10);
    file("p40.bin", 40);
    file("q32.bin", 32);
    file("empty.bin", 0);
    // Two of the files are exactly as long as allowed, and the empty one shows that a parameter
    // file needs no minimum length.
    const RunResult run = pack({"-c", "-QXF3", "-v", "1", "-1", "a.bin", "-3", "c.bin", "-p", "p40.bin", "-q",
                                "q32.bin", "-l", "empty.bin", "-o", "out.img"});
    EXPECT_EQ(run.status, 0) << run.out;
}

}  // namespace
