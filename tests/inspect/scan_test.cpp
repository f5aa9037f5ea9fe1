// SPDX-License-Identifier: MIT
// Finding idblocks and loader images in a disk image: a table of disk images
// built here, each with the finds expected, every find judged by its own
// bytes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "idblock/from_files.h"
#include "idblock/new_idb.h"
#include "inspect/scan.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

using inspect::FileType;
using inspect::ProblemKind;
using inspect::Report;
using vt::Bytes;

constexpr std::size_t kSector = 512;

// The parts the disk images are made of, built by the tool's own builders.
class Parts {
public:
    Parts()
    {
        vt::write_bytes(dir / "a.bin", vt::pattern(3000, 1));
        vt::write_bytes(dir / "b.bin", vt::pattern(5000, 2));
        const std::vector<std::string> files = {(dir / "a.bin").string(), (dir / "b.bin").string()};
        EXPECT_TRUE(idblock::build_idb_from_files(files, (dir / "legacy").string(), {}).ok());
        EXPECT_TRUE(idblock::build_nidb_from_files(files, (dir / "new").string(), {}).ok());
        // A new idblock whose first image is a legacy idblock.
        EXPECT_TRUE(idblock::build_nidb_from_files({(dir / "legacy").string()}, (dir / "holder").string(), {}).ok());
        const vt::RunResult packed = vt::run_tool(
            {"pack", "-c", "-QXF3", "-v", "1.2", "-1", "a.bin", "-3", "b.bin", "-o", "loader"}, dir.path());
        EXPECT_EQ(packed.status, 0) << packed.out;
        legacy = vt::read_bytes(dir / "legacy");
        fresh = vt::read_bytes(dir / "new");
        holder = vt::read_bytes(dir / "holder");
        loader = vt::read_bytes(dir / "loader");
        broken = loader;
        broken[broken.size() - 1] ^= 1;  // its CRC-32 no longer matches
        // Its loader table said to lie far past any disk here: no record holds.
        noTable = loader;
        noTable[38] = 0xff;
        noTable[39] = 0xff;
        noTable[40] = 0xff;
        noTable[41] = 0x7f;
        // The new idblock stored block-wise scrambled, head and images.
        scrambled = fresh;
        vt::ref_rc4_blocks(scrambled.data(), scrambled.size());
        // A "BOOT" tag followed by zeros: records that hold together, no
        // entry and no CRC-32 that matches.
        bootZeros = Bytes(4096, 0);
        std::copy_n("BOOT", 4, bootZeros.begin());
    }

    vt::TempDir dir;
    Bytes legacy;
    Bytes fresh;
    Bytes holder;
    Bytes loader;
    Bytes broken;
    Bytes noTable;
    Bytes scrambled;
    Bytes bootZeros;
};

const Parts& parts()
{
    static const Parts built;
    return built;
}

struct Placed {
    std::size_t sector;
    const Bytes Parts::*part;
    std::size_t cut = 0;  // bytes of the part left out at its end (the disk ends there)
    std::size_t keep = 0;  // else, when set: only this many of its first bytes (the disk ends there)
};

// keep: the whole part, the disk ending with it.
constexpr std::size_t kWhole = ~std::size_t{0};

struct Found {
    std::size_t sector;
    FileType type;
    std::vector<ProblemKind> problems;
    // When given, the values of each problem: image, start, count, expected.
    std::vector<inspect::Problem> values = {};
};

struct DiskCase {
    const char* name;
    std::size_t sectors;  // of the disk (the last placed part may run past it)
    std::vector<Placed> placed;
    std::vector<Found> finds;
    std::optional<std::size_t> only = std::nullopt;  // --sector
};

Bytes disk_of(const DiskCase& c)
{
    // Garbage everywhere, then the parts.
    Bytes disk = vt::pattern(c.sectors * kSector, 77);
    for (const Placed& p : c.placed) {
        const Bytes& part = parts().*p.part;
        const std::size_t at = p.sector * kSector;
        const std::size_t length =
            p.keep > 0 ? std::min(p.keep, part.size()) : std::min(part.size() - p.cut, disk.size() - at);
        std::copy_n(part.begin(), length, disk.begin() + static_cast<std::ptrdiff_t>(at));
        if (p.cut > 0 || p.keep > 0) disk.resize(at + length);
    }
    return disk;
}

const DiskCase kDisks[] = {
    {"BothLayoutsAtSeveralSectors",
     6000,
     {{0, &Parts::fresh}, {64, &Parts::legacy}, {1024, &Parts::fresh}, {4000, &Parts::legacy}},
     {{0, FileType::new_idblock, {}},
      {64, FileType::legacy_idblock, {}},
      {1024, FileType::new_idblock, {}},
      {4000, FileType::legacy_idblock, {}}}},
    {"LoaderImageInside", 300, {{64, &Parts::legacy}, {200, &Parts::loader}},
     {{64, FileType::legacy_idblock, {}}, {200, FileType::loader, {}}}},
    {"LoaderImageInsideALegacyIdblocksPayloads", 300, {{64, &Parts::legacy}, {70, &Parts::loader}},
     {{64, FileType::legacy_idblock, {}}, {70, FileType::loader, {}}}},
    {"LoaderImageWithABadCrcIsFound", 300, {{10, &Parts::broken}},
     {{10, FileType::loader, {ProblemKind::crc_mismatch}}}},
    {"LoaderTagWithoutRecordsIsNoFind", 300, {{10, &Parts::noTable}, {64, &Parts::legacy}},
     {{64, FileType::legacy_idblock, {}}}},
    {"ScrambledNewIdblock", 300, {{10, &Parts::scrambled}, {64, &Parts::legacy}},
     {{10, FileType::new_idblock, {}}, {64, FileType::legacy_idblock, {}}}},
    {"LoaderTagFollowedByZerosIsNoFind", 300, {{10, &Parts::bootZeros}, {64, &Parts::legacy}},
     {{64, FileType::legacy_idblock, {}}}},
    {"CutShortByTheEndOfTheFile", 100, {{90, &Parts::legacy, 1000}},
     {{90, FileType::legacy_idblock, {ProblemKind::length}}}},
    // The new idblock's images: 0 at its sector 4 (8 sectors), 1 at 12 (12
    // sectors); at sector 80 of the disk, 84..91 and 92..103. What the disk
    // does not hold of them is named in the disk's sectors.
    {"NewIdblockCutInsideItsLastImage", 100, {{80, &Parts::fresh, 3000}},
     {{80, FileType::new_idblock, {ProblemKind::image_past_end},
       {{.image = 1, .expected = 98, .start = 92, .count = 12}}}}},
    {"NewIdblockShortOfItsLastSector", 200, {{80, &Parts::fresh, kSector}},
     {{80, FileType::new_idblock, {ProblemKind::image_past_end},
       {{.image = 1, .expected = 102, .start = 92, .count = 12}}}}},
    {"NewIdblockCutAtItsHeadsEnd", 100, {{80, &Parts::fresh, 0, 2048}},
     {{80, FileType::new_idblock, {ProblemKind::image_past_end, ProblemKind::image_past_end},
       {{.image = 0, .expected = 83, .start = 84, .count = 8}, {.image = 1, .expected = 83, .start = 92, .count = 12}}}}},
    {"NewIdblockEndingWithTheDisk", 200, {{80, &Parts::fresh, 0, kWhole}}, {{80, FileType::new_idblock, {}}}},
    // A legacy idblock's payloads carry no checksum: what starts inside them
    // is found. One inside a sound new idblock's image is not sought.
    {"NewIdblockInsideALegacyIdblocksPayloads", 300, {{10, &Parts::legacy}, {20, &Parts::fresh}},
     {{10, FileType::legacy_idblock, {}}, {20, FileType::new_idblock, {}}}},
    {"LegacyAtALegacysFirstPayloadSector", 300, {{10, &Parts::legacy}, {14, &Parts::legacy}},
     {{10, FileType::legacy_idblock, {}}, {14, FileType::legacy_idblock, {}}}},
    {"LegacyInsideANewIdblocksImageNotSought", 300, {{10, &Parts::holder}},
     {{10, FileType::new_idblock, {}}}},
    {"HeadAtTheLastWholeSector", 100, {{99, &Parts::fresh, 2048 - kSector}},
     {{99, FileType::new_idblock, {ProblemKind::short_head}}}},
    {"LegacyCutInsideItsFirstSector", 100, {{99, &Parts::legacy, 0, 300}},
     {{99, FileType::legacy_idblock, {ProblemKind::short_legacy}}}},
    {"SectorAskedOnlyPartlyThere", 100, {{99, &Parts::fresh, 0, 300}},
     {{99, FileType::new_idblock, {ProblemKind::short_head}}}, 99},
    {"NothingButGarbage", 2000, {}, {}},
    {"OneSectorAsked", 300, {{0, &Parts::fresh}, {64, &Parts::legacy}}, {{64, FileType::legacy_idblock, {}}}, 64},
    {"NothingAtTheSectorAsked", 300, {{64, &Parts::legacy}}, {}, 65},
    {"SectorPastTheEnd", 300, {{64, &Parts::legacy}}, {}, 300},
};

class Scan : public testing::TestWithParam<DiskCase> {};

TEST_P(Scan, FindsWhatTheDiskHolds)
{
    const DiskCase& c = GetParam();
    vt::TempDir dir;
    const Bytes disk = disk_of(c);
    vt::write_bytes(dir / "disk.img", disk);
    InputFile file;
    ASSERT_EQ(file.open((dir / "disk.img").string()), 0);
    const Result<std::vector<Report>> finds = inspect::scan(file, "disk.img", c.only);
    ASSERT_TRUE(finds.ok());
    ASSERT_EQ(finds->size(), c.finds.size());
    for (std::size_t i = 0; i < c.finds.size(); ++i) {
        const Report& found = (*finds)[i];
        SCOPED_TRACE("sector " + std::to_string(c.finds[i].sector));
        ASSERT_TRUE(found.offset);
        EXPECT_EQ(*found.offset, c.finds[i].sector * kSector);
        EXPECT_EQ(found.type, c.finds[i].type);
        std::vector<ProblemKind> kinds;
        for (const inspect::Problem& p : found.problems) kinds.push_back(p.kind);
        EXPECT_EQ(kinds, c.finds[i].problems);
        for (std::size_t k = 0; k < c.finds[i].values.size() && k < found.problems.size(); ++k) {
            const inspect::Problem& want = c.finds[i].values[k];
            const inspect::Problem& got = found.problems[k];
            EXPECT_EQ(got.image, want.image) << "problem " << k;
            EXPECT_EQ(got.start, want.start) << "problem " << k;
            EXPECT_EQ(got.count, want.count) << "problem " << k;
            EXPECT_EQ(got.expected, want.expected) << "problem " << k;
        }
        // A sound find is exactly its own bytes.
        if (kinds.empty()) {
            Bytes own(found.image.size());
            ASSERT_TRUE(found.image.read_at(0, own.data(), own.size()));
            EXPECT_TRUE(std::equal(own.begin(), own.end(), disk.begin() + static_cast<std::ptrdiff_t>(*found.offset)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, Scan, testing::ValuesIn(kDisks),
                         [](const testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// A loader image the disk's end cuts short is found, cut: the sectors its
// header and records describe, past the disk's last sector. One ending with
// the disk is sound; one cut inside its record tables is no find, as nothing
// vouches for what they would describe.
TEST(ScanCut, LoaderImagesAtTheDisksEnd)
{
    const Bytes& loader = parts().loader;
    // The record tables end where the furthest of the three does (count at
    // byte 25, 31, 37, then its offset, then its record size).
    std::size_t records = 0;
    for (const std::size_t at : {25u, 31u, 37u}) {
        const std::size_t offset = loader[at + 1] | loader[at + 2] << 8 | loader[at + 3] << 16 | loader[at + 4] << 24;
        records = std::max(records, offset + std::size_t{loader[at]} * loader[at + 5]);
    }
    ASSERT_GT(records, 102u);
    const std::size_t sectors = (loader.size() + kSector - 1) / kSector;
    const struct {
        const char* name;
        std::size_t keep;
        std::optional<ProblemKind> found;  // nothing: sound; unknown_file: no find
    } cases[] = {
        {"ending with the disk", loader.size(), std::nullopt},
        {"short of its trailer's last byte", loader.size() - 1, ProblemKind::loader_cut},
        {"cut inside its data", loader.size() / 2, ProblemKind::loader_cut},
        {"cut right after its records", records, ProblemKind::loader_cut},
        {"cut inside its records", records - 1, ProblemKind::unknown_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir dir;
        const Bytes disk = disk_of(DiskCase{c.name, 20 + sectors, {{20, &Parts::loader, 0, c.keep}}, {}});
        ASSERT_EQ(disk.size(), 20 * kSector + c.keep);
        vt::write_bytes(dir / "disk.img", disk);
        InputFile file;
        ASSERT_EQ(file.open((dir / "disk.img").string()), 0);
        const Result<std::vector<Report>> finds = inspect::scan(file, "disk.img");
        ASSERT_TRUE(finds.ok());
        if (c.found == ProblemKind::unknown_file) {
            EXPECT_TRUE(finds->empty());
            continue;
        }
        ASSERT_EQ(finds->size(), 1u);
        const Report& found = finds->front();
        EXPECT_EQ(found.offset, std::optional<std::uint64_t>{20 * kSector});
        EXPECT_EQ(found.type, FileType::loader);
        EXPECT_EQ(found.image.size(), c.keep);
        if (!c.found) {
            EXPECT_TRUE(found.problems.empty());
            continue;
        }
        ASSERT_EQ(found.problems.size(), 1u);
        const inspect::Problem& p = found.problems.front();
        EXPECT_EQ(p.kind, *c.found);
        EXPECT_EQ(p.start, 20u);
        EXPECT_EQ(p.count, sectors);
        EXPECT_EQ(p.expected, 20 + (c.keep + kSector - 1) / kSector - 1);
        EXPECT_FALSE(found.computedCrc) << "no trailer to check";
    }
}

// An idblock or a loader image with the rest of a disk after it is no longer
// judged by the file's length: the file is scanned, it is found sound at
// sector 0, and its bytes are read once (the search skips what it found).
TEST(ScanWholeFiles, AnIdblockFollowedByMoreIsScannedAndReadOnce)
{
    vt::TempDir dir;
    for (const Bytes Parts::*part : {&Parts::legacy, &Parts::fresh, &Parts::loader}) {
        Bytes bytes = parts().*part;
        vt::write_bytes(dir / "exact.img", bytes);
        InputFile exact;
        ASSERT_EQ(exact.open((dir / "exact.img").string()), 0);
        Result<std::vector<Report>> reports = inspect::reports_of(exact, "exact.img");
        ASSERT_TRUE(reports.ok());
        ASSERT_EQ(reports->size(), 1u);
        EXPECT_FALSE(reports->front().offset) << "a whole file is no find";

        const Bytes rest = vt::pattern(1 << 20, 5);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        vt::write_bytes(dir / "more.img", bytes);
        InputFile file;
        ASSERT_EQ(file.open((dir / "more.img").string()), 0);
        ReadMeter reads(std::uint64_t{1} << 40);
        file.set_meter(&reads);
        reports = inspect::reports_of(file, "more.img");
        ASSERT_TRUE(reports.ok());
        ASSERT_EQ(reports->size(), 1u);
        EXPECT_TRUE(reports->front().problems.empty());
        EXPECT_EQ(reports->front().offset, std::optional<std::uint64_t>{0});
        EXPECT_EQ(reports->front().image.size(), (parts().*part).size());
        EXPECT_LE(reads.spent(), bytes.size() + 64 * 1024);
    }
}

// What the inspector reports of a whole input: a broken loader header at
// sector 0 hides nothing behind it, and --sector is always honoured.
struct InputCase {
    const char* name;
    std::vector<Placed> placed;
    std::optional<std::size_t> only;
    std::optional<std::size_t> sector;  // of the one report; nothing: the whole file
    FileType type;
    std::vector<ProblemKind> problems;
};

const InputCase kInputs[] = {
    {"BrokenLoaderHeaderBeforeAnIdblock", {{0, &Parts::noTable}, {64, &Parts::legacy}}, std::nullopt, 64,
     FileType::legacy_idblock, {}},
    {"SectorAskedBehindABrokenLoaderHeader", {{0, &Parts::noTable}, {64, &Parts::legacy}}, 64, 64,
     FileType::legacy_idblock, {}},
    {"BrokenLoaderAloneIsReportedAsItIs", {{0, &Parts::noTable}}, std::nullopt, std::nullopt, FileType::loader,
     {ProblemKind::record_outside, ProblemKind::crc_mismatch}},
    {"SectorAskedInAWholeLoaderImage", {{0, &Parts::loader}}, 3, std::nullopt, FileType::loader, {}},
    {"SectorAskedInABrokenLoaderImage", {{0, &Parts::noTable}}, 3, 3, FileType::unknown, {ProblemKind::unknown_file}},
};

class Inputs : public testing::TestWithParam<InputCase> {};

TEST_P(Inputs, ReportWhatTheInputHolds)
{
    const InputCase& c = GetParam();
    // The disk ends with its last part.
    std::size_t end = 0;
    for (const Placed& p : c.placed) end = std::max(end, p.sector * kSector + (parts().*p.part).size());
    Bytes disk = disk_of(DiskCase{c.name, (end + kSector - 1) / kSector, c.placed, {}, std::nullopt});
    disk.resize(end);
    vt::TempDir dir;
    vt::write_bytes(dir / "disk.img", disk);
    InputFile file;
    ASSERT_EQ(file.open((dir / "disk.img").string()), 0);
    const Result<std::vector<Report>> reports = inspect::reports_of(file, "disk.img", c.only);
    ASSERT_TRUE(reports.ok());
    ASSERT_EQ(reports->size(), 1u);
    const Report& report = reports->front();
    if (c.sector) {
        EXPECT_EQ(report.offset, std::optional<std::uint64_t>{*c.sector * kSector});
    } else {
        EXPECT_FALSE(report.offset);
    }
    EXPECT_EQ(report.type, c.type);
    std::vector<ProblemKind> kinds;
    for (const inspect::Problem& p : report.problems) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, c.problems);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Inputs, testing::ValuesIn(kInputs),
                         [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

// Disks crafted to make the search read without end: every read counts, and
// once they would pass five times the disk and 1 MiB the search stops and
// says where. The marker is the last report and names the sector it stands at.
Bytes boot_claim_at_every_sector(std::size_t bytes, std::uint32_t tableOffset, std::uint32_t dataSize)
{
    Bytes sector(kSector, 0);
    std::copy_n("BOOT", 4, sector.begin());
    sector[4] = 102;
    for (const std::size_t at : {25u, 31u, 37u}) {
        sector[at] = 255;  // records, all at one offset
        for (int i = 0; i < 4; ++i) sector[at + 1 + i] = static_cast<std::uint8_t>(tableOffset >> (8 * i));
        sector[at + 5] = 0;  // the step from one record to the next
    }
    sector[102] = 57;
    for (int i = 0; i < 4; ++i) sector[102 + 49 + i] = static_cast<std::uint8_t>(dataSize >> (8 * i));
    Bytes disk;
    while (disk.size() < bytes) disk.insert(disk.end(), sector.begin(), sector.end());
    return disk;
}

TEST(ScanHostile, ClaimsAtEverySectorStopTheSearch)
{
    vt::TempDir dir;
    vt::write_bytes(dir / "big.bin", vt::pattern(2 << 20, 3));
    ASSERT_TRUE(idblock::build_nidb_from_files({(dir / "big.bin").string()}, (dir / "new").string(), {}).ok());
    const Bytes fresh = vt::read_bytes(dir / "new");
    Bytes heads(8 << 20);
    for (std::size_t at = 0; at < heads.size(); at += kSector) {
        std::copy_n(fresh.begin(), kSector, heads.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The same heads in the payloads of a sound legacy idblock as long as the
    // disk: they are searched too, within the same bound.
    vt::write_bytes(dir / "rest.bin", vt::pattern(heads.size() - (2 << 20) - 4 * kSector, 4));
    ASSERT_TRUE(idblock::build_idb_from_files({(dir / "big.bin").string(), (dir / "rest.bin").string()},
                                     (dir / "legacy").string(), {})
                    .ok());
    Bytes inLegacy = vt::read_bytes(dir / "legacy");
    ASSERT_EQ(inLegacy.size(), heads.size());
    std::copy(heads.begin() + 4 * kSector, heads.end(), inLegacy.begin() + 4 * kSector);
    const struct {
        const char* name;
        Bytes disk;
    } disks[] = {
        {"a new head claiming 2 MiB at every sector", heads},
        {"the same inside a legacy idblock's payloads", inLegacy},
        {"a loader header with 3 x 255 records claiming 1 MiB", boot_claim_at_every_sector(4 << 20, 102, 1 << 20)},
        {"the same with its tables outside the disk", boot_claim_at_every_sector(4 << 20, 0x7fffff00, 1 << 20)},
        {"the same with records that hold", boot_claim_at_every_sector(4 << 20, 102, 400)},
    };
    for (const auto& d : disks) {
        SCOPED_TRACE(d.name);
        vt::write_bytes(dir / "disk.img", d.disk);
        InputFile file;
        ASSERT_EQ(file.open((dir / "disk.img").string()), 0);
        ReadMeter reads(std::uint64_t{1} << 40);
        file.set_meter(&reads);
        const Result<std::vector<Report>> finds = inspect::scan(file, "disk.img");
        ASSERT_TRUE(finds.ok());
        ASSERT_FALSE(finds->empty());
        EXPECT_LE(reads.spent(), 5 * d.disk.size() + (1u << 20));
        const Report& last = finds->back();
        ASSERT_TRUE(inspect::is_stop_marker(last));
        EXPECT_EQ(last.problems[0].start * kSector, *last.offset);
        for (std::size_t i = 0; i + 1 < finds->size(); ++i) EXPECT_FALSE(inspect::is_stop_marker((*finds)[i]));
    }
}

}  // namespace

namespace {

// A sparse card image: its holes are passed over, never read, and what lies
// between them is found as in any other image.
TEST(ScanSparse, HolesAreNotRead)
{
    vt::TempDir dir;
    const std::string path = (dir / "sparse.img").string();
    constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
    constexpr std::uint64_t kSecond = (std::uint64_t{512} << 20) / kSector;  // sector of the second copy
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const Bytes& legacy = parts().legacy;
        const Bytes& fresh = parts().fresh;
        EXPECT_EQ(::pwrite(fd, legacy.data(), legacy.size(), 64 * kSector), static_cast<ssize_t>(legacy.size()));
        EXPECT_EQ(::pwrite(fd, fresh.data(), fresh.size(), static_cast<off_t>(kSecond * kSector)),
                  static_cast<ssize_t>(fresh.size()));
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
        ::close(fd);
    }
    InputFile file;
    ASSERT_EQ(file.open(path), 0);
    if (file.data_from(0) == 0 && file.data_from(kSize / 2) == kSize / 2) {
        GTEST_SKIP() << "the file system here does not tell holes (SEEK_DATA)";
    }
    ReadMeter reads(std::uint64_t{1} << 40);
    file.set_meter(&reads);
    const Result<std::vector<Report>> finds = inspect::scan(file, "sparse.img");
    ASSERT_TRUE(finds.ok());
    ASSERT_EQ(finds->size(), 2u);
    EXPECT_EQ((*finds)[0].offset, std::optional<std::uint64_t>{64 * kSector});
    EXPECT_EQ((*finds)[0].type, FileType::legacy_idblock);
    EXPECT_EQ((*finds)[1].offset, std::optional<std::uint64_t>{kSecond * kSector});
    EXPECT_EQ((*finds)[1].type, FileType::new_idblock);
    EXPECT_TRUE((*finds)[0].problems.empty());
    EXPECT_TRUE((*finds)[1].problems.empty());
    // Two finds of a few KiB and the pieces of the search around them.
    EXPECT_LE(reads.spent(), std::uint64_t{4} << 20);
}

// Small extents of data far apart: each piece of the search ends where its
// data does, so what is read is about what is allocated, not a whole piece
// around every extent. The idblock among them is found as anywhere.
TEST(ScanSparse, PiecesEndWhereTheDataDoes)
{
    vt::TempDir dir;
    const std::string path = (dir / "sparse.img").string();
    constexpr std::uint64_t kSize = std::uint64_t{64} << 20;
    constexpr std::size_t kExtents = 64;
    const Bytes data = vt::pattern(4096, 9);
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (std::size_t i = 0; i < kExtents; ++i) {
            EXPECT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(i * (1u << 20) + 8192)),
                      static_cast<ssize_t>(data.size()));
        }
        const Bytes& legacy = parts().legacy;
        EXPECT_EQ(::pwrite(fd, legacy.data(), legacy.size(), 20480 * kSector), static_cast<ssize_t>(legacy.size()));
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
        ::close(fd);
    }
    InputFile file;
    ASSERT_EQ(file.open(path), 0);
    if (file.data_from(0) == 0 && file.hole_from(0) == kSize) {
        GTEST_SKIP() << "the file system here does not tell holes (SEEK_DATA, SEEK_HOLE)";
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    ReadMeter reads(std::uint64_t{1} << 40);
    file.set_meter(&reads);
    const Result<std::vector<Report>> finds = inspect::scan(file, "sparse.img");
    ASSERT_TRUE(finds.ok());
    ASSERT_EQ(finds->size(), 1u);
    EXPECT_EQ((*finds)[0].offset, std::optional<std::uint64_t>{20480 * kSector});
    EXPECT_TRUE((*finds)[0].problems.empty());
    // The search's pieces and the check of the one find.
    EXPECT_LE(reads.spent(), allocated + allocated / 5) << allocated << " bytes allocated";
}

}  // namespace

namespace {

// Placement against a table: the parts of the table, the partitions and the
// other finds, one problem of each kind at most, the others left alone.
TEST(Placement, EachFindAgainstTheTableThePartitionsAndTheOtherFinds)
{
    vt::TempDir dir;
    vt::write_bytes(dir / "card.img", Bytes(4096 * kSector, 0));
    InputFile file;
    ASSERT_EQ(file.open((dir / "card.img").string()), 0);
    // Finds by first sector and sectors.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> at = {
        {16, 24},    // over the primary entries (2..33)
        {64, 24},    // in the gap: sound
        {2040, 24},  // across partition 1's start, and into the next find
        {2050, 8},   // inside partition 1, inside the find before it
        {3000, 4},   // inside partition 2 only
    };
    std::vector<Report> finds;
    for (const auto& [first, count] : at) {
        Report r;
        r.offset = first * kSector;
        r.type = FileType::legacy_idblock;
        ASSERT_EQ(r.image.load(file.window(first * kSector, count * kSector)), 0);
        finds.push_back(std::move(r));
    }
    inspect::PartitionTable table;
    table.kind = inspect::TableKind::gpt;
    table.regions = {{inspect::TablePart::mbr, 0, 0},
                     {inspect::TablePart::primary_header, 1, 1},
                     {inspect::TablePart::primary_entries, 2, 33}};
    table.partitions = {{2, 2600, 4095, "", ""}, {1, 2048, 2599, "", ""}};  // not in order
    inspect::check_placement(table, finds);

    const auto kinds = [](const Report& r) {
        std::vector<ProblemKind> k;
        for (const inspect::Problem& p : r.problems) k.push_back(p.kind);
        return k;
    };
    EXPECT_EQ(kinds(finds[0]), std::vector<ProblemKind>{ProblemKind::overlaps_table});
    EXPECT_EQ(finds[0].problems[0].image, static_cast<std::uint64_t>(inspect::TablePart::primary_entries));
    EXPECT_EQ(finds[0].problems[0].found, 2u);
    EXPECT_EQ(finds[0].problems[0].expected, 32u);
    EXPECT_TRUE(finds[1].problems.empty());
    EXPECT_EQ(kinds(finds[2]), (std::vector<ProblemKind>{ProblemKind::overlaps_partition, ProblemKind::overlaps_find}));
    EXPECT_EQ(finds[2].problems[0].image, 1u);
    EXPECT_EQ(finds[2].problems[1].found, 2050u);
    EXPECT_EQ(kinds(finds[3]), (std::vector<ProblemKind>{ProblemKind::overlaps_partition, ProblemKind::overlaps_find}));
    EXPECT_EQ(finds[3].problems[1].found, 2040u);
    EXPECT_EQ(kinds(finds[4]), std::vector<ProblemKind>{ProblemKind::overlaps_partition});
    EXPECT_EQ(finds[4].problems[0].image, 2u);
}

// The boundaries of placement, each find alone against the same table
// (entries 2..33, partition 1 from 2048) or beside one other find: ending on
// the sector before a region is sound, ending on its first sector is not.
struct Boundary {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> finds;  // first sector, sectors
    std::vector<std::vector<ProblemKind>> kinds;                  // of each find
};

const Boundary kBoundaries[] = {
    {"RightAfterTheEntries", {{34, 36}}, {{}}},
    {"OnTheEntriesLastSector", {{33, 36}}, {{ProblemKind::overlaps_table}}},
    {"RightBeforePartitionOne", {{2012, 36}}, {{}}},
    {"OnPartitionOnesFirstSector", {{2013, 36}}, {{ProblemKind::overlaps_partition}}},
    {"BackToBack", {{64, 36}, {100, 36}}, {{}, {}}},
    {"SharingOneSector", {{64, 36}, {99, 36}}, {{ProblemKind::overlaps_find}, {ProblemKind::overlaps_find}}},
    {"OneInsideAnother", {{64, 36}, {70, 4}}, {{ProblemKind::overlaps_find}, {ProblemKind::overlaps_find}}},
};

class PlacementBoundaries : public testing::TestWithParam<Boundary> {};

TEST_P(PlacementBoundaries, OneSectorDecides)
{
    const Boundary& b = GetParam();
    vt::TempDir dir;
    vt::write_bytes(dir / "card.img", Bytes(4096 * kSector, 0));
    InputFile file;
    ASSERT_EQ(file.open((dir / "card.img").string()), 0);
    std::vector<Report> finds;
    for (const auto& [first, count] : b.finds) {
        Report r;
        r.offset = first * kSector;
        r.type = FileType::legacy_idblock;
        ASSERT_EQ(r.image.load(file.window(first * kSector, count * kSector)), 0);
        finds.push_back(std::move(r));
    }
    inspect::PartitionTable table;
    table.kind = inspect::TableKind::gpt;
    table.regions = {{inspect::TablePart::mbr, 0, 0},
                     {inspect::TablePart::primary_header, 1, 1},
                     {inspect::TablePart::primary_entries, 2, 33}};
    table.partitions = {{1, 2048, 4095, "", ""}};
    inspect::check_placement(table, finds);
    for (std::size_t i = 0; i < finds.size(); ++i) {
        std::vector<ProblemKind> kinds;
        for (const inspect::Problem& p : finds[i].problems) kinds.push_back(p.kind);
        EXPECT_EQ(kinds, b.kinds[i]) << "find " << i;
        if (!kinds.empty() && kinds.front() == ProblemKind::overlaps_find) {
            // The other find named, with its sectors.
            const auto& other = b.finds[1 - i];
            EXPECT_EQ(finds[i].problems.front().found, other.first);
            EXPECT_EQ(finds[i].problems.front().expected, other.second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Placement, PlacementBoundaries, testing::ValuesIn(kBoundaries),
                         [](const testing::TestParamInfo<Boundary>& info) { return std::string(info.param.name); });

}  // namespace
