// SPDX-License-Identifier: MIT
// vorlink-inspect diff: the differences inspect/diff.h finds between two
// files, one line each or as a JSON document; exit 0 when there are none.

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/inspect/inspect.h"
#include "cli/inspect/view.h"
#include "inspect/diff.h"
#include "inspect/scan.h"

namespace inspect_cli {

namespace {

constexpr const char* kDiffHelp =
    "Usage: vorlink-inspect diff [--json] [--ignore-time] [--sector N[:M]] A B\n"
    "Compare two loader images, or two idblocks, as the format sees them: the\n"
    "header fields, the CRC-32, each entry matched by kind and index (added,\n"
    "removed, renamed, resized, delay, storage, and the first offset where the\n"
    "unscrambled content differs) and the new-idblock heads. One line per\n"
    "difference, \"A-VALUE -> B-VALUE\".\n"
    "\n"
    "  --json          one JSON document instead of text\n"
    "  --ignore-time   leave out the release time (and the CRC-32 values it\n"
    "                  changes): the question of a reproducibility check\n"
    "  --sector N      in a disk image or device, what starts at sector N;\n"
    "                  without it, one that holds a single find is compared by it\n"
    "  --sector N:M    sector N of A with sector M of B (two cards whose\n"
    "                  copies stand at different sectors)\n"
    "  -h, --help      show this help\n"
    "\n"
    "Exit status: 0 nothing differs, 1 something does, 2 usage or I/O error.\n";

// A partition's sectors as the value of a difference: "2048..4095" for its
// sectors, "sectors 2048..4095" for a partition the other card lacks.
std::string sectors_value(const Difference& d, const std::optional<SectorSpan>& span, const std::string& value)
{
    if (!span) return value;
    return d.what.empty() ? sectors_text(span->first, span->last) : range_text(span->first, span->last);
}

std::string line_of(Difference d)
{
    d.a = sectors_value(d, d.sectorsA, d.a);
    d.b = sectors_value(d, d.sectorsB, d.b);
    std::string line = d.where;
    if (!d.what.empty()) line += " " + d.what;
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
    Json j{{"where", d.where}, {"what", d.what}, {"text", line_of(d)}};
    if (d.entry) j["entry"] = {{"kind", loader::kind_label(d.entry->record.kind)}, {"index", d.entry->record.index}};
    if (d.offset) {
        j["offset"] = *d.offset;
    } else {
        const std::string a = sectors_value(d, d.sectorsA, d.a);
        const std::string b = sectors_value(d, d.sectorsB, d.b);
        j["a"] = a.empty() ? Json(nullptr) : Json(a);
        j["b"] = b.empty() ? Json(nullptr) : Json(b);
    }
    for (const auto& [key, span] : {std::pair{"a_sectors", &d.sectorsA}, std::pair{"b_sectors", &d.sectorsB}}) {
        if (*span) j[key] = {{"first", (*span)->first}, {"last", (*span)->last}};
    }
    return j;
}

// The differences found, printed: the exit status.
int print_differences(const Result<std::vector<Difference>>& compared, const std::string& pathA,
                      const std::string& pathB, bool json)
{
    if (!compared) return io_error(compared.failure().subject, compared.failure().err);
    const std::vector<Difference>& found = *compared;
    if (json) {
        Json list = Json::array();
        for (const Difference& d : found) list.push_back(json_of(d));
        Json document;
        put_path(document, "a", pathA);
        put_path(document, "b", pathB);
        document["same"] = found.empty();
        document["differences"] = list;
        print_json(document);
    } else {
        for (const Difference& d : found) std::cout << line_of(d) << "\n";
    }
    return found.empty() ? kExitOk : kExitCheckFailed;
}

// A whole card searched: the finds of an input that is no single image or
// idblock, none of them the marker of a search that stopped.
bool searched(const std::vector<Report>& reports)
{
    return !reports.empty() && std::all_of(reports.begin(), reports.end(), [](const Report& r) {
        return r.offset.has_value() && !is_stop_marker(r);
    });
}

// A and B read once: two cards compared whole, their tables and their finds
// paired by sector, when both are cards that hold more than one find or a
// partition table; else the one find or file of each compared (--sector
// chooses in a card of several). The exit status.
int diff_whole(const std::string& pathA, const std::string& pathB, bool ignoreTime, bool json)
{
    PartitionTable tableA;
    PartitionTable tableB;
    Result<std::vector<Report>> a = reports_of(pathA, std::nullopt, &tableA);
    if (!a) return io_error(a.failure().subject, a.failure().err);
    Result<std::vector<Report>> b = reports_of(pathB, std::nullopt, &tableB);
    if (!b) return io_error(b.failure().subject, b.failure().err);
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
    std::optional<std::uint64_t> sector;
    std::optional<std::uint64_t> sectorB;  // --sector N:M: M, for B
    static const option longOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"ignore-time", no_argument, nullptr, 't'},
        {"sector", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const Parsed parsed = parse_options(argc, argv, "diff", "h", longOptions, [&](int c, const char* arg) {
        if (c == 'j') json = true;
        if (c == 't') ignoreTime = true;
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
    if (!sector) return diff_whole(parsed.operands[0], parsed.operands[1], ignoreTime, json);
    Report a;
    Report b;
    if (const std::optional<int> done = one_report("diff", parsed.operands[0], sector, a)) return *done;
    if (const std::optional<int> done = one_report("diff", parsed.operands[1], sectorB ? sectorB : sector, b)) {
        return *done;
    }
    return print_differences(compare(a, b, ignoreTime), parsed.operands[0], parsed.operands[1], json);
}

}  // namespace inspect_cli
