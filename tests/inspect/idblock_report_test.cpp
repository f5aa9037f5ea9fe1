// SPDX-License-Identifier: MIT
// The inspector's analysis of idblocks, both layouts, sound and damaged: each
// damage gives its problem with the values it concerns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idblock/from_files.h"
#include "idblock/layout.h"
#include "idblock/new_idb.h"
#include "inspect/payloads.h"
#include "inspect/report.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

using inspect::Problem;
using inspect::ProblemKind;
using vt::Bytes;

class IdblockReport : public testing::Test {
protected:
    // An idblock built by the tool's own builders from two files of 3000 and
    // 5000 bytes: legacy (FlashData, FlashBoot) or new (two images).
    Bytes built(bool newLayout)
    {
        vt::write_bytes(dir / "a.bin", vt::pattern(3000, 1));
        vt::write_bytes(dir / "b.bin", vt::pattern(5000, 2));
        const std::vector<std::string> files = {(dir / "a.bin").string(), (dir / "b.bin").string()};
        const std::string out = (dir / "idb.bin").string();
        const Status done = newLayout ? idblock::build_nidb_from_files(files, out, {}) : idblock::build_idb_from_files(files, out, {});
        EXPECT_TRUE(done.ok());
        return vt::read_bytes(out);
    }

    // Analysis itself is expected to succeed on damaged files too: damage shows up as problems in
    // the report, not as a failed status.
    inspect::Report analysed(const Bytes& bytes)
    {
        vt::write_bytes(dir / "file.bin", bytes);
        inspect::Report report;
        EXPECT_TRUE(inspect::analyse((dir / "file.bin").string(), report).ok());
        return report;
    }

    static std::vector<ProblemKind> kinds(const inspect::Report& report)
    {
        std::vector<ProblemKind> out;
        for (const Problem& p : report.problems) out.push_back(p.kind);
        return out;
    }

    vt::TempDir dir;
};

// Sector 0 of a legacy idblock is stored scrambled: changed plain, scrambled again.
void change_sector0(Bytes& idb, std::size_t offset, std::uint16_t value)
{
    vt::ref_rc4(idb.data(), idblock::kSectorSize);
    idb[offset] = static_cast<std::uint8_t>(value & 0xFF);
    idb[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    vt::ref_rc4(idb.data(), idblock::kSectorSize);
}

TEST_F(IdblockReport, SoundIdblocksOfBothLayouts)
{
    const inspect::Report legacy = analysed(built(false));
    EXPECT_EQ(legacy.type, inspect::FileType::legacy_idblock);
    EXPECT_TRUE(legacy.problems.empty());
    ASSERT_TRUE(legacy.legacy);
    // Payloads fill up to a multiple of four sectors: 3000 bytes need 6 sectors and take 8, 5000
    // bytes need 10 and take 12. The payload count covers both, hence 20.
    EXPECT_EQ(legacy.legacy->dataSectors, 8);
    EXPECT_EQ(legacy.legacy->payloadSectors, 8 + 12);

    const inspect::Report fresh = analysed(built(true));
    EXPECT_EQ(fresh.type, inspect::FileType::new_idblock);
    EXPECT_TRUE(fresh.problems.empty());
    ASSERT_EQ(fresh.heads.size(), 1u);
    ASSERT_EQ(fresh.heads[0].images.size(), 2u);
    for (const inspect::HeadImage& image : fresh.heads[0].images) EXPECT_EQ(image.status, inspect::DigestStatus::ok);
}

TEST_F(IdblockReport, DamagedLegacyIdblocks)
{
    const Bytes sound = built(false);
    const struct {
        const char* name;
        void (*damage)(Bytes&);
        std::vector<ProblemKind> kinds;
        Problem values;  // found, expected, start, count of the first problem
    } cases[] = {
        {"cut inside its header sectors", [](Bytes& b) { b.resize(1500); }, {ProblemKind::short_legacy},
         Problem{.found = 1500}},
        {"a byte more than sector 0 describes", [](Bytes& b) { b.push_back(0); }, {ProblemKind::length},
         Problem{.found = (4 + 20) * 512 + 1, .expected = (4 + 20) * 512}},
        {"cut inside FlashBoot", [](Bytes& b) { b.resize(b.size() - 512); }, {ProblemKind::length},
         Problem{.found = (4 + 19) * 512, .expected = (4 + 20) * 512}},
        {"sector 1 changed", [](Bytes& b) { b[idblock::kSectorSize + 1] ^= 1; }, {ProblemKind::not_sector1}, Problem{}},
        {"payloads not at sector 4",
         [](Bytes& b) { change_sector0(b, idblock::kS0StartSectorsOffset + 2, 8); }, {ProblemKind::start_sectors},
         Problem{.start = 4, .count = 8}},
        {"fewer payload sectors than FlashData's",
         [](Bytes& b) {
             change_sector0(b, idblock::kS0PayloadSectorsOffset, 4);
             b.resize((4 + 4) * 512);
         },
         {ProblemKind::payload_sectors}, Problem{.found = 4, .expected = 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = sound;
        c.damage(bytes);
        const inspect::Report report = analysed(bytes);
        EXPECT_EQ(report.type, inspect::FileType::legacy_idblock);
        ASSERT_EQ(kinds(report), c.kinds);
        const Problem& p = report.problems[0];
        EXPECT_EQ(p.found, c.values.found);
        EXPECT_EQ(p.expected, c.values.expected);
        EXPECT_EQ(p.start, c.values.start);
        EXPECT_EQ(p.count, c.values.count);
    }
}

TEST_F(IdblockReport, DamagedNewIdblocks)
{
    const Bytes sound = built(true);
    // Image 1 starts at sector 4 + 8 and takes 12 sectors.
    const std::size_t image1 = (4 + 8) * 512;
    const struct {
        const char* name;
        void (*damage)(Bytes&);
        std::vector<ProblemKind> kinds;
        std::uint64_t image;  // of the image problem
    } cases[] = {
        {"cut inside its head", [](Bytes& b) { b.resize(1000); }, {ProblemKind::short_head}, 0},
        {"a byte of image 1 changed", [](Bytes& b) { b[(4 + 8) * 512 + 7] ^= 0x40; },
         {ProblemKind::idblock_image_digest}, 1},
        {"cut inside image 1", [](Bytes& b) { b.resize((4 + 8) * 512 + 100); }, {ProblemKind::image_outside}, 1},
        {"a byte of the head changed", [](Bytes& b) { b[idblock::kHeadBoot0Offset] ^= 1; }, {ProblemKind::head_digest}, 0},
        {"five images claimed",
         [](Bytes& b) { b[idblock::kHeadImageCountOffset] = 5; },
         {ProblemKind::head_digest, ProblemKind::too_many_images}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = sound;
        c.damage(bytes);
        const inspect::Report report = analysed(bytes);
        EXPECT_EQ(report.type, inspect::FileType::new_idblock);
        ASSERT_EQ(kinds(report), c.kinds);
        for (const Problem& p : report.problems) {
            if (p.kind == ProblemKind::short_head) {
                EXPECT_EQ(p.found, 1000u);
            }
            if (p.kind == ProblemKind::too_many_images) {
                EXPECT_EQ(p.found, 5u);
            }
            if (p.kind == ProblemKind::idblock_image_digest || p.kind == ProblemKind::image_outside) {
                EXPECT_EQ(p.image, c.image);
            }
            if (p.kind == ProblemKind::image_outside) {
                EXPECT_EQ(p.start, image1 / 512);
                EXPECT_EQ(p.count, 12u);
            }
        }
    }
}

// A new idblock's head alone is a head file as a file of its own (as one is
// packed into a loader image): its images absent, no problem. As a find at
// the end of a card it is a new idblock whose images the card lacks, each
// named with its sectors in the card.
TEST_F(IdblockReport, AHeadAloneAsAFileAndAsAFindAtTheCardsEnd)
{
    const Bytes sound = built(true);  // images at sectors 4 (8 sectors) and 12 (12)
    const inspect::Report file = analysed(Bytes(sound.begin(), sound.begin() + idblock::kHeadSize));
    EXPECT_TRUE(file.problems.empty());
    ASSERT_EQ(file.heads.size(), 1u);
    for (const inspect::HeadImage& image : file.heads[0].images) EXPECT_EQ(image.status, inspect::DigestStatus::absent);

    InputFile input;
    ASSERT_EQ(input.open((dir / "file.bin").string()), 0);
    const Result<inspect::Extent> extent = inspect::extent_of(input.window(0, input.size()), "card");
    ASSERT_TRUE(extent.ok());
    EXPECT_EQ(extent->length, std::optional<std::uint64_t>{sound.size()});
    inspect::Report found;
    const inspect::Place place{100 * 512, 100 * 512 + idblock::kHeadSize};
    ASSERT_TRUE(inspect::analyse_find(input.window(0, input.size()), "card", place, *extent, found).ok());
    EXPECT_EQ(found.offset, std::optional<std::uint64_t>{100 * 512});
    ASSERT_EQ(kinds(found), (std::vector<ProblemKind>{ProblemKind::image_past_end, ProblemKind::image_past_end}));
    const std::pair<std::uint64_t, std::uint64_t> sectors[] = {{104, 8}, {112, 12}};
    for (std::uint64_t k = 0; k < 2; ++k) {
        const Problem& p = found.problems[k];
        EXPECT_EQ(p.image, k);
        EXPECT_EQ(p.start, sectors[k].first);
        EXPECT_EQ(p.count, sectors[k].second);
        EXPECT_EQ(p.expected, 103u) << "the card's last sector";
        EXPECT_EQ(found.heads[0].images[k].status, inspect::DigestStatus::absent);
    }
}

}  // namespace

namespace {

// The payloads extract and recipe take out of an idblock: where they lie,
// unscrambled; one that lies outside the file is left out with every one
// after it, and payload sectors fewer than FlashData's leave FlashBoot empty.
TEST_F(IdblockReport, PayloadsOfEachLayout)
{
    const Bytes legacy = built(false);  // FlashData 8 sectors, FlashBoot 12
    const Bytes fresh = built(true);    // images at sectors 4 (8 sectors) and 12 (12)
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> payloads;  // offset, length
    } cases[] = {
        {"legacy", legacy, {{4 * 512, 8 * 512}, {12 * 512, 12 * 512}}},
        {"new", fresh, {{4 * 512, 8 * 512}, {12 * 512, 12 * 512}}},
        {"new, its second image outside the file", Bytes(fresh.begin(), fresh.end() - 512), {{4 * 512, 8 * 512}}},
        {"legacy, fewer payload sectors than FlashData's",
         [&] {
             Bytes b = legacy;
             change_sector0(b, idblock::kS0PayloadSectorsOffset, 4);
             return b;
         }(),
         {{4 * 512, 8 * 512}, {12 * 512, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const inspect::Report report = analysed(c.bytes);
        const std::vector<inspect::Payload> payloads = inspect::payloads_of(report);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> where;
        for (const inspect::Payload& p : payloads) where.emplace_back(p.offset, p.length);
        EXPECT_EQ(where, c.payloads);
        if (payloads.empty() || payloads[0].length == 0) continue;
        // The first payload is the first file given, then zeros to its unit.
        Bytes first;
        ASSERT_TRUE(inspect::copy_payload(report, payloads[0], [&](const std::uint8_t* data, std::size_t n) {
            first.insert(first.end(), data, data + n);
            return true;
        }));
        Bytes expected = vt::pattern(3000, 1);
        expected.resize(8 * 512, 0);
        EXPECT_EQ(first, expected);
    }
    EXPECT_TRUE(inspect::payloads_of(analysed(vt::pattern(3000, 5))).empty()) << "no idblock, no payloads";
}

}  // namespace
