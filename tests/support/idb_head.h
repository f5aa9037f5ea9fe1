// SPDX-License-Identifier: MIT
#pragma once

// An independent check of a new idblock head ("QXNS"): every field at its
// literal offset, the image digests and the head digest recomputed with the
// system's coreutils (support/shasum.h).

#include <array>
#include <cstdint>
#include <vector>

#include "support/tool.h"

namespace vt {

// What a head must describe.
struct HeadExpectation {
    std::size_t headSize = 2048;            // 2048, or 4096 with the second key kept
    std::vector<Bytes> images;              // the image files' bytes, in order
    std::vector<std::uint32_t> imageParams; // (load address, flag) per image; empty: none given
    std::array<std::uint32_t, 10> boot0{};
    std::array<std::uint32_t, 8> boot1{};
};

// Sectors an image of n bytes occupies: whole 2048-byte units, in sectors.
constexpr std::uint32_t image_sectors(std::uint64_t n)
{
    return static_cast<std::uint32_t>((n + 2047) / 2048 * 4);
}

// The image padded with zeros to its sectors.
Bytes padded_image(const Bytes& image);

// Checks head against want with gtest expectations; `what` labels failures.
void expect_new_idb_head(const Bytes& head, const HeadExpectation& want, const std::string& what);

}  // namespace vt
