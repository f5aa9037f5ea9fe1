// SPDX-License-Identifier: MIT
#pragma once

// The layout map of a file: every region the format places in it, in file
// order, and the bytes no region covers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/report.h"

namespace inspect {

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
    // What it is in words: "471 entry 2 (ddr)", "image 0", "FlashData"; a
    // front end adds the sectors of a region of whole sectors.
    std::string label;
};

// Every region of the file, with "unused" ones for the bytes no region
// covers; a region may reach past the end of a damaged file.
std::vector<Region> regions_of(const Report& report);

}  // namespace inspect
