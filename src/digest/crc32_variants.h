// SPDX-License-Identifier: MIT
#pragma once

// The CRC-32 variants behind crc_32_update; each continues crc over len bytes.

#include <cstdint>

namespace digest::crc32_variants {

std::uint32_t table(std::uint32_t crc, const unsigned char* data, unsigned long long len);

#if defined(__x86_64__)
std::uint32_t clmul(std::uint32_t crc, const unsigned char* data, unsigned long long len);
std::uint32_t vclmul_avx2(std::uint32_t crc, const unsigned char* data, unsigned long long len);
#endif

}  // namespace digest::crc32_variants
