#pragma once

// The two views of what vorlink-inspect finds: lines of text for a reader,
// and a JSON document for a script (its schema is doc/vorlink-inspect.schema.json).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/inspect_report.h"

namespace inspect {

using Json = nlohmann::ordered_json;

// One stretch of a file in the layout map, in file order.
struct Region {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    // What it is: "header", "table", "entry", "trailer", "head", "image",
    // "sector", "payload" or "unused".
    const char* kind = "unused";
    std::optional<ENUM_QXBOOTENTRY> entryKind;  // tables and entries
    std::optional<unsigned> index;              // entries, head images, sectors
    std::optional<std::string> name;            // entries and payloads
    std::string label;                          // the text: "471 entry 2 (ddr)"
};

// Every region of the file, with "unused" ones for the bytes no region
// covers; a region may reach past the end of a damaged file.
std::vector<Region> regions_of(const Report& report);

// ---- text ----
// The list of one file: its kind, then what it holds, its map when asked,
// and its problems.
void print_report(const Report& report, bool map);
// "FILE: ok", or the problems joined by "; ".
std::string verify_line(const std::string& path, const Report& report);

// ---- JSON ----
// Everything list shows of one file, with the map when asked.
Json report_json(const Report& report, bool map);
// The item verify gives for one file.
Json verify_json(const std::string& path, const Report& report);
// The item of a file that could not be read: its path, the reason, ok false.
Json unreadable_json(const std::string& path, const std::string& reason);
// The document on standard output, two spaces an indent, invalid UTF-8
// replaced.
void print_json(const Json& document);

}  // namespace inspect
