// SPDX-License-Identifier: MIT
#pragma once

// CRC-16 (polynomial 0x1021, initial 0, unreflected, no final XOR) and the
// image CRC-32 over the first bytes of a file.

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
