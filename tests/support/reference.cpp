// SPDX-License-Identifier: MIT
#include "support/reference.h"

#include <utility>

namespace vt {

// Computes expected checksums, RC4 transforms and SHA-256 digests for tests with plain loops. The
// one-shot CRC is the incremental one started from 0, and the block form of RC4 calls the
// whole-buffer form once per block. No state survives a call: CRC callers carry the running value
// themselves, and RC4 builds its permutation anew. The RC4 functions overwrite their buffer, while
// the others only read theirs.
std::uint32_t ref_crc32(const std::uint8_t* data, std::size_t length)
{
    return ref_crc32_update(0, data, length);
}

// There is no final inversion, so the result is the bare register and can be passed back in to
// continue. Length 0 returns crc unchanged.
std::uint32_t ref_crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t n = 0; n < length; ++n) {
        crc ^= static_cast<std::uint32_t>(data[n]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            // The top bit must be read before the shift drops it. From crc 0, the byte 0x01
            // reaches the top after seven shifts, and the eighth leaves 0x04C10DB7.
            const bool top = (crc & 0x80000000u) != 0;
            crc <<= 1;
            if (top) crc ^= 0x04C10DB7u;
        }
    }
    return crc;
}

void ref_rc4(std::uint8_t* data, std::size_t length)
{
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + kFormatKey[i % 16]);
        std::swap(s[i], s[j]);
    }
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    for (std::size_t n = 0; n < length; ++n) {
        a = static_cast<std::uint8_t>(a + 1);
        b = static_cast<std::uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        // XOR makes the pass its own inverse, so the same call scrambles and unscrambles.
        data[n] ^= s[static_cast<std::uint8_t>(s[a] + s[b])];
    }
}

void ref_rc4_blocks(std::uint8_t* data, std::size_t length)
{
    for (std::size_t off = 0; off < length; off += 512) {
        // A short last block is taken as it stands: 1100 bytes are handled as 512, 512 and 76.
        ref_rc4(data + off, length - off < 512 ? length - off : 512);
    }
}

std::vector<std::uint8_t> ref_sha256(const std::uint8_t* data, std::size_t length)
{
    static const std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    std::vector<std::uint8_t> m(data, data + length);
    // Zeros follow up to 56 modulo 64, then the 8-byte bit length. A 3-byte message fills one
    // block; a 56-byte one needs two, as no room is left for the length.
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));

    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) {
            const std::uint8_t* q = &m[block + 4 * static_cast<std::size_t>(t)];
            w[t] = static_cast<std::uint32_t>(q[0]) << 24 | static_cast<std::uint32_t>(q[1]) << 16 |
                   static_cast<std::uint32_t>(q[2]) << 8 | q[3];
        }
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = h[i];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t e = v[4];
            const std::uint32_t a = v[0];
            const std::uint32_t t1 =
                v[7] + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & v[5]) ^ (~e & v[6])) + k[t] + w[t];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
            for (int i = 7; i > 0; --i) v[i] = v[i - 1];
            // After the shift v[4] holds the old v[3], and the old v[0] is already in v[1], so
            // v[0] can be overwritten.
            v[4] += t1;
            v[0] = t1 + t2;
        }
        for (int i = 0; i < 8; ++i) h[i] += v[i];
    }
    std::vector<std::uint8_t> digest(32);
    // Words are written high byte first: byte 5 is h[1] shifted right by 16.
    for (int i = 0; i < 32; ++i) digest[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

}  // namespace vt
