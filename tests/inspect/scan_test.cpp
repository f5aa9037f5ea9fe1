// SPDX-License-Identifier: MIT
// Finding idblocks and loader images in a disk image: a table of disk images
// built here, each with the finds expected, every find judged by its own
// bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "idblock/from_files.h"
#include "idblock/new_idb.h"
#include "inspect/scan.h"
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
        EXPECT_TRUE(build_idb_from_files(files, (dir / "legacy").string(), {}).ok());
        EXPECT_TRUE(build_nidb_from_files(files, (dir / "new").string(), {}).ok());
        const vt::RunResult packed = vt::run_tool(
            {"pack", "-c", "-QXF3", "-v", "1.2", "-1", "a.bin", "-3", "b.bin", "-o", "loader"}, dir.path());
        EXPECT_EQ(packed.status, 0) << packed.out;
        legacy = vt::read_bytes(dir / "legacy");
        fresh = vt::read_bytes(dir / "new");
        loader = vt::read_bytes(dir / "loader");
        broken = loader;
        broken[broken.size() - 1] ^= 1;  // its CRC-32 no longer matches
    }

    vt::TempDir dir;
    Bytes legacy;
    Bytes fresh;
    Bytes loader;
    Bytes broken;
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
};

struct Found {
    std::size_t sector;
    FileType type;
    std::vector<ProblemKind> problems;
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
        const std::size_t length = std::min(part.size() - p.cut, disk.size() - at);
        std::copy_n(part.begin(), length, disk.begin() + static_cast<std::ptrdiff_t>(at));
        if (p.cut > 0) disk.resize(at + length);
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
    {"LoaderImageWithABadCrcIsNoFind", 300, {{10, &Parts::broken}}, {}},
    {"CutShortByTheEndOfTheFile", 100, {{90, &Parts::legacy, 1000}},
     {{90, FileType::legacy_idblock, {ProblemKind::length}}}},
    {"NewIdblockCutShort", 100, {{80, &Parts::fresh, 3000}},
     {{80, FileType::new_idblock, {ProblemKind::image_outside}}}},
    {"HeadAtTheLastWholeSector", 100, {{99, &Parts::fresh, 2048 - kSector}},
     {{99, FileType::new_idblock, {ProblemKind::short_head}}}},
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

// An idblock or a loader image with the rest of a disk after it is no longer
// judged by the file's length: the file is scanned, and it is found sound at
// sector 0.
TEST(ScanWholeFiles, AnIdblockFollowedByMoreIsScanned)
{
    vt::TempDir dir;
    for (const Bytes Parts::*part : {&Parts::legacy, &Parts::fresh, &Parts::loader}) {
        Bytes bytes = parts().*part;
        vt::write_bytes(dir / "exact.img", bytes);
        inspect::Report report;
        ASSERT_TRUE(inspect::analyse((dir / "exact.img").string(), report).ok());
        EXPECT_TRUE(inspect::whole_file(report));

        const Bytes rest = vt::pattern(1 << 20, 5);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        vt::write_bytes(dir / "more.img", bytes);
        ASSERT_TRUE(inspect::analyse((dir / "more.img").string(), report).ok());
        EXPECT_FALSE(inspect::whole_file(report));
        InputFile file;
        ASSERT_EQ(file.open((dir / "more.img").string()), 0);
        const Result<std::vector<Report>> finds = inspect::scan(file, "more.img");
        ASSERT_TRUE(finds.ok());
        ASSERT_EQ(finds->size(), 1u);
        EXPECT_TRUE(finds->front().problems.empty());
        EXPECT_EQ(finds->front().image.size(), (parts().*part).size());
    }
}

// A disk crafted to start a claim at every sector, each claiming a 2 MiB
// image the search would hash again and again: it stops once the claims
// checked pass four times the disk's bytes, and says where.
TEST(ScanHostile, ClaimsAtEverySectorStopTheSearch)
{
    vt::TempDir dir;
    vt::write_bytes(dir / "big.bin", vt::pattern(2 << 20, 3));
    ASSERT_TRUE(build_nidb_from_files({(dir / "big.bin").string()}, (dir / "new").string(), {}).ok());
    const Bytes fresh = vt::read_bytes(dir / "new");
    Bytes disk(8 << 20);
    for (std::size_t at = 0; at < disk.size(); at += kSector) {
        std::copy_n(fresh.begin(), kSector, disk.begin() + static_cast<std::ptrdiff_t>(at));
    }
    vt::write_bytes(dir / "disk.img", disk);
    InputFile file;
    ASSERT_EQ(file.open((dir / "disk.img").string()), 0);
    const Result<std::vector<Report>> finds = inspect::scan(file, "disk.img");
    ASSERT_TRUE(finds.ok());
    ASSERT_FALSE(finds->empty());
    // 4 x 8 MiB + 64 MiB of claims, each read twice: 24 of 4 MiB.
    EXPECT_LE(finds->size(), 26u);
    const Report& last = finds->back();
    ASSERT_EQ(last.problems.size(), 1u);
    EXPECT_EQ(last.problems[0].kind, ProblemKind::search_stopped);
    EXPECT_EQ(last.problems[0].start * kSector, *last.offset);
}

}  // namespace
