// SPDX-License-Identifier: MIT
#include "inspect/payloads.h"

#include <algorithm>

#include "digest/rc4.h"
#include "inspect/format.h"
#include "util/io_buffer.h"

namespace inspect {

namespace {

// Locates the payloads of an idblock as byte ranges of the image, then streams one range to a
// callback. payloads_of computes and bounds-checks the ranges without reading the image;
// copy_payload takes one of them with the same report and reads, unscrambles and hands over one
// buffer at a time. The buffer is reused, so sink must be done with the bytes when it returns.
constexpr std::size_t kPiece = 64 * 1024;  // whole sectors

}  // namespace

std::vector<Payload> payloads_of(const Report& report)
{
    std::vector<Payload> payloads;
    const std::uint64_t size = report.image.size();
    const Format* format = format_of(report.type);
    if (format == nullptr) return payloads;
    for (Payload& payload : format->payloads(report)) {
        if (payload.offset > size || payload.length > size - payload.offset) break;
        payloads.push_back(std::move(payload));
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
