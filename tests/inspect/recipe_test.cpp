// SPDX-License-Identifier: MIT
// The recipe of an image called directly: the command line it finds for an
// image vorlink packed, and for each thing vorlink pack never writes, the
// obstacle that names it (the words are the front end's).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inspect/recipe.h"
#include "loader/packer.h"
#include "support/image_builder.h"
#include "support/tool.h"

namespace {

using inspect::Obstacle;
using vt::Bytes;

// Checks the plan for rebuilding an image with vorlink pack. Each test makes image bytes, with the
// packer itself or field by field from base(), and passes them through planned(), which writes,
// analyses and plans them. A plan ends in one of three ways here: a command line with files,
// obstacles naming what the packer never writes, or problems when the image itself is broken. The
// tests hold these apart, so an image with an obstacle shows no problem and the reverse.
class Recipe : public testing::Test {
protected:
    // Every call overwrites img.bin and fills the same report member again, so a test that plans
    // many images also relies on analyse keeping nothing from the image before. A failed analysis
    // fails the test but does not stop it.
    inspect::Recipe planned(const Bytes& bytes)
    {
        vt::write_bytes(dir / "img.bin", bytes);
        EXPECT_TRUE(inspect::analyse((dir / "img.bin").string(), report).ok());
        return inspect::plan_recipe(report, "img.bin");
    }

    // Order and duplicates are kept, so comparing with a one-element list also proves that nothing
    // else was reported.
    static std::vector<Obstacle> kinds(const inspect::Recipe& recipe)
    {
        std::vector<Obstacle> out;
        for (const inspect::Unrebuildable& o : recipe.obstacles) out.push_back(o.kind);
        return out;
    }

    // An image as vorlink pack writes it, built field by field.
    static vt::ImageRecipe base()
    {
        // Both tables get two entries so that a case can change index 1 alone, and the 471 delays
        // are both 250, so changing one of them is enough to make them differ.
        vt::ImageRecipe r = vt::loader_image({vt::entry("FlashData", Bytes(2048, 1)), vt::entry("FlashBoot", Bytes(4096, 2))});
        r.entries471 = {vt::entry("ddr", Bytes(2048, 3), 250), vt::entry("usb", Bytes(2048, 4), 250)};
        return r;
    }

    inspect::Report report;
    vt::TempDir dir;
};

TEST_F(Recipe, ImagePackedByTheToolGivesItsCommandLine)
{
    vt::write_bytes(dir / "ddr.bin", vt::pattern(3000, 1));
    vt::write_bytes(dir / "FlashBoot.bin", vt::pattern(5000, 2));
    loader::PackRequest request;
    request.chip = "-QXF3";
    request.version = "2.10";
    request.output = (dir / "packed.img").string();
    request.entries471 = {loader::PackEntry::file((dir / "ddr.bin").string())};
    request.entriesLoader = {loader::PackEntry::file((dir / "FlashBoot.bin").string())};
    request.rc4 = loader::Rc4Flag{false, true};
    request.sleep471 = 250;
    ASSERT_TRUE(loader::pack_loader(request).ok());

    const inspect::Recipe recipe = planned(vt::read_bytes(request.output));
    EXPECT_TRUE(recipe.problems.empty());
    EXPECT_TRUE(recipe.obstacles.empty());
    const std::vector<std::string>& a = recipe.packArgs;
    const auto has = [&a](const std::string& option, const std::string& value) {
        // An option counts only when its value comes right after it. Writing i + 1 < size() also
        // keeps an empty list from wrapping around, as size() - 1 would.
        for (std::size_t i = 0; i + 1 < a.size(); ++i) {
            if (a[i] == option && a[i + 1] == value) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("-c", "-QXF3"));
    EXPECT_TRUE(has("-v", "2.10"));
    EXPECT_TRUE(has("-r", "2"));
    EXPECT_TRUE(has("-d", "250"));
    // Must stop here when empty, since back() on an empty vector is undefined. The script is
    // expected as the last file.
    ASSERT_FALSE(recipe.files.empty());
    EXPECT_EQ(recipe.files.back().relative, inspect::kRecipeScript);
}

TEST_F(Recipe, WhatVorlinkPackNeverWritesIsNamed)
{
    // With the unchanged base free of obstacles, each one found below can come only from the
    // change its case makes.
    ASSERT_EQ(kinds(planned(vt::build_image(base()))), std::vector<Obstacle>{}) << "the base must be rebuildable";
    const struct {
        const char* name;
        void (*change)(vt::ImageRecipe&);
        Obstacle kind;
        // The value the obstacle carries, such as 0x10102 for the version, or the table's kind for
        // differing delays.
        std::uint64_t found;
    } cases[] = {
        {"chip code no -c value gives", [](vt::ImageRecipe& r) { r.supportDevice = 0; }, Obstacle::chip_code, 0},
        {"version above 16 bits", [](vt::ImageRecipe& r) { r.version = 0x10102; }, Obstacle::version_bits, 0x10102},
        {"header size", [](vt::ImageRecipe& r) { r.headerSize = 100; }, Obstacle::header_size, 100},
        {"rc4 flag byte 2", [](vt::ImageRecipe& r) { r.rc4DisableFlag = 2; }, Obstacle::rc4_flag_byte, 0},
        {"sign flag 7", [](vt::ImageRecipe& r) { r.signFlag = 7; }, Obstacle::sign_flag, 7},
        {"signed without a tag", [](vt::ImageRecipe& r) { r.signFlag = 'S'; }, Obstacle::signed_without_tag, 0},
        {"month 13", [](vt::ImageRecipe& r) { r.month = 13; }, Obstacle::release_time, 0},
        {"471 delays differ", [](vt::ImageRecipe& r) { r.entries471[1].delay = 7; }, Obstacle::delays_differ,
         ENTRY471},
        {"loader delay", [](vt::ImageRecipe& r) { r.entriesLoader[0].delay = 5; }, Obstacle::loader_delay, 0},
        {"name with a dot", [](vt::ImageRecipe& r) { r.entriesLoader[0].name = "a.b"; }, Obstacle::name_dot_slash, 0},
        {"name with a backslash", [](vt::ImageRecipe& r) { r.entries471[0].name = "a\\b"; },
         Obstacle::name_backslash, 0},
        {"size not whole units", [](vt::ImageRecipe& r) { r.entriesLoader[1].data.resize(1000); },
         Obstacle::data_units, 0},
        {"no 471 entry", [](vt::ImageRecipe& r) { r.entries471.clear(); }, Obstacle::too_few_entries, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh base for each case, so changes never add up from one to the next.
        vt::ImageRecipe recipe = base();
        c.change(recipe);
        const inspect::Recipe plan = planned(vt::build_image(recipe));
        EXPECT_TRUE(plan.problems.empty());
        ASSERT_EQ(kinds(plan), std::vector<Obstacle>{c.kind});
        EXPECT_EQ(plan.obstacles[0].found, c.found);
        // One obstacle is enough to withhold everything: no files and no script, not a partial
        // recipe.
        EXPECT_TRUE(plan.files.empty());
        EXPECT_TRUE(plan.script.empty());
    }
}

TEST_F(Recipe, EntriesNamedInTheirObstacle)
{
    vt::ImageRecipe recipe = base();
    // The second entry is changed, not the first, so an index merely left at 0 would not pass.
    recipe.entriesLoader[1].delay = 9;
    const inspect::Recipe plan = planned(vt::build_image(recipe));
    ASSERT_EQ(kinds(plan), std::vector<Obstacle>{Obstacle::loader_delay});
    ASSERT_TRUE(plan.obstacles[0].entry.has_value());
    EXPECT_EQ(plan.obstacles[0].entry->record.kind, ENTRYLOADER);
    EXPECT_EQ(plan.obstacles[0].entry->record.index, 1);
}

TEST_F(Recipe, BrokenOrForeignFilesAreNotPlanned)
{
    vt::ImageRecipe broken = base();
    // A wrong checksum is a problem of the image, not an obstacle, and it leaves the obstacle list
    // empty.
    broken.validCrc = false;
    const inspect::Recipe plan = planned(vt::build_image(broken));
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_EQ(plan.problems[0].kind, inspect::ProblemKind::crc_mismatch);
    EXPECT_TRUE(plan.obstacles.empty());

    // Bytes of no known format are still analysed without an error; it is the plan that turns them
    // down.
    EXPECT_EQ(kinds(planned(Bytes(100, 0x5A))), std::vector<Obstacle>{Obstacle::not_loader});
}

}  // namespace
