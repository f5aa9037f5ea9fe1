// SPDX-License-Identifier: MIT
#pragma once

// The two views of what vorlink-inspect finds: lines of text for a reader,
// and a JSON document for a script (its schema is doc/vorlink-inspect.schema.json).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/card_words.h"
#include "cli/format_words.h"
#include "inspect/partitions.h"
#include "inspect/recipe.h"
#include "inspect/regions.h"
#include "inspect/report.h"

namespace inspect_cli {

using namespace ::inspect;
using card_words::table_kind_label;
using card_words::table_part_label;
using card_words::counted_sectors_text;
using card_words::range_text;
using card_words::sectors_text;
using card_words::digest_label;
using card_words::entry_label;
using card_words::hex32;
using card_words::type_key;
using card_words::type_label;

using Json = nlohmann::ordered_json;

// ---- text ----
// What a sound report's "ok" rests on: "CRC-32 matches", "SHA-256 digests
// match", "header sectors and sizes; payloads not checksummed in this
// layout".
std::string checked_text(const Report& report);
// The partition table of a card, in the card's sectors: the table's parts,
// the partitions, the finds and the free sectors between them, in order.
// With map, each row also gets a bar to the card's scale.
void print_table(const std::string& path, const PartitionTable& table, const std::vector<Report>& finds,
                 bool map = false);
// What is wrong with a table, in words: "no primary GPT header at sector 1".
std::string table_problem_text(const TableProblem& problem);
// The words of a note on a sound table; path is the card's, for the command
// that mends what the note tells.
std::string table_note_text(const TableNote& note, const std::string& path);
// What verify says of a damaged table, a line for each problem: "card.img:
// GPT partition table: no primary GPT header at sector 1".
std::vector<std::string> table_lines(const std::string& path, const PartitionTable& table);
// The sectors the search of a card left out, after its last partition:
// "sectors 4096..8191 after the last partition not searched; --all searches
// them"; nothing where the whole card was searched.
std::optional<std::string> unsearched_text(const PartitionTable& table);
// A problem in words, as list, verify and recipe show it.
std::string problem_text(const Problem& problem);
// Why a sound image cannot be rebuilt, in words.
std::string obstacle_text(const Unrebuildable& obstacle);
// The JSON value of a problem's kind: its name in the library ("crc_mismatch",
// "partitions_overlap"), stable whatever its words.
const char* problem_key(ProblemKind kind);
const char* table_problem_key(TableProblemKind kind);
// Every problem of the report by its kind, in the order of its words.
std::vector<std::string> problem_keys(const Report& report);

// Every problem of the report in words.
std::vector<std::string> problem_texts(const Report& report);

// The words of a region of the map: its label, and for a region of whole
// sectors (an image, a payload, a legacy header sector) its sectors in the
// file, both ends included: "image 0 (sectors 4..11)", "sectors 2..3".
std::string region_text(const Region& region);
// Its kind as the JSON names it: "header", "table", "entry", ...
const char* region_key(Region::Kind kind);

// How lines name what a report is of: the file's path, and for a find in a
// larger input "PATH sector N (offset O)".
std::string report_subject(const Report& report);

// The list of one file: its kind, then what it holds, its map when asked,
// and its problems.
void print_report(const Report& report, bool map);
// "FILE: ok", or the problems joined by "; "; for a find,
// "FILE sector N (offset O): TYPE, ok".
std::string verify_line(const std::string& path, const Report& report);

// ---- JSON ----
// Everything list shows of one file, with the map when asked.
Json report_json(const Report& report, bool map);
// The item verify gives for one file.
Json verify_json(const std::string& path, const Report& report);
// A card's partition table: its kind, sectors, parts and partitions, in the
// card's own sectors.
Json card_json(const std::string& path, const PartitionTable& table);
// The item of a file that could not be read: its path, the reason, ok false.
Json unreadable_json(const std::string& path, const std::string& reason);
// Prints the JSON value on standard output, two spaces an indent, invalid
// UTF-8 replaced.
void print_json(const Json& value);

// The JSON value list and verify print, {"files": [...], "ok": ..., "cards":
// [...]}, written on standard output as it is made: "files" opens with the
// first call, each file's object goes out as it is added, and finish closes
// the array and adds "ok" and, where there are any, the cards. Only one
// file's object is held at a time; the cards follow "ok", which is known
// only at the end, so they wait as the text they print as (a card's object
// is small, and there is one per card among the operands). The bytes are
// those print_json gives of the whole value.
class JsonFiles {
public:
    void add_file(const Json& item);
    void add_card(const Json& card);
    void finish(bool ok);

private:
    void begin();

    bool m_begun = false;
    bool m_anyFile = false;
    std::vector<std::string> m_cards;
};

// A path under key, and when its bytes are not UTF-8 (JSON text then shows
// U+FFFD in their place) the bytes in hex under key + "_hex".
void put_path(Json& j, const std::string& key, const std::string& path);

}  // namespace inspect_cli
