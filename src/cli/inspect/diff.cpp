// SPDX-License-Identifier: MIT
// vorlink-inspect diff: the differences inspect/diff.h finds between two
// files, one line each or as a JSON document, and between two cards their
// contents region by region after them; exit 0 when there are none.

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/card_words.h"
#include "cli/inspect/inspect.h"
#include "cli/inspect/view.h"
#include "cli/results.h"
#include "inspect/diff.h"
#include "inspect/scan.h"

namespace inspect_cli {

using cli_results::results;

namespace {

constexpr const char* kDiffHelp =
    "Usage: vorlink-inspect diff [--json] [--ignore-time] [--boot-only] [--sector N[:M]] A B\n"
    "Compare two loader images, or two idblocks, as the format sees them: the\n"
    "header fields, the CRC-32, each entry matched by kind and index (added,\n"
    "removed, renamed, resized, delay, storage, and the first offset where the\n"
    "unscrambled content differs) and the new-idblock heads. One line per\n"
    "difference, \"PART FIELD: A-VALUE -> B-VALUE\".\n"
    "Two cards: their partition tables and their finds paired by sector, then\n"
    "their contents, each partition (paired by number) and each gap between\n"
    "them compared sector for sector: how many 512-byte sectors differ, and the\n"
    "first ranges of them.\n"
    "\n"
    "  --json          one JSON document instead of text\n"
    "  --boot-only     two cards: their tables and finds alone, not their contents\n"
    "  --ignore-time   leave out the release time (and the CRC-32 values it\n"
    "                  changes): the question of a reproducibility check\n"
    "  --sector N      in a disk image or device, what starts at sector N;\n"
    "                  without it, one that holds a single find is compared by it\n"
    "  --sector N:M    sector N of A with sector M of B (two cards whose\n"
    "                  copies stand at different sectors)\n"
    "  -h, --help      show this help\n"
    "\n"
    "Exit status: 0 nothing differs, 1 something does, 2 usage or I/O error.\n";

// A partition's sectors as the value of a difference: "2048..4095"; "nothing"
// where the card lacks it.
std::string sectors_value(const std::optional<SectorSpan>& span, const std::string& value)
{
    if (!span) return value;
    return range_text(span->first, span->last);
}

// A value the library leaves to the words: a file's kind, a digest's status,
// a field in hex, a table's kind ("none" for a card without one); text where
// it has none.
std::string value_text(const DiffValue& value, const std::string& text)
{
    if (const auto* type = std::get_if<FileType>(&value)) return type_label(*type);
    if (const auto* status = std::get_if<DigestStatus>(&value)) return digest_label(*status);
    if (const auto* hex = std::get_if<Hex32>(&value)) return hex32(hex->value);
    if (const auto* table = std::get_if<TableKind>(&value)) return *table == TableKind::none ? "none" : table_kind_label(*table);
    return text;
}

// The part a difference is of: an entry named after the part it lies in
// ("loader entry 1 (FlashBoot)", "sector 64 loader entry 1 (FlashBoot)").
std::string where_of(const Difference& d)
{
    if (!d.entry) return d.where;
    return d.where.empty() ? entry_label(*d.entry) : d.where + " " + entry_label(*d.entry);
}

std::string line_of(Difference d)
{
    d.a = sectors_value(d.sectorsA, value_text(d.valueA, d.a));
    d.b = sectors_value(d.sectorsB, value_text(d.valueB, d.b));
    std::string line = where_of(d) + " " + d.what;
    if (d.offset) {
        char at[64];
        std::snprintf(at, sizeof(at), " differs at offset %llu (0x%llx)", static_cast<unsigned long long>(*d.offset),
                      static_cast<unsigned long long>(*d.offset));
        return line + at;
    }
    if (d.a.empty()) return line + ": " + d.b;
    if (d.b.empty()) return line + ": " + d.a;
    return line + ": " + d.a + " -> " + d.b;
}

Json json_of(const Difference& d)
{
    Json j{{"where", where_of(d)}, {"what", d.what}, {"text", line_of(d)}};
    if (d.entry) j["entry"] = {{"kind", loader::kind_label(d.entry->record.kind)}, {"index", d.entry->record.index}};
    if (d.offset) {
        j["offset"] = *d.offset;
    } else {
        const std::string a = sectors_value(d.sectorsA, value_text(d.valueA, d.a));
        const std::string b = sectors_value(d.sectorsB, value_text(d.valueB, d.b));
        j["a"] = a.empty() ? Json(nullptr) : Json(a);
        j["b"] = b.empty() ? Json(nullptr) : Json(b);
    }
    for (const auto& [key, span] : {std::pair{"a_sectors", &d.sectorsA}, std::pair{"b_sectors", &d.sectorsB}}) {
        if (*span) j[key] = {{"first", (*span)->first}, {"last", (*span)->last}};
    }
    return j;
}

// What a partition holds on each card, as list shows it: "(vfat 'BOOT')",
// "(vfat 'BOOT' -> ext4)"; nothing where neither holds a signature.
std::string contents_of(const RegionComparison& r, const PartitionTable& tableA, const PartitionTable& tableB)
{
    const auto of = [&r](const PartitionTable& table, bool in) -> std::optional<std::string> {
        if (!in) return std::nullopt;
        for (const Partition& p : table.partitions) {
            if (p.number == r.number && !p.extended && p.contents) return card_words::contents_text(*p.contents);
        }
        return std::nullopt;
    };
    const std::optional<std::string> a = of(tableA, r.inA);
    const std::optional<std::string> b = of(tableB, r.inB);
    if (!a && !b) return {};
    if (!a || !b) return " (" + (a ? *a : *b) + ")";
    return " (" + (*a == *b ? *a : *a + " -> " + *b) + ")";
}

// A region of two cards compared, as one line: "partition 1 (vfat 'BOOT'):
// 3 sectors differ: 32900, 33012..33013"; ": same" where nothing differs.
std::string region_line(const RegionComparison& r, const PartitionTable& tableA, const PartitionTable& tableB)
{
    std::string line;
    const SectorSpan span = r.sectorsA ? *r.sectorsA : r.sectorsB.value_or(SectorSpan{});
    switch (r.kind) {
    case RegionKind::partition:
        line = "partition " + std::to_string(r.number) +
               (r.inA && r.inB ? "" : r.inA ? ", only in A's table" : ", only in B's table") +
               contents_of(r, tableA, tableB);
        break;
    case RegionKind::gap:
        line = sectors_text(span.first, span.last) + ", outside the partitions";
        break;
    case RegionKind::beyond:
        line = sectors_text(span.first, span.last) + (r.inA ? ", past the end of B" : ", past the end of A");
        break;
    }
    if (r.differing == 0) return line + ": same";
    line += ": " + std::to_string(r.differing) + (r.differing == 1 ? " sector differs" : " sectors differ");
    if (r.kind == RegionKind::beyond) return line;
    for (std::size_t i = 0; i < r.ranges.size(); ++i) {
        line += (i == 0 ? ": " : ", ") + range_text(r.ranges[i].first, r.ranges[i].last);
    }
    if (r.moreRanges > 0) {
        line += " and " + std::to_string(r.moreRanges) + (r.moreRanges == 1 ? " more range" : " more ranges");
    }
    return line;
}

Json json_of(const RegionComparison& r, const PartitionTable& tableA, const PartitionTable& tableB)
{
    const auto span = [](const std::optional<SectorSpan>& s) {
        return s ? Json{{"first", s->first}, {"last", s->last}} : Json(nullptr);
    };
    Json ranges = Json::array();
    for (const SectorSpan& range : r.ranges) ranges.push_back(span(range));
    const char* region = r.kind == RegionKind::partition ? "partition" : r.kind == RegionKind::gap ? "gap" : "beyond";
    return Json{{"region", region},
                {"number", r.kind == RegionKind::partition ? Json(r.number) : Json(nullptr)},
                {"only", r.inA && r.inB ? Json(nullptr) : Json(r.inA ? "a" : "b")},
                {"a_sectors", span(r.sectorsA)},
                {"b_sectors", span(r.sectorsB)},
                {"differing_sectors", r.differing},
                {"ranges", ranges},
                {"more_ranges", r.moreRanges},
                {"text", region_line(r, tableA, tableB)}};
}

// The contents of two cards compared, for the front end to print after
// their tables and finds.
struct CardContents {
    const std::vector<RegionComparison>& regions;
    const PartitionTable& tableA;
    const PartitionTable& tableB;
};

// The differences found, printed, and where two cards were compared the
// regions of their contents after them: the exit status.
int print_differences(const Result<std::vector<Difference>>& compared, const std::string& pathA,
                      const std::string& pathB, bool json, const CardContents* contents = nullptr)
{
    if (!compared) return io_error(compared.failure().subject, compared.failure().err);
    const std::vector<Difference>& found = *compared;
    bool same = found.empty();
    if (contents != nullptr) {
        for (const RegionComparison& r : contents->regions) same = same && r.differing == 0;
    }
    if (json) {
        Json list = Json::array();
        for (const Difference& d : found) list.push_back(json_of(d));
        Json document;
        put_path(document, "a", pathA);
        put_path(document, "b", pathB);
        document["same"] = same;
        document["differences"] = list;
        if (contents != nullptr) {
            Json regions = Json::array();
            for (const RegionComparison& r : contents->regions) {
                regions.push_back(json_of(r, contents->tableA, contents->tableB));
            }
            document["contents"] = regions;
        }
        print_json(document);
    } else {
        for (const Difference& d : found) results() << line_of(d) << "\n";
        if (contents != nullptr) {
            for (const RegionComparison& r : contents->regions) {
                if (r.differing > 0) results() << region_line(r, contents->tableA, contents->tableB) << "\n";
            }
        }
    }
    return same ? kExitOk : kExitFailed;
}

// A whole card searched: the finds of an input that is no single image or
// idblock, none of them the marker of a search that stopped.
bool searched(const std::vector<Report>& reports)
{
    return !reports.empty() && std::all_of(reports.begin(), reports.end(), [](const Report& r) {
        return r.offset.has_value() && !is_stop_marker(r);
    });
}

// An input read as a card, its table read and searched, whatever it was
// found to hold: anything but one loader image or idblock taken whole.
bool card(const std::vector<Report>& reports)
{
    return !(reports.size() == 1 && !reports.front().offset && reports.front().type != FileType::unknown);
}

// A and B read once. Two cards compared whole: their tables, their finds
// paired by sector and (but with bootOnly) their contents. With bootOnly,
// two cards are compared so only where both hold more than one find or a
// partition table; else the one find or file of each is compared (--sector
// chooses in a card of several). The exit status.
int diff_whole(const std::string& pathA, const std::string& pathB, bool ignoreTime, bool json, bool bootOnly)
{
    Result<InputFile> fileA = open_operand(pathA);
    if (!fileA) return io_error(fileA.failure().subject, fileA.failure().err);
    Result<InputFile> fileB = open_operand(pathB);
    if (!fileB) return io_error(fileB.failure().subject, fileB.failure().err);
    PartitionTable tableA;
    PartitionTable tableB;
    Result<std::vector<Report>> a = ::inspect::reports_of(*fileA, pathA, std::nullopt, &tableA);
    if (!a) return io_error(a.failure().subject, a.failure().err);
    Result<std::vector<Report>> b = ::inspect::reports_of(*fileB, pathB, std::nullopt, &tableB);
    if (!b) return io_error(b.failure().subject, b.failure().err);
    if (!bootOnly && card(*a) && card(*b)) {
        for (auto [file, path, table] : {std::tuple{&*fileA, &pathA, &tableA}, std::tuple{&*fileB, &pathB, &tableB}}) {
            if (!table->read) continue;
            if (const Status probed = probe_card(*file, *path, *table); !probed) {
                return io_error(probed.failure().subject, probed.failure().err);
            }
        }
        const Result<std::vector<Difference>> found = compare_cards(tableA, *a, tableB, *b, ignoreTime);
        if (!found) return io_error(found.failure().subject, found.failure().err);
        const Result<std::vector<RegionComparison>> regions =
            compare_contents(*fileA, tableA, pathA, *fileB, tableB, pathB);
        if (!regions) return io_error(regions.failure().subject, regions.failure().err);
        const CardContents contents{*regions, tableA, tableB};
        return print_differences(found, pathA, pathB, json, &contents);
    }
    const bool tables = tableA.kind != TableKind::none || tableB.kind != TableKind::none;
    if (searched(*a) && searched(*b) && (tables || a->size() > 1 || b->size() > 1)) {
        return print_differences(compare_cards(tableA, *a, tableB, *b, ignoreTime), pathA, pathB, json);
    }
    Report one;
    Report other;
    if (const std::optional<int> done = the_one("diff", pathA, *a, one)) return *done;
    if (const std::optional<int> done = the_one("diff", pathB, *b, other)) return *done;
    return print_differences(compare(one, other, ignoreTime), pathA, pathB, json);
}

}  // namespace

int diff_command(int argc, char** argv)
{
    bool json = false;
    bool ignoreTime = false;
    bool bootOnly = false;
    std::optional<std::uint64_t> sector;
    std::optional<std::uint64_t> sectorB;  // --sector N:M: M, for B
    static const option longOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"ignore-time", no_argument, nullptr, 't'},
        {"boot-only", no_argument, nullptr, 'b'},
        {"sector", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const Parsed parsed = parse_options(argc, argv, "diff", "h", longOptions, [&](int c, const char* arg) {
        if (c == 'j') json = true;
        if (c == 't') ignoreTime = true;
        if (c == 'b') bootOnly = true;
        if (c != 's') return true;
        const std::string value = arg != nullptr ? arg : "";
        const std::size_t colon = value.find(':');
        if (colon == std::string::npos) {
            sectorB.reset();
            return take_sector("diff", arg, sector);
        }
        sector = sector_of(value.substr(0, colon));
        sectorB = sector_of(value.substr(colon + 1));
        if (!sector || !sectorB) {
            usage_error("diff", "--sector must be a sector number, or two as N:M, not '" + value + "'");
            return false;
        }
        return true;
    });
    if (const std::optional<int> done = settled(parsed, kDiffHelp)) return *done;
    if (parsed.operands.size() != 2) {
        return usage_error("diff", parsed.operands.size() < 2 ? "two files are needed" : "too many arguments");
    }
    if (!sector) return diff_whole(parsed.operands[0], parsed.operands[1], ignoreTime, json, bootOnly);
    Report a;
    Report b;
    if (const std::optional<int> done = one_report("diff", parsed.operands[0], sector, a)) return *done;
    if (const std::optional<int> done = one_report("diff", parsed.operands[1], sectorB ? sectorB : sector, b)) {
        return *done;
    }
    return print_differences(compare(a, b, ignoreTime), parsed.operands[0], parsed.operands[1], json);
}

}  // namespace inspect_cli
