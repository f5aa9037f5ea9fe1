// SPDX-License-Identifier: MIT
#include <algorithm>

#include "inspect/regions.h"

#include "inspect/format.h"

namespace inspect {

std::vector<Region> regions_of(const Report& report)
{
    std::vector<Region> regions;
    const std::uint64_t fileSize = report.image.size();
    if (const Format* format = format_of(report.type)) format->regions(report, regions);
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.start < b.start; });
    // Bytes no region covers, and what lies past the end of the file.
    std::vector<Region> all;
    std::uint64_t covered = 0;
    for (Region& r : regions) {
        if (r.start > covered && covered < fileSize) {
            all.push_back(region(covered, std::min(r.start, fileSize) - covered, Region::Kind::unused));
        }
        covered = std::max(covered, r.start + r.size);
        all.push_back(std::move(r));
    }
    if (covered < fileSize) all.push_back(region(covered, fileSize - covered, Region::Kind::unused));
    return all;
}

}  // namespace inspect
