// SPDX-License-Identifier: MIT
// The loader image reader on images built field by field: which images it
// accepts, what it reads from them, and that hostile images are refused
// before any entry operation could reach outside the buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "loader/image_file.h"
#include "loader/qxboot.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

using vt::Bytes;
using vt::ImageEntry;
using vt::ImageRecipe;
using vt::entry;

// A reader over its own copy of the image, the way the tool hands it over.
std::unique_ptr<CQXBoot> reader(const Bytes& image)
{
    // The buffer has exactly the image's size, with no slack, so a read past the image is also a
    // read past the allocation. After release() this function no longer owns it, and the reader is
    // its only holder.
    auto buffer = std::make_unique<unsigned char[]>(image.size());
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes. The buffer itself is not null even then, so an empty image tests the length check and
    // not the null check.
    if (!image.empty()) std::memcpy(buffer.get(), image.data(), image.size());
    return std::make_unique<CQXBoot>(buffer.release(), static_cast<unsigned int>(image.size()));
}

int init_code(const Bytes& image)
{
    // The temporary reader lives until the end of this statement, long enough for the code to be
    // returned by value.
    return reader(image)->ObjectInit();
}

// One entry of each kind with distinct sizes, names and delays.
ImageRecipe three_entries()
{
    // The FlashBoot data comes last and ends right at the trailer, which the boundary cases below
    // depend on: claiming 1001 bytes instead of 1000 reaches one byte into it.
    ImageRecipe recipe;
    recipe.entries471 = {entry("ddr", vt::pattern(2048, 1), 10)};
    recipe.entries472 = {entry("usbplug", vt::pattern(4096, 2), 20)};
    recipe.entriesLoader = {entry("FlashData", vt::pattern(512, 3)),
                          entry("FlashBoot", vt::pattern(1000, 4))};
    return recipe;
}

// The image is a function, so it is built when its test runs and not while the table is
// initialised. Both parameterised suites call it for themselves and get equal bytes.
struct InitCase {
    const char* label;
    std::function<Bytes()> image;
    int expected;
};

// Changes the recipe before building, so the trailer is computed over the changed image. A case
// made this way gets past the CRC check and shows what the later checks say, unless it clears
// validCrc.
Bytes with_spec(const std::function<void(ImageRecipe&)>& change)
{
    ImageRecipe recipe = three_entries();
    change(recipe);
    return vt::build_image(recipe);
}

// Changes the finished bytes, which leaves the old trailer in place. A case that wants to get
// beyond the CRC check has to call refresh_crc after its change.
Bytes changed(const std::function<void(Bytes&)>& change)
{
    Bytes image = vt::build_image(three_entries());
    change(image);
    return image;
}

// The codes follow the order of the checks: -2 for the trailer, -3 for the tag, -4 for the merge
// version, -5 for the structure. Cases with two faults pin that order, so a wrong tag on a damaged
// image still gives -2. Sizes are picked at the edges: 105 bytes leave 101 before the trailer, one
// fewer than the header needs, and an offset of 0xFFFFFFFF plus a size of 2 would come out as 1 in
// 32 bits and look valid.
const InitCase kInitCases[] = {
    {"WellFormed", [] { return vt::build_image(three_entries()); }, 0},
    {"NoEntries", [] { return vt::build_image(ImageRecipe{}); }, 0},
    // Trailer and length.
    {"Empty", [] { return Bytes(); }, -2},
    {"ShorterThanTrailer", [] { return Bytes{0, 0, 0}; }, -2},
    {"DamagedByte", [] { return changed([](Bytes& b) { b[300] ^= 0x40; }); }, -2},
    {"DamagedByteWrongTagCrcFirst",
     [] { return changed([](Bytes& b) { b[0] = 'X'; b[300] ^= 0x40; }); }, -2},
    {"DamagedTrailerAndWrongTag",
     [] { return with_spec([](ImageRecipe& s) { s.tag = {'B', 'O', 'O', 'X'}; s.validCrc = false; }); }, -2},
    {"Truncated", [] { return changed([](Bytes& b) { b.resize(b.size() - 100); }); }, -2},
    // Tag and container version.
    {"WrongTag", [] { return with_spec([](ImageRecipe& s) { s.tag = {'b', 'o', 'o', 't'}; }); }, -3},
    {"FourZeroBytes", [] { return Bytes{0, 0, 0, 0}; }, -3},
    {"LdrNewerMergeVersion",
     [] { return with_spec([](ImageRecipe& s) { s.tag = {'L', 'D', 'R', ' '}; s.mergeVersion = 0x01000001; }); }, -4},
    {"LdrCurrentMergeVersion", [] { return with_spec([](ImageRecipe& s) { s.tag = {'L', 'D', 'R', ' '}; }); }, 0},
    {"BootAnyMergeVersion", [] { return with_spec([](ImageRecipe& s) { s.mergeVersion = 0xFFFFFFFF; }); }, 0},
    // Structure behind a valid trailer.
    {"TruncatedWithFreshCrc",
     [] { return changed([](Bytes& b) { b.resize(b.size() - 100); vt::refresh_crc(b); }); }, -5},
    {"HeaderOnly105Bytes",
     [] { return changed([](Bytes& b) { b.resize(105); vt::refresh_crc(b); }); }, -5},
    {"LdrTooShortForItsMergeVersion",
     [] { Bytes b = {'L', 'D', 'R', ' ', 0, 0, 0, 0}; vt::refresh_crc(b); return b; }, -5},
    {"HugeCount", [] { return with_spec([](ImageRecipe& s) { s.count471 = 255; }); }, -5},
    {"TableOffsetPastEnd", [] { return with_spec([](ImageRecipe& s) { s.offsetLoader = 0xFFFFFFF0u; }); }, -5},
    {"LastRecordRunsIntoTrailer",
     [] {
         ImageRecipe s;
         s.entries471 = {entry("a")};
         Bytes b = vt::build_image(s);  // 102 + 57 + 4: the record ends where the trailer starts
         // The table offset goes from 102 to 103, so the record ends at 160 while the trailer
         // starts at 159.
         b[26] = 103;                   // one byte later it would reach into the trailer
         // Without a fresh trailer the case would stop at -2 and never reach the bounds of the
         // record.
         vt::refresh_crc(b);
         return b;
     },
     -5},
    {"RecordEndsAtTrailer", [] { ImageRecipe s; s.entries471 = {entry("a")}; return vt::build_image(s); },
     0},
    {"DataPastTrailer",
     [] { return with_spec([](ImageRecipe& s) { s.entriesLoader[1].dataSize = 1001; }); }, -5},
    {"DataOffsetWrapsIn32Bits",
     [] { return with_spec([](ImageRecipe& s) { s.entries472[0].dataOffset = 0xFFFFFFFFu; s.entries472[0].dataSize = 2; }); },
     -5},
    {"HugeDataSize", [] { return with_spec([](ImageRecipe& s) { s.entries471[0].dataSize = 0xFFFFFFFFu; }); }, -5},
    {"EmptyEntryAtTrailer",
     [] {
         // An empty entry added last starts where the data ends, which is the trailer's first
         // byte. An offset equal to that limit is accepted because no byte is read from it.
         return with_spec([](ImageRecipe& s) { s.entriesLoader.push_back(entry("empty")); });
     },
     0},
    {"EmptyEntryPastTrailer",
     [] {
         return with_spec([](ImageRecipe& s) {
             s.entriesLoader.push_back(entry("empty"));
             // The image is only about 8 KB long, so this offset is far outside. A size of zero
             // does not excuse an entry from the bounds check.
             s.entriesLoader.back().dataOffset = 100000;
         });
     },
     -5},
    {"LongerRecords", [] { return with_spec([](ImageRecipe& s) { s.recordSize = 60; s.recordFill = 0xEE; }); }, 0},
    {"OverlappingRecords", [] { return with_spec([](ImageRecipe& s) { s.recordSize = 0; }); }, 0},
};

// Runs each image of the table through the reader that works on a buffer in memory; the same table
// is run again at the end against the reader that works on a file.
class ObjectInitCodes : public testing::TestWithParam<InitCase> {};

TEST_P(ObjectInitCodes, ReturnsTheExpectedCode)
{
    EXPECT_EQ(init_code(GetParam().image()), GetParam().expected);
}

// The label becomes part of the test's name, so labels must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(QXBoot, ObjectInitCodes, testing::ValuesIn(kInitCases),
                         [](const testing::TestParamInfo<InitCase>& info) { return info.param.label; });

TEST(QXBoot, NullBufferIsMinusOne)
{
    // The size of 1000 is deliberately not zero: the null pointer alone must be enough for -1,
    // before anything is read through it.
    CQXBoot boot(nullptr, 1000);
    EXPECT_EQ(boot.ObjectInit(), -1);
    EXPECT_FALSE(boot.CrcCheck());
    unsigned int size = 0;
    unsigned int delay = 0;
    EXPECT_FALSE(boot.GetEntryProperty(ENTRY471, 0, size, delay, nullptr));
}

TEST(QXBoot, HeaderFieldsThroughPropertiesAndGetters)
{
    ImageRecipe recipe = three_entries();
    recipe.tag = {'L', 'D', 'R', ' '};
    recipe.version = 0x011A;
    recipe.supportDevice = 0x39303030;
    recipe.signFlag = 'S';
    recipe.rc4DisableFlag = 1;
    // A value other than 1 shows that any nonzero byte counts as set.
    recipe.bootRc4Off = 7;
    auto boot = reader(vt::build_image(recipe));
    ASSERT_EQ(boot->ObjectInit(), 0);

    EXPECT_TRUE(static_cast<bool>(boot->BootRc4Off));
    EXPECT_TRUE(static_cast<bool>(boot->Rc4DisableFlag));
    EXPECT_TRUE(static_cast<bool>(boot->SignFlag));
    // The version comes back as the number stored, with no decoding into major and minor parts.
    EXPECT_EQ(static_cast<std::uint32_t>(boot->Version), 0x011Au);
    EXPECT_EQ(static_cast<std::uint32_t>(boot->MergeVersion), 0x01000000u);
    EXPECT_EQ(static_cast<std::uint32_t>(boot->SupportDevice), 0x39303030u);
    const BootReleaseTime t = boot->ReleaseTime;
    // The recipe above sets no time, so these values are the builder's defaults and change with
    // them.
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 5);
    EXPECT_EQ(t.day, 17);
    EXPECT_EQ(t.hour, 13);
    EXPECT_EQ(t.minute, 45);
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(static_cast<unsigned char>(boot->Entry471Count), 1);
    EXPECT_EQ(static_cast<unsigned char>(boot->Entry472Count), 1);
    EXPECT_EQ(static_cast<unsigned char>(boot->EntryLoaderCount), 2);
    EXPECT_EQ(boot->GetEntryLoaderCount(), 2);
    EXPECT_TRUE(boot->CrcCheck());

    // Flags are plain bytes: only 'S' marks a signed image, zero means off.
    recipe.signFlag = 's';
    recipe.rc4DisableFlag = 0;
    recipe.bootRc4Off = 0;
    // Assigning the new reader destroys the first one, so nothing read from here on can come from
    // the earlier image.
    boot = reader(vt::build_image(recipe));
    ASSERT_EQ(boot->ObjectInit(), 0);
    EXPECT_FALSE(static_cast<bool>(boot->SignFlag));
    EXPECT_FALSE(static_cast<bool>(boot->Rc4DisableFlag));
    EXPECT_FALSE(static_cast<bool>(boot->BootRc4Off));
}

// Records are found by the record length the header gives, and the data by
// each record's offset and size.
class EntryAccess : public testing::TestWithParam<std::uint8_t> {};

// The parameter is the record length in the header. The fill byte occupies whatever exceeds the 57
// bytes of a record, so a reader stepping by a fixed 57 would land in fill from the second record
// on.
TEST_P(EntryAccess, ReadsEveryRecordAndItsStoredData)
{
    ImageRecipe recipe = three_entries();
    recipe.recordSize = GetParam();
    recipe.recordFill = 0xEE;
    // An entry with no data and the largest 32-bit delay: it must still be found and read
    // successfully, with its delay kept whole.
    recipe.entries472.push_back(entry("empty", {}, 0xFFFFFFFFu));
    auto boot = reader(vt::build_image(recipe));
    ASSERT_EQ(boot->ObjectInit(), 0);

    // The table points into the recipe, which therefore serves as the expected result. The
    // pointers are taken after the last push_back and the recipe is not changed again.
    const struct {
        ENUM_QXBOOTENTRY kind;
        const std::vector<ImageEntry>* entries;
    } tables[] = {{ENTRY471, &recipe.entries471}, {ENTRY472, &recipe.entries472}, {ENTRYLOADER, &recipe.entriesLoader}};
    for (const auto& table : tables) {
        for (std::size_t i = 0; i < table.entries->size(); ++i) {
            const ImageEntry& e = (*table.entries)[i];
            const auto index = static_cast<unsigned char>(i);
            SCOPED_TRACE(e.name);
            // Size, delay and name start with values that no entry has, so an output left
            // unwritten is noticed. The name is filled without a terminator, which the reader has
            // to supply.
            unsigned int size = 1;
            unsigned int delay = 1;
            char name[20];
            std::memset(name, 'x', sizeof(name));
            ASSERT_TRUE(boot->GetEntryProperty(table.kind, index, size, delay, name));
            EXPECT_EQ(size, e.data.size());
            EXPECT_EQ(delay, e.delay);
            EXPECT_STREQ(name, e.name.c_str());

            // One byte more than the entry needs serves as a guard against writing too far. It
            // also keeps the buffer from being empty for the entry without data.
            Bytes data(size + 1, 0xA5);
            ASSERT_TRUE(boot->GetEntryData(table.kind, index, data.data()));
            EXPECT_EQ(Bytes(data.begin(), data.end() - 1), e.data);
            EXPECT_EQ(data.back(), 0xA5) << "wrote past dataSize";

            // The lookup takes a pointer to non-const characters, so it gets a copy of the name.
            // Names within each list are unique, which makes the index found the one asked for.
            std::string lookup = e.name;
            EXPECT_EQ(boot->GetIndexByName(table.kind, lookup.data()), index);
        }
    }
}

// 57 is a record without fill, 60 adds three bytes, and 255 is the most that the one-byte length
// can state.
INSTANTIATE_TEST_SUITE_P(QXBoot, EntryAccess, testing::Values(57, 60, 255),
                         [](const testing::TestParamInfo<std::uint8_t>& info) {
                             return "RecordSize" + std::to_string(info.param);
                         });

TEST(QXBoot, InvalidKindsAndIndexesFailAndLeaveOutputsAlone)
{
    auto boot = reader(vt::build_image(three_entries()));
    ASSERT_EQ(boot->ObjectInit(), 0);
    // The numbers 3, 0 and 5 are no entry kind. The other cases use a valid kind with an index
    // equal to its count, the first one out of range, and once with the largest index.
    const struct {
        std::uint32_t kind;
        unsigned char index;
    } cases[] = {{3, 0}, {0, 0}, {5, 0}, {ENTRY471, 1}, {ENTRY472, 1}, {ENTRYLOADER, 2}, {ENTRYLOADER, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " index " + std::to_string(c.index));
        const auto kind = static_cast<ENUM_QXBOOTENTRY>(c.kind);
        unsigned int size = 77;
        unsigned int delay = 88;
        char name[20] = "untouched";
        EXPECT_FALSE(boot->GetEntryProperty(kind, c.index, size, delay, name));
        EXPECT_EQ(size, 77u);
        EXPECT_EQ(delay, 88u);
        EXPECT_STREQ(name, "untouched");
        unsigned char buffer[4] = {1, 2, 3, 4};
        EXPECT_FALSE(boot->GetEntryData(kind, c.index, buffer));
        EXPECT_EQ(buffer[0], 1);
        vt::TempDir dir;
        // The refusal has to come before the file is opened, or an empty file would be left
        // behind.
        EXPECT_FALSE(boot->SaveEntryFile(kind, c.index, (dir / "x.bin").string()));
        EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));
    }
    char ddr[] = "ddr";
    // 0xFF means not found, and a bad kind or a null name gives the same answer as an unknown
    // name.
    EXPECT_EQ(boot->GetIndexByName(static_cast<ENUM_QXBOOTENTRY>(3), ddr), 0xFF);
    EXPECT_EQ(boot->GetIndexByName(ENTRY471, nullptr), 0xFF);
}

TEST(QXBoot, EntryOperationsNeedASuccessfulObjectInit)
{
    const Bytes good = vt::build_image(three_entries());
    Bytes bad = good;
    bad[300] ^= 1;
    // Covers both ways of being unready: ObjectInit was never called, or it was called and failed.
    // The entry asked for exists in the good image and fits the buffer, so the missing success is
    // the only reason to refuse.
    for (const bool initFailed : {false, true}) {
        auto boot = reader(initFailed ? bad : good);
        if (initFailed) {
            ASSERT_EQ(boot->ObjectInit(), -2);
        }
        unsigned int size = 0;
        unsigned int delay = 0;
        unsigned char buffer[2048];
        char ddr[] = "ddr";
        EXPECT_FALSE(boot->GetEntryProperty(ENTRY471, 0, size, delay, nullptr));
        EXPECT_FALSE(boot->GetEntryData(ENTRY471, 0, buffer));
        EXPECT_EQ(boot->GetIndexByName(ENTRY471, ddr), 0xFF);
    }
    // A second ObjectInit parses the same buffer again.
    auto boot = reader(good);
    EXPECT_EQ(boot->ObjectInit(), 0);
    EXPECT_EQ(boot->ObjectInit(), 0);
    // Still 2 and not 4: parsing again replaces the earlier result instead of adding to it.
    EXPECT_EQ(boot->GetEntryLoaderCount(), 2);
}

TEST(QXBoot, NullNameStillGivesSizeAndDelay)
{
    auto boot = reader(vt::build_image(three_entries()));
    ASSERT_EQ(boot->ObjectInit(), 0);
    unsigned int size = 0;
    unsigned int delay = 0;
    // The name is an optional output, and leaving it out does not make the call fail.
    ASSERT_TRUE(boot->GetEntryProperty(ENTRY472, 0, size, delay, nullptr));
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(delay, 20u);
}

TEST(QXBoot, TwentyCharacterNames)
{
    ImageRecipe recipe;
    // The first name fills all 20 characters, leaving no room for a terminator. The second equals
    // the first cut to 19, so the two differ only in the last character.
    recipe.entriesLoader = {entry("ABCDEFGHIJKLMNOPQRST"), entry("ABCDEFGHIJKLMNOPQRS")};
    auto boot = reader(vt::build_image(recipe));
    ASSERT_EQ(boot->ObjectInit(), 0);

    unsigned int size = 0;
    unsigned int delay = 0;
    char name[20];
    ASSERT_TRUE(boot->GetEntryProperty(ENTRYLOADER, 0, size, delay, name));
    // A 20-byte buffer holds 19 characters and the terminator, so the name is cut. Looking up this
    // cut name finds entry 1 and not the entry it was read from.
    EXPECT_STREQ(name, "ABCDEFGHIJKLMNOPQRS");

    // The lookup compares all 20 characters: the full name finds the first
    // entry, its first 19 characters the second.
    char full[] = "abcdefghijklmnopqrst";
    char nineteen[] = "ABCDEFGHIJKLMNOPQRS";
    char longer[] = "ABCDEFGHIJKLMNOPQRSTU";
    EXPECT_EQ(boot->GetIndexByName(ENTRYLOADER, full), 0);
    EXPECT_EQ(boot->GetIndexByName(ENTRYLOADER, nineteen), 1);
    // A name of 21 characters is not cut to 20 before comparing; it matches nothing.
    EXPECT_EQ(boot->GetIndexByName(ENTRYLOADER, longer), 0xFF);
}

TEST(QXBoot, GetIndexByName)
{
    ImageRecipe recipe;
    // The last two names are equal when case is ignored, so a lookup must settle for the first of
    // them, index 1.
    recipe.entries471 = {entry("UsbHead"), entry("ddr"), entry("DDR")};
    // Only the low byte of a unit counts: 0x0146 0x016C ... reads "Fl...".
    std::array<std::uint16_t, 20> units{};
    const std::string flash = "FlashHead";
    // Sets the high byte of each unit to 1, so 'F', 0x46, is stored as 0x0146. A comparison of
    // whole units would fail to find the name.
    for (std::size_t i = 0; i < flash.size(); ++i) units[i] = static_cast<std::uint16_t>(0x0100 | flash[i]);
    recipe.entries472 = {entry("")};
    recipe.entries472[0].units = units;
    auto boot = reader(vt::build_image(recipe));
    ASSERT_EQ(boot->ObjectInit(), 0);

    // The comparison ignores case but needs the whole name, so "dd" does not find "ddr". An empty
    // name finds nothing here, and neither does any name in the empty loader list.
    const struct {
        ENUM_QXBOOTENTRY kind;
        const char* name;
        unsigned char index;
    } cases[] = {
        {ENTRY471, "usbhead", 0},  {ENTRY471, "USBHEAD", 0}, {ENTRY471, "Ddr", 1},   {ENTRY471, "dd", 0xFF},
        {ENTRY471, "", 0xFF},      {ENTRY472, "flashhead", 0}, {ENTRY471, "FlashHead", 0xFF},
        {ENTRYLOADER, "FlashHead", 0xFF}, {ENTRYLOADER, "", 0xFF},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        EXPECT_EQ(boot->GetIndexByName(c.kind, name.data()), c.index) << c.kind << " " << c.name;
    }

    unsigned int size = 0;
    unsigned int delay = 0;
    char name[20];
    ASSERT_TRUE(boot->GetEntryProperty(ENTRY472, 0, size, delay, name));
    EXPECT_STREQ(name, "FlashHead");
}

TEST(QXBoot, WcharToCharConvertsExactlyCountUnits)
{
    unsigned short units[5] = {'a', 0, 0x0142, 'c', 'z'};
    char text[6] = {'#', '#', '#', '#', '#', '#'};
    // A count of 4 leaves the fifth unit alone. 0x0142 loses its high byte and becomes 0x42, 'B'.
    CQXBoot::wchar_To_char(units, text, 4);
    EXPECT_EQ(text[0], 'a');
    EXPECT_EQ(text[1], 0);
    EXPECT_EQ(text[2], 'B');  // does not stop at the 0 unit
    EXPECT_EQ(text[3], 'c');
    EXPECT_EQ(text[4], '#');  // nothing past count
    // With a count of 0 nothing is written, not even a terminator, so the earlier 'a' stays.
    CQXBoot::wchar_To_char(units, text, 0);
    EXPECT_EQ(text[0], 'a');
}

TEST(QXBoot, SaveEntryFileWritesTheStoredBytesAndChecksTheWrite)
{
    ImageRecipe recipe = three_entries();
    recipe.entries472.push_back(entry("empty"));
    auto boot = reader(vt::build_image(recipe));
    ASSERT_EQ(boot->ObjectInit(), 0);
    vt::TempDir dir;

    // The old file has 5000 bytes and the entry 2048, so a tail left over from it would show in
    // the comparison.
    vt::write_text(dir / "ddr.bin", std::string(5000, 'o'));  // truncated, not overwritten in place
    ASSERT_TRUE(boot->SaveEntryFile(ENTRY471, 0, (dir / "ddr.bin").string()));
    EXPECT_EQ(vt::read_bytes(dir / "ddr.bin"), recipe.entries471[0].data);
    ASSERT_TRUE(boot->SaveEntryFile(ENTRYLOADER, 1, (dir / "boot.bin").string()));
    // The bytes are compared with what the recipe stored: saving does not unscramble them.
    EXPECT_EQ(vt::read_bytes(dir / "boot.bin"), recipe.entriesLoader[1].data);
    // An entry without data is saved successfully, as an empty file.
    ASSERT_TRUE(boot->SaveEntryFile(ENTRY472, 1, (dir / "empty.bin").string()));
    EXPECT_TRUE(vt::read_bytes(dir / "empty.bin").empty());

    // The parent directory does not exist and is not created, so the save fails.
    EXPECT_FALSE(boot->SaveEntryFile(ENTRY471, 0, (dir / "missing" / "ddr.bin").string()));
    // The device accepts the open but not the data: the close must tell.
    EXPECT_FALSE(boot->SaveEntryFile(ENTRY471, 0, "/dev/full"));
}

}  // namespace

// The streamed file reader accepts exactly what ObjectInit accepts, with the
// same code, on the same bytes.
class ImageFileCodes : public testing::TestWithParam<InitCase> {};

TEST_P(ImageFileCodes, AgreeWithObjectInit)
{
    vt::TempDir dir;
    vt::write_bytes(dir / "image.bin", GetParam().image());
    loader::ImageFile file;
    ASSERT_EQ(file.open((dir / "image.bin").string()), 0);
    const std::optional<std::uint32_t> crc = file.computed_crc();
    const bool crcMatches = crc && file.stored_crc() && *crc == *file.stored_crc();
    EXPECT_EQ(file.accept_code(crcMatches), GetParam().expected);
    if (GetParam().expected == 0) {
        const unsigned counted = unsigned{file.header().tables[0].count} + file.header().tables[1].count +
                                 file.header().tables[2].count;
        EXPECT_EQ(file.entries().size(), counted);
    }
}

INSTANTIATE_TEST_SUITE_P(QXBoot, ImageFileCodes, testing::ValuesIn(kInitCases),
                         [](const testing::TestParamInfo<InitCase>& info) { return info.param.label; });
