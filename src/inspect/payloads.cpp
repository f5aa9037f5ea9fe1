// SPDX-License-Identifier: MIT
#include "inspect/payloads.h"

#include <algorithm>

#include "digest/rc4.h"
#include "util/io_buffer.h"

namespace inspect {

namespace {

constexpr std::size_t kPiece = 64 * 1024;  // whole sectors

}  // namespace

std::vector<Payload> payloads_of(const Report& report)
{
    std::vector<Payload> payloads;
    const std::uint64_t size = report.image.size();
    const auto add = [&](std::string name, std::uint64_t startSector, std::uint64_t sectors, bool scrambled) {
        const std::uint64_t offset = startSector * idblock::kSectorSize;
        const std::uint64_t length = sectors * idblock::kSectorSize;
        if (offset > size || length > size - offset) return false;
        payloads.push_back(Payload{std::move(name), offset, length, scrambled});
        return true;
    };
    if (report.type == FileType::legacy_idblock && report.legacy) {
        const idblock::LegacySectors& legacy = *report.legacy;
        const std::uint64_t data = legacy.dataSectors;
        const std::uint64_t boot = legacy.payloadSectors >= data ? legacy.payloadSectors - data : 0;
        const bool scrambled = legacy.rc4Disabled == 0;
        if (add("FlashData", idblock::kLegacyHeaderSectors, data, scrambled)) {
            add("FlashBoot", idblock::kLegacyHeaderSectors + data, boot, scrambled);
        }
    }
    if (report.type == FileType::new_idblock && !report.heads.empty()) {
        const HeadReport& head = report.heads.front();
        for (std::size_t k = 0; k < head.images.size(); ++k) {
            const idblock::HeadImage& image = head.images[k].record;
            if (!add("image" + std::to_string(k), image.startSector, image.sectorCount, head.scrambled)) break;
        }
    }
    return payloads;
}

bool copy_payload(const Report& report, const Payload& payload,
                  const std::function<bool(const std::uint8_t* data, std::size_t length)>& sink)
{
    const IoBuffer buffer(kPiece);
    for (std::uint64_t done = 0; done < payload.length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), payload.length - done));
        if (!report.image.read_at(payload.offset + done, buffer.data(), n)) return false;
        // Pieces start on sector boundaries: each block is unscrambled whole.
        if (payload.scrambled) P_RC4_blocks(buffer.data(), n);
        if (!sink(buffer.data(), n)) return false;
        done += n;
    }
    return true;
}

}  // namespace inspect
