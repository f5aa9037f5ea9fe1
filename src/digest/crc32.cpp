#include "digest/crc32.h"

namespace {

// Slicing by eight: kSlices[k][i] is the CRC contribution of byte i followed
// by k zero bytes, so eight input bytes are folded with eight lookups.
constexpr std::array<std::array<std::uint32_t, 256>, 8> build_slices()
{
    std::array<std::array<std::uint32_t, 256>, 8> slices{};
    slices[0] = gTable_Crc32;
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t prev = slices[k - 1][i];
            slices[k][i] = (prev << 8) ^ gTable_Crc32[prev >> 24];
        }
    }
    return slices;
}

constexpr std::array<std::array<std::uint32_t, 256>, 8> kSlices = build_slices();

}  // namespace

std::uint32_t crc_32_update(std::uint32_t crc, const unsigned char* data, unsigned long long len)
{
    unsigned long long n = 0;
    for (; n + 8 <= len; n += 8) {
        const unsigned char* p = data + n;
        const std::uint32_t x = crc ^ (static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                                       static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]));
        crc = kSlices[7][x >> 24] ^ kSlices[6][(x >> 16) & 0xFF] ^ kSlices[5][(x >> 8) & 0xFF] ^
              kSlices[4][x & 0xFF] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^ kSlices[0][p[7]];
    }
    for (; n < len; ++n) {
        crc = (crc << 8) ^ gTable_Crc32[((crc >> 24) ^ data[n]) & 0xFF];
    }
    return crc;
}

unsigned int CRC_32(unsigned char* data, unsigned int len)
{
    return crc_32_update(0, data, len);
}
