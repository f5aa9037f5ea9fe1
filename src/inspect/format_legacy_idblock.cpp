// SPDX-License-Identifier: MIT
// The legacy idblock: four header sectors (sector 0 scrambled, its tag
// told after unscrambling; sector 1; sectors 2 and 3), then the FlashData
// and FlashBoot payloads, scrambled unless sector 0 says otherwise.
#include <cerrno>
#include <cstring>

#include "digest/rc4.h"
#include "idblock/assembly.h"
#include "inspect/format.h"

namespace inspect {

namespace {

// The bytes a legacy idblock occupies by its sector 0: its header sectors
// and payloads.
std::uint64_t legacy_length(const idblock::LegacySectors& legacy)
{
    return idblock::legacy_length(legacy.payloadSectors);
}

std::vector<StartTag> tags()
{
    // Scrambling starts every sector with the same keystream, so the
    // scrambled tag is one fixed value.
    std::uint8_t sector[idblock::kSectorSize] = {};
    put_le32(sector + idblock::kS0TagOffset, idblock::kS0Tag);
    P_RC4(sector, sizeof(sector));
    return {StartTag{sector[0], sector[1], sector[2], sector[3]}};
}

bool starts_file(const loader::ImageFile&, ByteView sector, Start& start)
{
    if (idblock::start_kind(sector) != idblock::StartKind::legacy_idblock) return false;
    // A legacy idblock cut inside its first sector is still one: its tag is
    // there, and the analysis says it is too short.
    P_RC4(start.plain, static_cast<unsigned int>(sector.size()));
    return true;
}

int extent_by_header(const loader::ImageFile&, const Start& start, std::optional<std::uint64_t>& length)
{
    const std::uint8_t none[idblock::kSectorSize] = {};
    length = legacy_length(idblock::decode_legacy(start.plain, none));
    return 0;
}

int analyse_format(Report& report, const Start& start, const Place*)
{
    const loader::ImageFile& file = report.image;
    std::uint8_t sector1[idblock::kSectorSize] = {};
    if (file.size() >= 2 * idblock::kSectorSize && !file.read_at(idblock::kSectorSize, sector1, sizeof(sector1))) return errno;
    const idblock::LegacySectors legacy = idblock::decode_legacy(start.plain, sector1);
    report.legacy = legacy;
    report.legacyScrambledPayloads = legacy.rc4Disabled == 0;
    if (file.size() < idblock::kLegacyHeaderSectors * idblock::kSectorSize) {
        report.problems.push_back(Problem{.kind = ProblemKind::short_legacy, .found = file.size()});
        return 0;
    }
    if (!legacy.sector1Ok) report.problems.push_back(Problem{.kind = ProblemKind::not_sector1});
    if (legacy.startSectors[0] != idblock::kPayloadStartSector || legacy.startSectors[1] != idblock::kPayloadStartSector) {
        report.problems.push_back(Problem{
            .kind = ProblemKind::start_sectors, .start = legacy.startSectors[0], .count = legacy.startSectors[1]});
    }
    if (legacy.payloadSectors < legacy.dataSectors) {
        report.problems.push_back(
            Problem{.kind = ProblemKind::payload_sectors,
                    .found = legacy.payloadSectors,
                    .expected = legacy.dataSectors});
    }
    const std::uint64_t expected = legacy_length(legacy);
    if (file.size() != expected) {
        report.problems.push_back(Problem{.kind = ProblemKind::length, .found = file.size(), .expected = expected});
    }
    return 0;
}

std::optional<std::uint64_t> length_by_head(const Report& report)
{
    if (!report.legacy) return std::nullopt;
    return legacy_length(*report.legacy);
}

void add_regions(const Report& report, std::vector<Region>& regions)
{
    if (!report.legacy) return;
    const unsigned data = report.legacy->dataSectors;
    const unsigned total = report.legacy->payloadSectors;
    const unsigned boot = total >= data ? total - data : 0;
    const auto sector = [&](unsigned first, unsigned count) {
        Region r = region(std::uint64_t{first} * idblock::kSectorSize, std::uint64_t{count} * idblock::kSectorSize, Region::Kind::sector);
        r.index = first;
        regions.push_back(std::move(r));
    };
    sector(0, 1);
    sector(1, 1);
    sector(2, 2);
    const auto payload = [&](std::uint64_t first, unsigned count, const char* name) {
        Region r = region(first * idblock::kSectorSize, std::uint64_t{count} * idblock::kSectorSize, Region::Kind::payload);
        r.name = name;
        regions.push_back(std::move(r));
    };
    payload(idblock::kLegacyHeaderSectors, data, "FlashData");
    payload(idblock::kLegacyHeaderSectors + std::uint64_t{data}, boot, "FlashBoot");
}

std::vector<Payload> list_payloads(const Report& report)
{
    if (!report.legacy) return {};
    const idblock::LegacySectors& legacy = *report.legacy;
    const std::uint64_t data = legacy.dataSectors;
    const std::uint64_t boot = legacy.payloadSectors >= data ? legacy.payloadSectors - data : 0;
    const bool scrambled = legacy.rc4Disabled == 0;
    constexpr std::uint64_t first = idblock::kLegacyHeaderSectors;
    return {Payload{"FlashData", first * idblock::kSectorSize, data * idblock::kSectorSize, scrambled},
            Payload{"FlashBoot", (first + data) * idblock::kSectorSize, boot * idblock::kSectorSize, scrambled}};
}

// vorlink idb: the four header sectors are all the builder decides (the
// payloads are unscrambled and scrambled again block by block).
const char* rebuild(const Report& report, const std::vector<Payload>& payloads, std::vector<Unrebuildable>& obstacles)
{
    const idblock::LegacySectors& legacy = *report.legacy;
    std::uint8_t expected[idblock::kLegacyHeaderSectors * idblock::kSectorSize];
    std::uint8_t found[sizeof(expected)];
    idblock::put_legacy_header(false, expected, legacy.dataSectors,
                      static_cast<unsigned short>(legacy.payloadSectors - legacy.dataSectors));
    if (payloads.size() != 2 || !report.image.read_at(0, found, sizeof(found)) ||
        std::memcmp(found, expected, sizeof(found)) != 0) {
        obstacles.push_back({Obstacle::legacy_header});
    }
    return "idb";
}

}  // namespace

extern const Format kLegacyIdblockFormat = {
    .type = FileType::legacy_idblock,
    .holds = Holds::payloads,
    // Its payloads carry no checksum: what starts inside them is a find too.
    .vouched = false,
    .start_tags = tags,
    .starts = starts_file,
    .extent = extent_by_header,
    .analyse = analyse_format,
    .idblock_length = length_by_head,
    .regions = add_regions,
    .payloads = list_payloads,
    .rebuild = rebuild,
};

}  // namespace inspect
