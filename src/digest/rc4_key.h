// SPDX-License-Identifier: MIT
#pragma once

// What is fixed about the scrambling of the image format: its key, and how
// much of that key's keystream the tool carries ready-made.

#include <cstddef>
#include <cstdint>

// The 16-byte RC4 key of the image format. Boot ROMs unscramble with the same
// key, so it is a constant of the format, not a setting.
inline constexpr std::uint8_t kRc4Key[16] = {0x09, 0x5d, 0xb5, 0x43, 0x0d, 0xfb, 0x90, 0x90,
                                             0xbe, 0x6e, 0x56, 0x2d, 0x67, 0xb5, 0xb4, 0x27};

namespace digest {

// How much of the built-in key's keystream is computed while the tool is
// compiled. Entries scrambled as one stream are mostly first-stage programs
// of tens to a few hundred KiB; up to this length scrambling them is an XOR
// with a table, past it the stream goes on from the stored state.
inline constexpr std::size_t kRc4PrecomputedLength = 256 * 1024;

}  // namespace digest
