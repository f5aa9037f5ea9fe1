// SPDX-License-Identifier: MIT
// The layout map of a file: regions in file order that cover every byte of a
// sound file once, the bytes nothing covers as "unused", and damaged files
// whose sector counts disagree without sizes that wrap around.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idblock/from_files.h"
#include "idblock/layout.h"
#include "inspect/regions.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

using inspect::Region;
using vt::Bytes;

class Regions : public testing::Test {
protected:
    std::vector<Region> regions(const Bytes& bytes)
    {
        vt::write_bytes(dir / "file.bin", bytes);
        inspect::Report report;
        EXPECT_TRUE(inspect::analyse((dir / "file.bin").string(), report).ok());
        return inspect::regions_of(report);
    }

    Bytes legacy_idblock()
    {
        vt::write_bytes(dir / "a.bin", vt::pattern(3000, 1));
        vt::write_bytes(dir / "b.bin", vt::pattern(5000, 2));
        const std::string out = (dir / "idb.bin").string();
        EXPECT_TRUE(idblock::build_idb_from_files({(dir / "a.bin").string(), (dir / "b.bin").string()}, out, {}).ok());
        return vt::read_bytes(out);
    }

    // "kind start+size" of each region, for comparing whole maps.
    static std::vector<std::string> shape(const std::vector<Region>& regions)
    {
        static const char* const kinds[] = {"header", "table", "entry", "trailer", "head",
                                            "image", "sector", "payload", "unused"};
        std::vector<std::string> out;
        for (const Region& r : regions) {
            out.push_back(std::string(kinds[static_cast<int>(r.kind)]) + " " + std::to_string(r.start) + "+" +
                          std::to_string(r.size));
        }
        return out;
    }

    vt::TempDir dir;
};

// Every byte of the file in exactly one region, in order.
void expect_tiles(const std::vector<Region>& regions, std::uint64_t fileSize)
{
    std::uint64_t at = 0;
    for (const Region& r : regions) {
        EXPECT_EQ(r.start, at) << "a region ends at " << at;
        at = r.start + r.size;
    }
    EXPECT_EQ(at, fileSize);
}

TEST_F(Regions, LoaderImageFromHeaderToTrailer)
{
    vt::ImageRecipe recipe = vt::loader_image({vt::entry("FlashData", Bytes(2048, 1)), vt::entry("FlashBoot", Bytes(4096, 2))});
    recipe.entries471 = {vt::entry("ddr", Bytes(2048, 3))};
    const Bytes image = vt::build_image(recipe);
    const std::vector<Region> map = regions(image);
    const std::uint64_t data = 102 + 3 * 57;
    EXPECT_EQ(shape(map), (std::vector<std::string>{
                              "header 0+102", "table 102+57", "table 159+114", "entry " + std::to_string(data) + "+2048",
                              "entry " + std::to_string(data + 2048) + "+2048",
                              "entry " + std::to_string(data + 4096) + "+4096",
                              "trailer " + std::to_string(data + 8192) + "+4"}));
    expect_tiles(map, image.size());
    // Each entry by its kind and index, the tables by theirs.
    EXPECT_EQ(map[1].entryKind, ENTRY471);
    EXPECT_EQ(map[2].entryKind, ENTRYLOADER);
    EXPECT_EQ(map[3].entryKind, ENTRY471);
    EXPECT_EQ(map[4].entryKind, ENTRYLOADER);
    EXPECT_EQ(map[4].index, 0u);
    EXPECT_EQ(map[4].name, "FlashData");
    EXPECT_EQ(map[5].index, 1u);
    EXPECT_EQ(map[5].name, "FlashBoot");
}

TEST_F(Regions, BytesNoRecordPointsAtAreUnused)
{
    vt::ImageRecipe recipe = vt::loader_image({vt::entry("FlashData", Bytes(2048, 1)), vt::entry("FlashBoot", Bytes(2048, 2))});
    // Both records point at the first entry's data: the second's bytes are
    // covered by nothing.
    recipe.entriesLoader[1].dataOffset = 102 + 2 * 57;
    const Bytes image = vt::build_image(recipe);
    EXPECT_EQ(shape(regions(image)), (std::vector<std::string>{"header 0+102", "table 102+114", "entry 216+2048",
                                                               "entry 216+2048", "unused 2264+2048", "trailer 4312+4"}));
}

TEST_F(Regions, LegacyIdblockSectorsAndPayloads)
{
    const Bytes idb = legacy_idblock();
    const std::vector<Region> map = regions(idb);
    EXPECT_EQ(shape(map), (std::vector<std::string>{"sector 0+512", "sector 512+512", "sector 1024+1024",
                                                    "payload 2048+4096", "payload 6144+6144"}));
    expect_tiles(map, idb.size());
}

TEST_F(Regions, LegacyIdblockWithFewerPayloadSectorsThanFlashData)
{
    Bytes idb = legacy_idblock();
    // Sector 0 says 8 FlashData sectors but 4 payload sectors in all: the
    // FlashBoot payload is empty, not 2^32 - 4 sectors.
    vt::ref_rc4(idb.data(), idblock::kSectorSize);
    idb[idblock::kS0PayloadSectorsOffset] = 4;
    idb[idblock::kS0PayloadSectorsOffset + 1] = 0;
    vt::ref_rc4(idb.data(), idblock::kSectorSize);
    const std::vector<Region> map = regions(idb);
    for (const Region& r : map) EXPECT_LE(r.size, idb.size()) << "region at " << r.start;
    const auto boot = std::find_if(map.begin(), map.end(), [](const Region& r) { return r.name == "FlashBoot"; });
    ASSERT_NE(boot, map.end());
    EXPECT_EQ(boot->size, 0u);
}

TEST_F(Regions, RegionsPastTheEndOfACutFile)
{
    Bytes idb = legacy_idblock();
    idb.resize(3000);
    const std::vector<Region> map = regions(idb);
    // The payloads keep the sizes sector 0 gives; no "unused" region is made
    // of the bytes missing past the end.
    EXPECT_EQ(shape(map), (std::vector<std::string>{"sector 0+512", "sector 512+512", "sector 1024+1024",
                                                    "payload 2048+4096", "payload 6144+6144"}));
}

TEST_F(Regions, UnknownFileIsOneUnusedRegion)
{
    const std::vector<Region> map = regions(Bytes(100, 0x5A));
    EXPECT_EQ(shape(map), std::vector<std::string>{"unused 0+100"});
}

}  // namespace
