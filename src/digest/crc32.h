#pragma once

#include <array>
#include <cstdint>

// The image CRC-32: polynomial 0x04C10DB7, initial value 0, most significant
// bit first, no reflection and no final XOR.
inline constexpr std::uint32_t kCrc32Polynomial = 0x04C10DB7u;

namespace crc32_detail {
// Entry i is the CRC of the single byte i, computed bit by bit.
constexpr std::array<std::uint32_t, 256> build_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrc32Polynomial : crc << 1;
        }
        table[i] = crc;
    }
    return table;
}
}  // namespace crc32_detail

inline constexpr std::array<std::uint32_t, 256> gTable_Crc32 = crc32_detail::build_table();

unsigned int CRC_32(unsigned char* data, unsigned int len);

// Continues a CRC over more bytes; crc_32_update(0, d, n) == CRC_32(d, n).
std::uint32_t crc_32_update(std::uint32_t crc, const unsigned char* data, unsigned long long len);
