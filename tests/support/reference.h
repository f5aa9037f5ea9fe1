// SPDX-License-Identifier: MIT
#pragma once

// Reference implementations written independently of the code under test, so
// that a fault in the tool's transforms cannot hide in a test's expectation.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

// The RC4 key that boot ROMs use; a changed key in the tool must fail tests.
inline constexpr std::uint8_t kFormatKey[16] = {0x09, 0x5d, 0xb5, 0x43, 0x0d, 0xfb, 0x90, 0x90,
                                                0xbe, 0x6e, 0x56, 0x2d, 0x67, 0xb5, 0xb4, 0x27};

// Bit-by-bit CRC-32 with polynomial 0x04C10DB7, initial 0, unreflected.
std::uint32_t ref_crc32(const std::uint8_t* data, std::size_t length);
// The same, continuing from the CRC of the bytes before data.
std::uint32_t ref_crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
inline std::uint32_t ref_crc32(const std::vector<std::uint8_t>& data)
{
    return ref_crc32(data.data(), data.size());
}

// Textbook RC4 over kFormatKey, started afresh, applied in place.
void ref_rc4(std::uint8_t* data, std::size_t length);

// Reverses the loader entries' storage: RC4 restarted on every 512-byte block.
void ref_rc4_blocks(std::uint8_t* data, std::size_t length);

// Textbook SHA-256 (FIPS 180-4) of a whole message, one block at a time
// from a padded copy.
std::vector<std::uint8_t> ref_sha256(const std::uint8_t* data, std::size_t length);

// Little-endian reads for checking image fields.
inline std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t off)
{
    return static_cast<std::uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}
inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t off)
{
    return static_cast<std::uint32_t>(b.at(off)) | static_cast<std::uint32_t>(b.at(off + 1)) << 8 |
           static_cast<std::uint32_t>(b.at(off + 2)) << 16 | static_cast<std::uint32_t>(b.at(off + 3)) << 24;
}

}  // namespace vt
