// SPDX-License-Identifier: MIT
// Hostile loader images given to `unpack` and `idb -l`: offsets and sizes
// past the end or wrapping at 32 bits, overlapping entries and records,
// counts of 255, record steps of 0, 1 and 255, names without a terminator or
// leading elsewhere, and every truncation of the header and tables; each with
// a correct and with a wrong trailer. Every run must end with its status
// (run_tool fails a test on any byte on standard error, so a sanitizer report
// in the asan build fails it too, and on death by a signal), and the runs
// change nothing but what they are asked to write: the entry files directly
// inside the output directory, or the idblock.

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "loader/format.h"
#include "cli/vorlink/statuses.h"
#include "support/file_state.h"
#include "support/image_builder.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::snapshot;
using vt::entry;
using vt::ImageRecipe;

// The runs happen two levels below the temporary directory, so that a name
// leading up with "../" would still land where the snapshot sees it.
class HostileImage : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(work / "out");
    }

    // Runs unpack and idb -l on image; checks the statuses and that the tree
    // afterwards is the tree before plus exactly the expected files of out/
    // (and idb.img when idb succeeds).
    void expect_runs(const Bytes& image, int unpackStatus, const std::set<std::string>& written, int idbStatus)
    {
        vt::write_bytes(work / "image.bin", image);
        const std::map<std::string, Bytes> before = snapshot(dir.path());

        const vt::RunResult unpack = vt::run_tool({"unpack", "-i", "image.bin", "-o", "out"}, work);
        EXPECT_EQ(unpack.status, vt::exit_of(unpackStatus)) << unpack.out;
        const vt::RunResult idb = vt::run_tool({"idb", "-l", "-o", "idb.img", "image.bin"}, work);
        EXPECT_EQ(idb.status, vt::exit_of(idbStatus)) << idb.out;

        std::map<std::string, Bytes> after = snapshot(dir.path());
        std::set<std::string> added;
        for (const auto& [path, bytes] : after) {
            const auto old = before.find(path);
            if (old == before.end()) {
                added.insert(path);
            } else {
                EXPECT_EQ(bytes, old->second) << path << " changed";
            }
        }
        EXPECT_EQ(after.size() - added.size(), before.size()) << "a file went missing";
        std::set<std::string> expected;
        for (const std::string& name : written) expected.insert("a/b/out/" + name);
        if (idbStatus == 0) expected.insert("a/b/idb.img");
        EXPECT_EQ(added, expected);
    }

    vt::TempDir dir;
    const fs::path work = dir / "a/b";
};

// A small, valid image: one entry of each kind.
ImageRecipe base()
{
    ImageRecipe r;
    r.entries471 = {entry("ddr", vt::pattern(2048, 1), 10)};
    r.entries472 = {entry("usb", vt::pattern(2048, 2))};
    r.entriesLoader = {entry("FlashData", vt::pattern(2048, 3)), entry("FlashBoot", vt::pattern(2048, 4))};
    return r;
}

const std::set<std::string> kBaseFiles = {"ddr.bin", "usb.bin", "FlashData.bin", "FlashBoot.bin"};

struct Case {
    const char* name;
    std::function<void(ImageRecipe&)> change;
    int unpackStatus;  // with a correct trailer
    std::set<std::string> written;
    int idbStatus;
};

const Case kCases[] = {
    // The reader refuses whatever reaches outside the bytes before the trailer.
    {"DataOffsetPastEnd", [](ImageRecipe& r) { r.entriesLoader[1].dataOffset = 0x00100000; }, status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"DataSizePastEnd", [](ImageRecipe& r) { r.entries471[0].dataSize = 0x7FFFFFFF; }, status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"DataRangeWraps32Bits",
     [](ImageRecipe& r) {
         r.entriesLoader[0].dataOffset = 0xFFFFF800;
         r.entriesLoader[0].dataSize = 0x1000;
     },
     status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"DataSizeAllOnes", [](ImageRecipe& r) { r.entries472[0].dataSize = 0xFFFFFFFF; }, status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"TableOffsetPastEnd", [](ImageRecipe& r) { r.offsetLoader = 0x00FFFFFF; }, status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"TableOffsetWraps32Bits", [](ImageRecipe& r) { r.offset472 = 0xFFFFFFF0; }, status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"Count255", [](ImageRecipe& r) { r.countLoader = 255; }, status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"Count255EveryKind",
     [](ImageRecipe& r) {
         r.count471 = 255;
         r.count472 = 255;
         r.countLoader = 255;
     },
     status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"RecordStep255Count255",
     [](ImageRecipe& r) {
         r.recordSize = 255;
         r.countLoader = 255;
     },
     status::unpack::kBadImage, {}, status::idb::kFromLoader},
    // Structures that stay inside the image are read as they are.
    {"RecordStep255", [](ImageRecipe& r) { r.recordSize = 255; r.recordFill = 0xEE; }, 0, kBaseFiles, 0},
    {"RecordStep0Count255",
     // Every table starts at the same byte and every record of a table is the
     // same one: the last written, FlashBoot's, read 510 times over, which
     // would write far more than 16 times the image: refused by unpack.
     [](ImageRecipe& r) {
         r.recordSize = 0;
         r.count471 = 255;
         r.countLoader = 255;
     },
     status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"RecordStep1",
     // Records one byte apart: all but the last are read shifted into the
     // ones written after them.
     [](ImageRecipe& r) { r.recordSize = 1; }, status::unpack::kBadImage, {}, status::idb::kFromLoader},
    {"OverlappingEntries",
     [](ImageRecipe& r) {
         r.entriesLoader[1].dataOffset = loader::kHeaderSize + loader::kRecordSize * 4;
         r.entriesLoader[1].dataSize = 4096 + 2048;
     },
     0, kBaseFiles, 0},
    {"EntryOverHeader",
     [](ImageRecipe& r) {
         r.entries471[0].dataOffset = 0;
         r.entries471[0].dataSize = loader::kHeaderSize + loader::kRecordSize * 4;
     },
     0, kBaseFiles, 0},
    {"EmptyAndZeroOffsetEntries",
     [](ImageRecipe& r) {
         r.entries472[0].dataOffset = 0;
         r.entries472[0].dataSize = 0;
     },
     0, kBaseFiles, 0},
    {"NameWithoutNul", [](ImageRecipe& r) { r.entries471[0].name = "ABCDEFGHIJKLMNOPQRST"; }, 0,
     {"ABCDEFGHIJKLMNOPQRS.bin", "usb.bin", "FlashData.bin", "FlashBoot.bin"}, 0},
    {"NameUnitsWithHighBytes",
     [](ImageRecipe& r) {
         std::array<std::uint16_t, 20> units{};
         units.fill(0x2F2E);  // low byte '.', high byte '/'
         r.entries472[0].units = units;
     },
     0, {"ddr.bin", std::string(20, '.') + "bin", "FlashData.bin", "FlashBoot.bin"}, 0},
    {"NameLeadingUp", [](ImageRecipe& r) { r.entries471[0].name = "../../escaped"; }, -7,
     {"usb.bin", "FlashData.bin", "FlashBoot.bin"}, 0},
    {"NameAbsolute", [](ImageRecipe& r) { r.entries472[0].name = "/tmp/escaped"; }, -7,
     {"ddr.bin", "FlashData.bin", "FlashBoot.bin"}, 0},
    {"NameIntoSubdirectory", [](ImageRecipe& r) { r.entriesLoader[0].name = "sub/FlashData"; }, -7,
     {"ddr.bin", "usb.bin", "FlashBoot.bin"}, status::idb::kFromLoader},
    {"NameDotDot", [](ImageRecipe& r) { r.entries471[0].name = ".."; }, 0,
     {"...bin", "usb.bin", "FlashData.bin", "FlashBoot.bin"}, 0},
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class HostileCase : public HostileImage, public testing::WithParamInterface<std::tuple<Case, bool>> {};

TEST_P(HostileCase, StaysInsideOut)
{
    const auto& [c, validCrc] = GetParam();
    ImageRecipe recipe = base();
    c.change(recipe);
    recipe.validCrc = validCrc;
    if (validCrc) {
        expect_runs(vt::build_image(recipe), c.unpackStatus, c.written, c.idbStatus);
    } else {
        expect_runs(vt::build_image(recipe), status::unpack::kBadImage, {}, status::idb::kFromLoader);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, HostileCase, testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const testing::TestParamInfo<HostileCase::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_GoodCrc" : "_BadCrc");
                         });

// Cuts of an image with a 471 and a loader entry, anywhere in its header and
// tables: each is refused by both commands.
constexpr std::size_t kTablesEnd = loader::kHeaderSize + loader::kRecordSize * 2;

Bytes image_to_cut()
{
    ImageRecipe recipe = base();
    recipe.entries472.clear();
    recipe.entriesLoader.pop_back();
    return vt::build_image(recipe);
}

Bytes cut_at(const Bytes& image, std::size_t length)
{
    return Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
}

// With the trailer made right for what is left, every length reaches the
// structure checks: all of them, split into ranges so that each test stays
// short in the slower builds (sanitizers, emulation).
struct LengthRange {
    std::size_t first;
    std::size_t last;
};

class TruncatedWithRightTrailer : public HostileImage, public testing::WithParamInterface<LengthRange> {};

TEST_P(TruncatedWithRightTrailer, EveryCutIsRefused)
{
    const Bytes image = image_to_cut();
    for (std::size_t length = GetParam().first; length <= GetParam().last; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        Bytes part = cut_at(image, length);
        vt::refresh_crc(part);
        expect_runs(part, status::unpack::kBadImage, {}, status::idb::kFromLoader);
        if (HasFailure()) return;
    }
}

void PrintTo(const LengthRange& r, std::ostream* os)
{
    *os << r.first << " to " << r.last;
}

INSTANTIATE_TEST_SUITE_P(Images, TruncatedWithRightTrailer,
                         testing::Values(LengthRange{4, 57}, LengthRange{58, 111}, LengthRange{112, 165},
                                         LengthRange{166, kTablesEnd}),
                         [](const testing::TestParamInfo<LengthRange>& info) {
                             return "Lengths" + std::to_string(info.param.first) + "To" +
                                    std::to_string(info.param.last);
                         });

// As cut, the trailer is whatever four bytes end up last, and every length
// fails the CRC check the same way; the lengths around the edges stand for
// all of them: nothing, shorter than a trailer, the header's end, each
// record's end.
TEST_F(HostileImage, TruncatedAsCutIsRefused)
{
    const Bytes image = image_to_cut();
    for (const std::size_t length : {0, 1, 3, 4, 5, 101, 102, 105, 106, 158, 159, 215, 216}) {
        SCOPED_TRACE("length " + std::to_string(length));
        expect_runs(cut_at(image, length), status::unpack::kBadImage, {}, status::idb::kFromLoader);
        if (HasFailure()) return;
    }
}

}  // namespace
