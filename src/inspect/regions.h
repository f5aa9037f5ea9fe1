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
    // What it is.
    enum class Kind : std::uint8_t { header, table, entry, trailer, head, image, sector, payload, unused };
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    Kind kind = Kind::unused;
    std::optional<ENUM_QXBOOTENTRY> entryKind;  // tables and entries
    std::optional<unsigned> index;              // entries, head images, sectors
    std::optional<std::string> name;            // entries and payloads
};

// Every region of the file, with "unused" ones for the bytes no region
// covers; a region may reach past the end of a damaged file.
std::vector<Region> regions_of(const Report& report);

}  // namespace inspect
