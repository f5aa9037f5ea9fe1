// SPDX-License-Identifier: MIT
#include "digest/crc.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "digest/crc32.h"
#include "util/file.h"

// Works out the remainder of each byte value, highest bit first; table must have room for 256
// entries. For i = 1 the set bit reaches the top only in the last of the eight steps, so table[1]
// is the polynomial itself.
void CRCBuildTable16(unsigned short polynomial, unsigned short* table)
{
    for (unsigned int i = 0; i < 256; ++i) {
        unsigned int crc = 0;
        unsigned int c = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((c ^ crc) & 0x8000u) ? (crc << 1) ^ polynomial : crc << 1;
            crc &= 0xFFFFu;
            c = (c << 1) & 0xFFFFu;
        }
        table[i] = static_cast<unsigned short>(crc);
    }
}

// Starts from 0 with no final inversion, so empty input gives 0. The table is rebuilt on the stack
// at each call.
unsigned short CRC_16(unsigned char* data, unsigned int length)
{
    unsigned short table[256];
    CRCBuildTable16(kCrc16Polynomial, table);
    unsigned int crc = 0;
    for (unsigned int n = 0; n < length; ++n) {
        crc = ((crc << 8) ^ table[((crc >> 8) ^ data[n]) & 0xFFu]) & 0xFFFFu;
    }
    return static_cast<unsigned short>(crc);
}

// Reads in pieces of up to 1024 bytes, carrying the CRC from one to the next. A file that cannot
// be opened or read gives 0, as does a length of 0 or less.
unsigned int CRC_32_File(const char* path, long long length)
{
    UniqueFile f = open_file(path, "rb");
    if (!f) return 0;
    unsigned char buffer[1024];
    std::uint32_t crc = 0;
    while (length > 0) {
        std::memset(buffer, 0, sizeof(buffer));
        const std::size_t want = length < static_cast<long long>(sizeof(buffer)) ? static_cast<std::size_t>(length)
                                                                               : sizeof(buffer);
        const std::size_t got = std::fread(buffer, 1, want, f.get());
        if (got < want && std::ferror(f.get())) return 0;
        // Only the bytes read are counted, not the zeros behind them: 1500 bytes with a length of
        // 4096 are taken as 1024 and 476.
        crc = crc_32_update(crc, buffer, got);
        length -= static_cast<long long>(got);
        // End of file before `length` bytes: the CRC covers what was there.
        if (got < want) break;
    }
    return crc;
}

namespace digest {

namespace {

constexpr std::array<std::uint32_t, 256> reflected_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

// Computed at compile time, so no initialisation order or locking is involved.
constexpr std::array<std::uint32_t, 256> kReflectedTable = reflected_table();

}  // namespace

// The inversions on entry and exit cancel between calls, so data can be fed in parts: start with 0
// and pass each result to the next call.
std::uint32_t crc_32_reflected(std::uint32_t crc, const std::uint8_t* data, std::size_t length)
{
    crc = ~crc;
    for (std::size_t n = 0; n < length; ++n) crc = kReflectedTable[(crc ^ data[n]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

}  // namespace digest
