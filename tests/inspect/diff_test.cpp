// SPDX-License-Identifier: MIT
// The comparison of two files called directly: what differs, where, and the
// first differing byte of an entry, for loader images and both idblock
// layouts; and the contents of two cards region by region, against what
// cmp -l finds in the same two files.

#include <gtest/gtest.h>

#include <cstdio>
#include <variant>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "idblock/from_files.h"
#include "idblock/new_idb.h"
#include "inspect/diff.h"
#include "support/cards.h"
#include "support/gpt_image.h"
#include "support/image_builder.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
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
        // Every difference names its part and its field.
        for (const Difference& d : found ? *found : std::vector<Difference>{}) {
            EXPECT_FALSE((d.where.empty() && !d.entry) || d.what.empty()) << d.where << "/" << d.what;
        }
        return found ? *found : std::vector<Difference>{};
    }

    // A value left to the front end, by its kind: "type:loader",
    // "hex:0x00000001", "digest:1"; the text where it has none.
    static std::string value(const inspect::DiffValue& v, const std::string& text)
    {
        static const char* const types[] = {"loader", "legacy", "new", "unknown"};
        if (const auto* type = std::get_if<inspect::FileType>(&v)) return std::string("type:") + types[static_cast<int>(*type)];
        if (const auto* status = std::get_if<inspect::DigestStatus>(&v)) {
            return "digest:" + std::to_string(static_cast<int>(*status));
        }
        if (const auto* hex = std::get_if<inspect::Hex32>(&v)) {
            char text32[16];
            std::snprintf(text32, sizeof(text32), "0x%08x", hex->value);
            return std::string("hex:") + text32;
        }
        return text;
    }

    // "where/what a->b" of each difference, "@offset" for content; an entry
    // as "entry KIND INDEX NAME" after its part.
    static std::vector<std::string> said(const std::vector<Difference>& found)
    {
        std::vector<std::string> out;
        for (const Difference& d : found) {
            std::string where = d.where;
            if (d.entry) {
                where += (where.empty() ? "" : " ") + std::string("entry ") + std::to_string(d.entry->record.kind) + " " +
                         std::to_string(d.entry->record.index) + " " + d.entry->record.name();
            }
            std::string line = where + "/" + d.what + " " + value(d.valueA, d.a) + "->" + value(d.valueB, d.b);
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
        EXPECT_TRUE((newLayout ? idblock::build_nidb_from_files(files, out, {}) : idblock::build_idb_from_files(files, out, {})).ok());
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
         {"crc/stored ", "entry 4 1 FlashBoot/content -> @1000"}},
        {"a delay", [](vt::ImageRecipe& r) { r.entries471[0].delay = 7; },
         {"crc/stored ", "entry 1 0 ddr/delay 250->7"}},
        {"an entry more", [](vt::ImageRecipe& r) { r.entriesLoader.push_back(vt::entry("more", Bytes(2048, 9))); },
         {"file/size ", "header/loader entries 2->3", "crc/stored ", "entry 4 2 more/presence ->added"}},
        {"the release time", [](vt::ImageRecipe& r) { r.second = 1; },
         {"header/release time 2024-05-17 13:45:59->2024-05-17 13:45:01", "crc/stored "}},
        {"the chip code", [](vt::ImageRecipe& r) { r.supportDevice = 0x3588; },
         {"header/chip hex:0x00000080->hex:0x00003588", "crc/stored "}},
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
              std::vector<std::string>{"entry 1 0 ddr/content -> @0"});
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
        EXPECT_EQ(found[i], "entry 4 " + std::to_string(i - 1) + " e" + std::to_string(i - 1) + "/content -> @1000");
    }
}

TEST_F(Diff, FilesOfDifferentKinds)
{
    EXPECT_EQ(said(compared(vt::build_image(image()), idblock(false, 1))),
              std::vector<std::string>{"file/kind type:loader->type:legacy"});
}

// The finds of two cards, paired by sector: each pair's differences named
// after its sector (an entry's too, by its entry), a find without a partner
// a kind against nothing.
TEST_F(Diff, FindsOfTwoCardsPairedBySector)
{
    vt::ImageRecipe changed = image();
    changed.entriesLoader[1].data[1000] ^= 1;
    compared(vt::build_image(image()), vt::build_image(changed));
    std::vector<inspect::Report> a(2);
    std::vector<inspect::Report> b(1);
    ASSERT_TRUE(inspect::analyse((dir / "a.bin").string(), a[0]).ok());
    ASSERT_TRUE(inspect::analyse((dir / "a.bin").string(), a[1]).ok());
    ASSERT_TRUE(inspect::analyse((dir / "b.bin").string(), b[0]).ok());
    a[0].offset = 64 * 512;
    a[1].offset = 300 * 512;
    b[0].offset = 64 * 512;
    const inspect::PartitionTable none;
    Result<std::vector<Difference>> found = inspect::compare_cards(none, a, none, b, false);
    ASSERT_TRUE(found.ok());
    std::vector<std::string> lines = said(*found);
    for (std::string& line : lines) {
        if (line.rfind("sector 64 crc/stored ", 0) == 0) line = "sector 64 crc/stored ";
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"sector 64 crc/stored ", "sector 64 entry 4 1 FlashBoot/content -> @1000",
                                               "sector 300/kind type:loader->nothing"}));
}

// Two cards of 8192 sectors with a GPT of two partitions, 2048..4095 and
// 4096..6143; the table's backup in 8159..8191. Sparse: only the tables and
// what a test writes take space.
class CardContents : public testing::Test {
protected:
    using Region = inspect::RegionComparison;
    using Span = inspect::SectorSpan;
    static constexpr std::uint64_t kSectors = 8192;

    void SetUp() override
    {
        if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
        REQUIRE_CARD_TOOL("cmp", "diffutils");
        for (const char* name : {"a.img", "b.img"}) {
            vt::GptImage card(kSectors);
            card.partitions = {{2048, 4095}, {4096, 6143}};
            vt::write_gpt_image((dir / name).string(), card);
            // Some data in each partition: the rest of them is a hole.
            vt::write_at_sector(dir / name, 2048, vt::pattern(64 * 512, 5));
            vt::write_at_sector(dir / name, 4096, vt::pattern(64 * 512, 6));
        }
    }

    void put(const std::string& name, std::size_t sector, const Bytes& bytes) { vt::write_at_sector(dir / name, sector, bytes); }

    // The regions of a and b compared, their tables read first; each region
    // compared at the same sectors of both checked against cmp -l.
    std::vector<Region> compared(const std::string& a = "a.img", const std::string& b = "b.img", ReadMeter* meter = nullptr)
    {
        InputFile fa;
        InputFile fb;
        EXPECT_EQ(fa.open((dir / a).string()), 0);
        EXPECT_EQ(fb.open((dir / b).string()), 0);
        const Result<inspect::PartitionTable> ta = inspect::read_partition_table(fa, a);
        const Result<inspect::PartitionTable> tb = inspect::read_partition_table(fb, b);
        EXPECT_TRUE(ta.ok() && tb.ok());
        if (!ta || !tb) return {};
        fa.set_meter(meter);
        fb.set_meter(meter);
        const Result<std::vector<Region>> found = inspect::compare_contents(fa, *ta, a, fb, *tb, b);
        EXPECT_TRUE(found.ok());
        if (!found) return {};
        agree_with_cmp(*found, a, b);
        return *found;
    }

    // cmp -l as the oracle: the sectors holding a byte it lists differing,
    // counted and cut into runs in each region that lies at the same
    // sectors of both cards; past the smaller card's end, every sector.
    void agree_with_cmp(const std::vector<Region>& regions, const std::string& a, const std::string& b)
    {
        const vt::RunResult listed = vt::shell_in(dir.path(), "cmp -l " + a + " " + b + " 2>/dev/null");
        ASSERT_LE(listed.status, 1);
        std::set<std::uint64_t> differ;
        std::istringstream lines(listed.out);
        std::uint64_t offset = 0;
        std::string rest;
        while (lines >> offset && std::getline(lines, rest)) differ.insert((offset - 1) / 512);
        std::uint64_t counted = 0;
        bool allAtTheSameSectors = true;
        for (const Region& r : regions) {
            counted += r.differing;
            if (r.kind == inspect::RegionKind::beyond) {
                const Span span = r.sectorsA ? *r.sectorsA : *r.sectorsB;
                EXPECT_EQ(r.differing, span.last - span.first + 1);
                continue;
            }
            if (r.sectorsA != r.sectorsB || !r.inA || !r.inB) {
                allAtTheSameSectors = false;
                continue;
            }
            std::vector<Span> runs;
            std::uint64_t count = 0;
            for (auto s = differ.lower_bound(r.sectorsA->first); s != differ.end() && *s <= r.sectorsA->last; ++s) {
                ++count;
                if (!runs.empty() && runs.back().last + 1 == *s) {
                    runs.back().last = *s;
                } else {
                    runs.push_back(Span{*s, *s});
                }
            }
            SCOPED_TRACE("region at sector " + std::to_string(r.sectorsA->first));
            EXPECT_EQ(r.differing, count);
            const std::size_t kept = std::min(runs.size(), inspect::kRangesKept);
            EXPECT_EQ(r.ranges, std::vector<Span>(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(kept)));
            EXPECT_EQ(r.moreRanges, runs.size() - kept);
        }
        // Every differing sector cmp saw before the smaller card's end lies
        // in exactly one region.
        if (allAtTheSameSectors) {
            const std::uint64_t common = std::min(fs::file_size(dir / a), fs::file_size(dir / b));
            std::uint64_t beforeEnd = 0;
            for (const std::uint64_t s : differ) beforeEnd += s < common / 512 ? 1 : 0;
            std::uint64_t beyond = 0;
            for (const Region& r : regions) beyond += r.kind == inspect::RegionKind::beyond ? r.differing : 0;
            EXPECT_EQ(counted - beyond, beforeEnd);
        }
    }

    // "gap 0..2047: 1 [100]", "partition 1 2048..4095: 3 [2048, 3000..3001] +2", "beyond -..10239: ..."
    static std::vector<std::string> said(const std::vector<Region>& regions)
    {
        std::vector<std::string> out;
        const auto span = [](const std::optional<Span>& s) {
            return s ? std::to_string(s->first) + ".." + std::to_string(s->last) : std::string("-");
        };
        for (const Region& r : regions) {
            std::string line = r.kind == inspect::RegionKind::partition ? "partition " + std::to_string(r.number)
                               : r.kind == inspect::RegionKind::gap     ? std::string("gap")
                                                                        : std::string("beyond");
            if (!r.inA) line += " (B only)";
            if (!r.inB) line += " (A only)";
            line += " " + span(r.sectorsA);
            if (r.sectorsB != r.sectorsA) line += "/" + span(r.sectorsB);
            line += ": " + std::to_string(r.differing) + " [";
            for (std::size_t i = 0; i < r.ranges.size(); ++i) {
                line += (i == 0 ? "" : ", ") + std::to_string(r.ranges[i].first);
                if (r.ranges[i].last != r.ranges[i].first) line += ".." + std::to_string(r.ranges[i].last);
            }
            line += "]";
            if (r.moreRanges > 0) line += " +" + std::to_string(r.moreRanges);
            out.push_back(line);
        }
        return out;
    }

    vt::TempDir dir;
};

TEST_F(CardContents, SectorsThatDifferCountedByRegion)
{
    const std::vector<std::string> same = {"gap 0..2047: 0 []", "partition 1 2048..4095: 0 []",
                                           "partition 2 4096..6143: 0 []", "gap 6144..8191: 0 []"};
    EXPECT_EQ(said(compared("a.img", "a.img")), same);
    EXPECT_EQ(said(compared()), same);

    put("b.img", 100, {1});                    // before the first partition
    put("b.img", 2048, Bytes(512, 0));         // the first sector of partition 1, data changed
    const Bytes data = vt::pattern(64 * 512, 6);
    Bytes middle(data.begin() + 10 * 512, data.begin() + 11 * 512);
    middle[300] ^= 1;
    put("b.img", 3000, Bytes(1024, 7));        // two in a hole of partition 1
    put("b.img", 4095, {9});                   // its last sector
    put("b.img", 4096 + 10, middle);           // one byte inside a sector of partition 2
    put("b.img", kSectors - 1, {0xFF});        // the backup GPT header
    EXPECT_EQ(said(compared()), (std::vector<std::string>{"gap 0..2047: 1 [100]",
                                                          "partition 1 2048..4095: 4 [2048, 3000..3001, 4095]",
                                                          "partition 2 4096..6143: 1 [4106]",
                                                          "gap 6144..8191: 1 [8191]"}));
    // And the other way round: the same sectors.
    EXPECT_EQ(said(compared("b.img", "a.img"))[1], "partition 1 2048..4095: 4 [2048, 3000..3001, 4095]");
}

TEST_F(CardContents, RangesPastTheFirstEightAreCounted)
{
    for (std::size_t i = 0; i < 10; ++i) put("b.img", 5000 + 2 * i, {1});
    put("b.img", 5100, Bytes(3 * 512, 1));
    EXPECT_EQ(said(compared())[2], "partition 2 4096..6143: 13 [5000, 5002, 5004, 5006, 5008, 5010, 5012, 5014] +3");
    // Exactly eight: none more.
    for (std::size_t i = 8; i < 10; ++i) put("b.img", 5000 + 2 * i, {0});
    put("b.img", 5100, Bytes(3 * 512, 0));
    EXPECT_EQ(said(compared())[2], "partition 2 4096..6143: 8 [5000, 5002, 5004, 5006, 5008, 5010, 5012, 5014]");
}

// A hole in both is equal without a read; a hole on one side reads as
// zeros, equal to zeros written, different from data.
TEST_F(CardContents, Holes)
{
    // 16 MiB of holes but for the tables: read only where one card has data.
    for (const char* name : {"a.img", "b.img"}) {
        vt::GptImage card(32768);
        card.partitions = {{2048, 4095}, {4096, 32734}};
        vt::write_gpt_image((dir / name).string(), card);
    }
    ReadMeter meter(~std::uint64_t{0});
    EXPECT_EQ(said(compared("a.img", "b.img", &meter))[2], "partition 2 4096..32734: 0 []");
    EXPECT_LT(meter.spent(), 1024u * 1024) << "holes read";

    put("b.img", 5000, Bytes(8 * 512, 0));
    InputFile a;
    InputFile b;
    ASSERT_EQ(a.open((dir / "a.img").string()), 0);
    ASSERT_EQ(b.open((dir / "b.img").string()), 0);
    if (a.data_from(5000 * 512) == 5000 * 512) GTEST_SKIP() << "the file system here tells no holes";
    ASSERT_EQ(b.data_from(5000 * 512), 5000u * 512) << "the zeros written are data";
    EXPECT_EQ(said(compared())[2], "partition 2 4096..32734: 0 []");
    EXPECT_EQ(said(compared("b.img", "a.img"))[2], "partition 2 4096..32734: 0 []");
    put("b.img", 5003, {0, 0, 0, 4});
    EXPECT_EQ(said(compared())[2], "partition 2 4096..32734: 1 [5003]");
    EXPECT_EQ(said(compared("b.img", "a.img"))[2], "partition 2 4096..32734: 1 [5003]");
}

TEST_F(CardContents, CardsOfDifferentSizes)
{
    fs::resize_file(dir / "b.img", (kSectors + 2048) * 512);
    const std::vector<std::string> regions = {"gap 0..2047: 0 []", "partition 1 2048..4095: 0 []",
                                              "partition 2 4096..6143: 0 []", "gap 6144..8191: 0 []"};
    std::vector<std::string> longer = regions;
    longer.push_back("beyond (B only) -/8192..10239: 2048 [8192..10239]");
    EXPECT_EQ(said(compared()), longer);
    std::vector<std::string> shorter = regions;
    shorter.push_back("beyond (A only) 8192..10239/-: 2048 [8192..10239]");
    EXPECT_EQ(said(compared("b.img", "a.img")), shorter);
    // A partition past the smaller card's end is compared up to it, what
    // lies past it counted once, as the larger card's own.
    vt::GptImage card(kSectors + 2048);
    card.partitions = {{2048, 4095}, {4096, 9000}};
    vt::write_gpt_image((dir / "c.img").string(), card);
    put("c.img", 2048, vt::pattern(64 * 512, 5));
    put("c.img", 4096, vt::pattern(64 * 512, 6));
    const std::vector<std::string> found = said(compared("a.img", "c.img"));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[2], "partition 2 4096..6143/4096..8191: 2048 [6144..8191]");
    EXPECT_EQ(found[3], "beyond (B only) -/8192..10239: 2048 [8192..10239]");
}

// Partitions paired by number, compared from their first sectors; one
// only one table has compared with the same sectors of the other card;
// the gaps outside the partitions of both.
TEST_F(CardContents, TablesThatDiffer)
{
    vt::GptImage card(kSectors);
    card.partitions = {{2048, 3071}, {4096, 6143}, {6144, 7167}};
    vt::write_gpt_image((dir / "b.img").string(), card);
    put("b.img", 2048, vt::pattern(64 * 512, 5));
    put("b.img", 4096, vt::pattern(64 * 512, 6));
    EXPECT_EQ(said(compared()), (std::vector<std::string>{"gap 0..2047: 2 [1..2]",
                                                          "partition 1 2048..4095/2048..3071: 1024 [3072..4095]",
                                                          "partition 2 4096..6143: 0 []",
                                                          "partition 3 (B only) 6144..7167: 0 []",
                                                          "gap 7168..8191: 2 [8159, 8191]"}));
    EXPECT_EQ(said(compared("b.img", "a.img"))[3], "partition 3 (A only) 6144..7167: 0 []");
}

// An MBR's extended partition is no region: its EBRs lie in the gaps, its
// logical partitions are regions of their own.
TEST_F(CardContents, MbrCardsAndTheirExtendedPartition)
{
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    const char* table = "label: dos\nlabel-id: 0x0badcafe\nstart=2048, size=1024, type=83\nstart=4096, size=3072, type=5\n"
                        "start=5120, size=512, type=83\n";
    vt::make_sparse_card(dir.path(), "a.img", table, {}, kSectors);
    vt::make_sparse_card(dir.path(), "b.img", table, {}, kSectors);
    put("b.img", 4096, {1});  // the EBR's first byte
    put("b.img", 5200, {1});
    EXPECT_EQ(said(compared()), (std::vector<std::string>{"gap 0..2047: 0 []", "partition 1 2048..3071: 0 []",
                                                          "gap 3072..5119: 1 [4096]", "partition 5 5120..5631: 1 [5200]",
                                                          "gap 5632..8191: 0 []"}));
}

}  // namespace
