// SPDX-License-Identifier: MIT
// The comparison of two files called directly: what differs, where, and the
// first differing byte of an entry, for loader images and both idblock
// layouts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idblock/from_files.h"
#include "idblock/new_idb.h"
#include "inspect/diff.h"
#include "support/image_builder.h"
#include "support/tool.h"

namespace {

using inspect::Difference;
using vt::Bytes;

class Diff : public testing::Test {
protected:
    std::vector<Difference> compared(const Bytes& a, const Bytes& b, bool ignoreTime = false)
    {
        vt::write_bytes(dir / "a.bin", a);
        vt::write_bytes(dir / "b.bin", b);
        EXPECT_TRUE(inspect::analyse((dir / "a.bin").string(), ra).ok());
        EXPECT_TRUE(inspect::analyse((dir / "b.bin").string(), rb).ok());
        Result<std::vector<Difference>> found = inspect::compare(ra, rb, ignoreTime);
        EXPECT_TRUE(found.ok());
        return found ? *found : std::vector<Difference>{};
    }

    // "where/what a->b" of each difference, "@offset" for content.
    static std::vector<std::string> said(const std::vector<Difference>& found)
    {
        std::vector<std::string> out;
        for (const Difference& d : found) {
            std::string line = d.where + "/" + d.what + " " + d.a + "->" + d.b;
            if (d.offset) line += " @" + std::to_string(*d.offset);
            out.push_back(line);
        }
        return out;
    }

    static vt::ImageRecipe image()
    {
        vt::ImageRecipe r = vt::loader_image({vt::entry("FlashData", Bytes(2048, 1)), vt::entry("FlashBoot", Bytes(4096, 2))});
        r.entries471 = {vt::entry("ddr", Bytes(2048, 3), 250)};
        return r;
    }

    Bytes idblock(bool newLayout, std::uint8_t seed)
    {
        vt::write_bytes(dir / "p.bin", vt::pattern(3000, seed));
        vt::write_bytes(dir / "q.bin", vt::pattern(5000, 2));
        const std::vector<std::string> files = {(dir / "p.bin").string(), (dir / "q.bin").string()};
        const std::string out = (dir / "idb.bin").string();
        EXPECT_TRUE((newLayout ? build_nidb_from_files(files, out, {}) : build_idb_from_files(files, out, {})).ok());
        return vt::read_bytes(out);
    }

    inspect::Report ra;
    inspect::Report rb;
    vt::TempDir dir;
};

TEST_F(Diff, LoaderImages)
{
    const Bytes same = vt::build_image(image());
    EXPECT_TRUE(compared(same, same).empty());

    const struct {
        const char* name;
        void (*change)(vt::ImageRecipe&);
        std::vector<std::string> said;
    } cases[] = {
        {"one byte of an entry", [](vt::ImageRecipe& r) { r.entriesLoader[1].data[1000] ^= 1; },
         {"crc/stored ", "loader entry 1 (FlashBoot)/content -> @1000"}},
        {"a delay", [](vt::ImageRecipe& r) { r.entries471[0].delay = 7; },
         {"crc/stored ", "471 entry 0 (ddr)/delay 250->7"}},
        {"an entry more", [](vt::ImageRecipe& r) { r.entriesLoader.push_back(vt::entry("more", Bytes(2048, 9))); },
         {"file/size ", "header/loader entries 2->3", "crc/stored ", "loader entry 2 (more)/presence ->added"}},
        {"the release time", [](vt::ImageRecipe& r) { r.second = 1; },
         {"header/release time 2024-05-17 13:45:59->2024-05-17 13:45:01", "crc/stored "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt::ImageRecipe changed = image();
        c.change(changed);
        std::vector<std::string> found = said(compared(same, vt::build_image(changed)));
        // The stored CRC values and sizes themselves are not compared here.
        for (std::string& line : found) {
            if (line.rfind("crc/stored ", 0) == 0) line = "crc/stored ";
            if (line.rfind("file/size ", 0) == 0) line = "file/size ";
        }
        EXPECT_EQ(found, c.said);
    }
}

TEST_F(Diff, IgnoringTheTimeLeavesOnlyWhatElseDiffers)
{
    vt::ImageRecipe later = image();
    later.year = 2030;
    EXPECT_TRUE(compared(vt::build_image(image()), vt::build_image(later), true).empty());
    later.entries471[0].data[0] ^= 0x80;
    EXPECT_EQ(said(compared(vt::build_image(image()), vt::build_image(later), true)),
              std::vector<std::string>{"471 entry 0 (ddr)/content -> @0"});
}

TEST_F(Diff, IdblocksOfBothLayouts)
{
    for (const bool newLayout : {false, true}) {
        SCOPED_TRACE(newLayout ? "new" : "legacy");
        const Bytes a = idblock(newLayout, 1);
        EXPECT_TRUE(compared(a, a).empty());
        Bytes b = a;
        b[b.size() - 1] ^= 1;  // the last byte: in the second payload or image
        const std::vector<std::string> found = said(compared(a, b));
        const std::string where = newLayout ? "image 1" : "FlashBoot";
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.back(), where + "/content -> @" + std::to_string(12 * 512 - 1));
    }
}

// Entries that share one stored region are compared once for all of them,
// and each still reports what differs in it.
TEST_F(Diff, EntriesSharingARegion)
{
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    for (int i = 0; i < 200; ++i) entries.emplace_back("e" + std::to_string(i), 65536);
    const vt::ImageRecipe recipe = vt::sharing_data(65536, entries);
    const Bytes a = vt::build_image(recipe);
    EXPECT_TRUE(compared(a, a).empty());

    vt::ImageRecipe changed = recipe;
    changed.entriesLoader[0].data[1000] ^= 1;
    std::vector<std::string> found = said(compared(a, vt::build_image(changed)));
    ASSERT_EQ(found.size(), 201u);  // the stored CRC and every entry
    for (std::size_t i = 1; i < found.size(); ++i) {
        EXPECT_EQ(found[i], "loader entry " + std::to_string(i - 1) + " (e" + std::to_string(i - 1) +
                                ")/content -> @1000");
    }
}

TEST_F(Diff, FilesOfDifferentKinds)
{
    EXPECT_EQ(said(compared(vt::build_image(image()), idblock(false, 1))),
              std::vector<std::string>{"file/kind loader image->legacy idblock"});
}

}  // namespace
