// SPDX-License-Identifier: MIT
#pragma once

// Shared by the fuzz targets that read loader images.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "digest/crc32.h"
#include "util/le.h"

// Stops the run with a finding when an expectation about the code fails.
inline void check(bool condition)
{
    if (!condition) __builtin_trap();
}

// A copy of the fuzz input in a buffer the reader can own. With fixTrailer
// the last four bytes become the CRC-32 of the rest, so that the checks
// behind the CRC are reached too. Nothing for inputs the reader cannot take.
inline std::optional<std::unique_ptr<unsigned char[]>> image_from_input(const std::uint8_t* data, std::size_t size,
                                                                        bool fixTrailer)
{
    if (size > 0xFFFFFFFFu || (fixTrailer && size < 4)) return std::nullopt;
    std::unique_ptr<unsigned char[]> image(new unsigned char[size]);
    if (size > 0) std::memcpy(image.get(), data, size);
    if (fixTrailer) {
        const auto covered = static_cast<unsigned int>(size - 4);
        put_le32(image.get() + covered, CRC_32(image.get(), covered));
    }
    return image;
}

// Whether an input is tried with its trailer fixed: the lowest bit of its last
// byte decides. That byte is part of the trailer the fix overwrites, so the
// choice costs the image nothing, and about half of the inputs get past the
// CRC check to the structure behind it while the other half keep testing the
// check itself.
inline bool fixes_trailer(const std::uint8_t* data, std::size_t size)
{
    return size >= 4 && (data[size - 1] & 1u) != 0;
}
