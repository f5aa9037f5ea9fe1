// SPDX-License-Identifier: MIT
#pragma once

// What differs between two files of the formats, as the format sees them:
// header fields, the CRC-32 state, entries matched by kind and index (added,
// removed, renamed, resized, delay or storage changed, the first offset
// where the unscrambled content differs) and the new-idblock heads field by
// field. Both files are read with bounds-checked positioned reads through
// two fixed buffers: memory stays flat and a hostile file is never trusted.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "inspect/partitions.h"
#include "inspect/report.h"
#include "util/input_file.h"

namespace inspect {

// Sectors of a card, both ends included.
struct SectorSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const SectorSpan&) const = default;
};

// A 32-bit field a front end shows in hex.
struct Hex32 {
    std::uint32_t value = 0;
    bool operator==(const Hex32&) const = default;
};

// A value of a difference that a front end puts in words, in place of the
// text of a or b: a file's kind, a digest's status, a field in hex, a
// card's table kind.
using DiffValue = std::variant<std::monostate, FileType, DigestStatus, Hex32, TableKind>;

struct Difference {
    // The part: "file", "header", "partition 2", ...; "" for an entry (see
    // entry), "sector 64" for an entry of a find at sector 64 of a card.
    std::string where;
    std::string what;   // the field, never empty: "kind", "release time", "size", "content", "image 0 sha-256", ...
    std::string a;      // the value in A ("" when A has none, or valueA holds it)
    std::string b;
    std::optional<std::uint64_t> offset;  // content: the first byte that differs
    std::optional<Entry> entry;           // for entries: which one, named after where
    // A partition's sectors in A and in B, for a front end to put in words
    // as the value of a (then "") or b.
    std::optional<SectorSpan> sectorsA;
    std::optional<SectorSpan> sectorsB;
    DiffValue valueA = {};
    DiffValue valueB = {};
};

// Every difference between a and b, in file order as far as the format
// allows; with ignoreTime the release time and the CRC-32 values it changes
// are left out. kRead (the errno, both paths as subject) when a read fails.
Result<std::vector<Difference>> compare(const Report& a, const Report& b, bool ignoreTime);

// Two cards: their partition tables (kind, and each partition by number:
// its sectors, name and type; an empty name or type is "(none)"), then their
// finds paired by sector, each pair compared as above with "sector N" for
// where (before it, for a part other than the whole file); a find with no
// partner at its sector is a difference of its own ("sector N" kind: a kind
// -> "nothing").
Result<std::vector<Difference>> compare_cards(const PartitionTable& tableA, const std::vector<Report>& a,
                                              const PartitionTable& tableB, const std::vector<Report>& b,
                                              bool ignoreTime);

// The contents of two cards, compared sector for sector in regions:
// each partition, paired by number, compared from its first sector on each
// card (a partition only one table has is compared with the same sectors of
// the other card); each gap, a run of the sectors outside every partition of
// both tables (the tables' own sectors among them), compared with the same
// sectors of the other card; and, on cards of different sizes, the sectors
// past the end of the smaller one, all of them a difference. Everything
// before that end is compared only up to it. An MBR's extended partition is
// no region: its EBRs and free sectors lie in the gaps, its logical
// partitions are regions of their own.
enum class RegionKind : std::uint8_t { partition, gap, beyond };

// The differing ranges a region keeps; the rest are counted.
inline constexpr std::size_t kRangesKept = 8;

struct RegionComparison {
    RegionKind kind = RegionKind::gap;
    std::size_t number = 0;  // a partition's
    bool inA = true;         // a partition: whether A's table has it
    bool inB = true;
    // The sectors compared on each card; nothing on the card a region
    // past the smaller one's end is not on.
    std::optional<SectorSpan> sectorsA = std::nullopt;
    std::optional<SectorSpan> sectorsB = std::nullopt;
    std::uint64_t differing = 0;      // 512-byte sectors that differ
    std::vector<SectorSpan> ranges = {};  // the first kRangesKept runs of them, in A's sectors (B's where A has none)
    std::uint64_t moreRanges = 0;     // the runs after those
    bool operator==(const RegionComparison&) const = default;
};

// Every region of the two cards, in the order of their sectors, those that
// do not differ too. Read in pieces of 1 MiB through two buffers, whatever
// the cards' size; what is a hole in both at the same offsets is equal
// without a read, a hole on one side reads as zeros. kRead (the errno, both
// paths as subject) when a read fails.
Result<std::vector<RegionComparison>> compare_contents(const InputFile& a, const PartitionTable& tableA,
                                                       const std::string& pathA, const InputFile& b,
                                                       const PartitionTable& tableB, const std::string& pathB);

}  // namespace inspect
