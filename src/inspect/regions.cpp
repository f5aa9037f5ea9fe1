// SPDX-License-Identifier: MIT
#include <algorithm>

#include "inspect/regions.h"

namespace inspect {

namespace {

Region region(std::uint64_t start, std::uint64_t size, const char* kind, std::string label)
{
    Region r;
    r.start = start;
    r.size = size;
    r.kind = kind;
    r.label = std::move(label);
    return r;
}

void loader_regions(const Report& report, std::vector<Region>& regions)
{
    const loader::Header& h = report.image.header();
    regions.push_back(region(0, loader::kHeaderSize, "header", "header"));
    for (int t = 0; t < 3; ++t) {
        const loader::Table& table = h.tables[t];
        if (table.count == 0) continue;
        Region r = region(table.offset, std::uint64_t{table.recordSize} * (table.count - 1u) + loader::kRecordSize, "table",
                          std::string(loader::kind_label(loader::table_kind(t))) + " table");
        r.entryKind = loader::table_kind(t);
        regions.push_back(std::move(r));
    }
    for (const Entry& e : report.image.entries()) {
        Region r = region(e.record.dataOffset, e.record.dataSize, "entry", entry_label(e));
        r.entryKind = e.record.kind;
        r.index = e.record.index;
        r.name = e.record.name();
        regions.push_back(std::move(r));
    }
    regions.push_back(region(report.image.size() - loader::kTrailerSize, loader::kTrailerSize, "trailer", "crc trailer"));
}

void new_idblock_regions(const Report& report, std::vector<Region>& regions)
{
    const HeadReport& head = report.heads.front();
    regions.push_back(region(0, head.size, "head", "head"));
    for (std::size_t k = 0; k < head.images.size(); ++k) {
        const idblock::HeadImage& rec = head.images[k].record;
        Region r = region(std::uint64_t{rec.startSector} * idblock::kSectorSize,
                          std::uint64_t{rec.sectorCount} * idblock::kSectorSize, "image",
                          "image " + std::to_string(k));
        r.index = static_cast<unsigned>(k);
        regions.push_back(std::move(r));
    }
}

void legacy_regions(const Report& report, std::vector<Region>& regions)
{
    const unsigned data = report.legacy->dataSectors;
    const unsigned total = report.legacy->payloadSectors;
    const unsigned boot = total >= data ? total - data : 0;
    const auto sector = [&](unsigned first, unsigned count) {
        Region r = region(std::uint64_t{first} * idblock::kSectorSize, std::uint64_t{count} * idblock::kSectorSize, "sector",
                          "header");
        r.index = first;
        regions.push_back(std::move(r));
    };
    sector(0, 1);
    sector(1, 1);
    sector(2, 2);
    const auto payload = [&](std::uint64_t first, unsigned count, const char* name) {
        Region r = region(first * idblock::kSectorSize, std::uint64_t{count} * idblock::kSectorSize, "payload",
                          name);
        r.name = name;
        regions.push_back(std::move(r));
    };
    payload(4, data, "FlashData");
    payload(4 + std::uint64_t{data}, boot, "FlashBoot");
}

}  // namespace

std::vector<Region> regions_of(const Report& report)
{
    std::vector<Region> regions;
    const std::uint64_t fileSize = report.image.size();
    if (report.type == FileType::loader && report.image.has_header()) {
        loader_regions(report, regions);
    } else if (report.type == FileType::new_idblock && !report.heads.empty()) {
        new_idblock_regions(report, regions);
    } else if (report.type == FileType::legacy_idblock && report.legacy) {
        legacy_regions(report, regions);
    }
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.start < b.start; });
    // Bytes no region covers, and what lies past the end of the file.
    std::vector<Region> all;
    std::uint64_t covered = 0;
    for (Region& r : regions) {
        if (r.start > covered && covered < fileSize) {
            all.push_back(region(covered, std::min(r.start, fileSize) - covered, "unused", "unused"));
        }
        covered = std::max(covered, r.start + r.size);
        all.push_back(std::move(r));
    }
    if (covered < fileSize) all.push_back(region(covered, fileSize - covered, "unused", "unused"));
    return all;
}

}  // namespace inspect
