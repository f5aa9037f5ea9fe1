/*
 * Computes a CRC-32 most significant bit first through a byte-indexed table, starting from 0
 * without a final inversion.
 */
#include "loader/crc32.h"

std::uint32_t crc_32_update(std::uint32_t crc, const unsigned char* data, unsigned long long len)
{
    for (unsigned long long n = 0; n < len; ++n) {
        crc = (crc << 8) ^ gTable_Crc32[((crc >> 24) ^ data[n]) & 0xFF];
    }
    return crc;
}

unsigned int CRC_32(unsigned char* data, unsigned int len)
{
    return crc_32_update(0, data, len);
}
