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
#include <vector>

#include "inspect/partitions.h"
#include "inspect/report.h"

namespace inspect {

// Sectors of a card, both ends included.
struct SectorSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const SectorSpan&) const = default;
};

struct Difference {
    std::string where;  // "release time", "471 entry 1 (ddr)", ...
    std::string what;   // "", "size", "content", "image 0 sha-256", ...
    std::string a;      // the value in A ("" when A has none)
    std::string b;
    std::optional<std::uint64_t> offset;  // content: the first byte that differs
    std::optional<Entry> entry;           // for entries: which one
    // A partition's sectors in A and in B, for a front end to put in words
    // as the value of a (then "") or b.
    std::optional<SectorSpan> sectorsA;
    std::optional<SectorSpan> sectorsB;
};

// Every difference between a and b, in file order as far as the format
// allows; with ignoreTime the release time and the CRC-32 values it changes
// are left out. kRead (the errno, both paths as subject) when a read fails.
Result<std::vector<Difference>> compare(const Report& a, const Report& b, bool ignoreTime);

// Two cards: their partition tables (kind, and each partition by number:
// its sectors, name and type), then their finds paired by sector, each pair
// compared as above with "sector N" before where; a find with no partner at
// its sector is a difference of its own ("sector N": a kind -> "nothing").
Result<std::vector<Difference>> compare_cards(const PartitionTable& tableA, const std::vector<Report>& a,
                                              const PartitionTable& tableB, const std::vector<Report>& b,
                                              bool ignoreTime);

}  // namespace inspect
