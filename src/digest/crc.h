// SPDX-License-Identifier: MIT
#pragma once

// CRC-16 (polynomial 0x1021, initial 0, unreflected, no final XOR), the
// image CRC-32 over the first bytes of a file, and the reflected CRC-32 that
// GPT headers and entry arrays carry.

#include <cstddef>
#include <cstdint>

inline constexpr unsigned short kCrc16Polynomial = 0x1021;

// Fills table[0..255] with the most-significant-bit-first table of the
// polynomial: table[i] is the CRC of the single byte i.
void CRCBuildTable16(unsigned short polynomial, unsigned short* table);

// CRC-16 of length bytes; 0 for length 0.
unsigned short CRC_16(unsigned char* data, unsigned int length);

// The image CRC-32 (digest/crc32.h) of the first `length` bytes of the file
// at path; of all its bytes when the file is shorter. 0 when the file cannot
// be opened or read, or when length is 0 or less.
unsigned int CRC_32_File(const char* path, long long length);

namespace digest {

// CRC-32 of the reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF: the checksum of a GPT header and of its partition entries
// (not the image CRC-32). Continue over more bytes by passing the last
// answer as crc; crc_32_reflected(0, "123456789", 9) is 0xCBF43926.
std::uint32_t crc_32_reflected(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

}  // namespace digest
