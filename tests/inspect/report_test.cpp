// SPDX-License-Identifier: MIT
// The inspector's analysis called directly: what it finds in a file, as kinds
// and values (the words are the front end's, and its tests check them).

#include <gtest/gtest.h>

#include "inspect/report.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

using inspect::ProblemKind;
using vt::Bytes;

// Every test here turns bytes into a file in a temporary directory, has the analysis judge that
// file, and compares the kinds of problem it reports, as a whole list and in order. Comparing the
// whole list also catches extra problems: damage meant to cause one kind must not bring a second
// one along. The values and the entry carried by a problem are read only once the list has
// matched, so indexing into the problems stays within bounds. The images start from one sound
// recipe of two loader entries, which a test damages before or after building.
class Analyse : public testing::Test {
protected:
    // The report of a file holding bytes.
    inspect::Report analysed(const Bytes& bytes)
    {
        const auto path = dir / "file.bin";
        vt::write_bytes(path, bytes);
        inspect::Report report;
        // EXPECT is needed here because ASSERT returns without a value, which a function returning
        // a report cannot do. After a failure the test goes on with whatever the report holds.
        EXPECT_TRUE(inspect::analyse(path.string(), report).ok());
        return report;
    }

    static std::vector<ProblemKind> kinds(const inspect::Report& report)
    {
        std::vector<ProblemKind> out;
        for (const inspect::Problem& p : report.problems) out.push_back(p.kind);
        return out;
    }

    static vt::ImageRecipe two_entries()
    {
        return vt::loader_image({vt::entry("FlashData", Bytes(6144, 0x11)), vt::entry("FlashBoot", Bytes(4096, 0x22))});
    }

    vt::TempDir dir;
};

TEST_F(Analyse, SoundImageHasNoProblems)
{
    const inspect::Report report = analysed(vt::build_image(two_entries()));
    EXPECT_EQ(report.type, inspect::FileType::loader);
    EXPECT_TRUE(report.crcOk);
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(report.image.entries().size(), 2u);
}

TEST_F(Analyse, CrcMismatchCarriesBothValues)
{
    vt::ImageRecipe recipe = two_entries();
    recipe.validCrc = false;
    const Bytes bytes = vt::build_image(recipe);
    const inspect::Report report = analysed(bytes);
    ASSERT_EQ(kinds(report), std::vector<ProblemKind>{ProblemKind::crc_mismatch});
    // The trailer in the last four bytes is what the file claims, so it is the expected value. The
    // value found is the CRC-32 over everything before the trailer, which leaves the trailer
    // itself out.
    EXPECT_EQ(report.problems[0].expected, vt::le32(bytes, bytes.size() - 4));
    EXPECT_EQ(report.problems[0].found, vt::ref_crc32(bytes.data(), bytes.size() - 4));
}

TEST_F(Analyse, StructuralProblemsNameTheEntry)
{
    struct Case {
        const char* name;
        void (*damage)(vt::ImageRecipe&);
        ProblemKind kind;
    };
    // 0x100000 is 1 MiB, far past an image with 10240 bytes of entry data. Moving the table makes
    // its first record unreadable, hence index 0, while moving one entry's data blames just that
    // entry, index 1. The damage goes into the recipe, so the trailer still matches and no CRC
    // problem joins the list.
    const Case cases[] = {
        {"RecordOutside", [](vt::ImageRecipe& r) { r.offsetLoader = 0x100000; }, ProblemKind::record_outside},
        {"DataOutside", [](vt::ImageRecipe& r) { r.entriesLoader[1].dataOffset = 0x100000; },
         ProblemKind::data_outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::ImageRecipe recipe = two_entries();
        c.damage(recipe);
        const inspect::Report report = analysed(vt::build_image(recipe));
        ASSERT_EQ(kinds(report), std::vector<ProblemKind>{c.kind});
        const inspect::Problem& p = report.problems[0];
        ASSERT_TRUE(p.entry.has_value());
        EXPECT_EQ(p.entry->kind, ENTRYLOADER);
        // The record that lies outside cannot give a name.
        EXPECT_EQ(p.entry->index, c.kind == ProblemKind::record_outside ? 0 : 1);
        // Neither case gives a name, not even the one whose record lies inside the file.
        EXPECT_FALSE(p.entry->name.has_value());
    }
}

TEST_F(Analyse, TooShortAndUnknownFiles)
{
    Bytes image = vt::build_image(two_entries());
    // Fifty bytes keep the tag but end inside the 102-byte header, so the file is still judged as
    // an image. The length found is reported as the value.
    image.resize(50);
    inspect::Report report = analysed(image);
    // Its last four bytes are taken for the trailer all the same.
    ASSERT_EQ(kinds(report), (std::vector<ProblemKind>{ProblemKind::short_image, ProblemKind::crc_mismatch}));
    EXPECT_EQ(report.problems[0].found, 50u);

    report = analysed(Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(report.type, inspect::FileType::unknown);
    EXPECT_EQ(kinds(report), std::vector<ProblemKind>{ProblemKind::unknown_file});
}

TEST_F(Analyse, NewIdbImageWithoutHeads)
{
    // Tagged as packed with -n, but with no 471 entry and a first loader
    // entry that is no head.
    vt::ImageRecipe recipe = two_entries();
    recipe.tag = {'L', 'D', 'R', ' '};
    const inspect::Report report = analysed(vt::build_image(recipe));
    ASSERT_EQ(kinds(report), (std::vector<ProblemKind>{ProblemKind::no_usb_head_entry, ProblemKind::head_entry_size}));
    const inspect::Problem& p = report.problems[1];
    ASSERT_TRUE(p.entry.has_value());
    EXPECT_EQ(p.entry->kind, ENTRYLOADER);
    EXPECT_EQ(p.entry->index, 0);
    EXPECT_EQ(p.entry->name, "FlashData");
    EXPECT_EQ(p.found, 6144u);
}

TEST_F(Analyse, NewerMergeVersion)
{
    vt::ImageRecipe recipe = two_entries();
    recipe.tag = {'L', 'D', 'R', ' '};
    recipe.mergeVersion = 0x02000000;
    const inspect::Report report = analysed(vt::build_image(recipe));
    // Tag and entries are those of the test for missing heads, yet neither head problem is listed:
    // with a merge version above 0x01000000 the newer version is the one thing reported.
    ASSERT_EQ(kinds(report), std::vector<ProblemKind>{ProblemKind::newer_merge});
    EXPECT_EQ(report.problems[0].found, 0x02000000u);
    EXPECT_EQ(report.problems[0].expected, 0x01000000u);
}

}  // namespace
