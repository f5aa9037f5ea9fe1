// SPDX-License-Identifier: MIT
// CRC-32 by carry-less multiplication (folding).
//
// Sixteen message bytes loaded big-endian into a 128-bit register are the
// polynomial of their 128 bits: bit 127 is the first bit of the first byte.
// A register X = H*x^64 + L that stands D bits before the end of the part
// being accumulated is moved there by multiplying with x^D; modulo P that is
//     H * (x^(D+64) mod P)  +  L * (x^D mod P),
// two 64x32-bit carry-less products whose sum fits in 128 bits again. The
// register stays congruent to the message read so far; its CRC is
// (register * x^32) mod P, which the table code computes from its 16 bytes.
// An incoming CRC c continues a message exactly as if c were XORed into the
// first four bytes of the rest.
//
// The multipliers x^k mod P come from crc32_detail::x_pow_mod at compile time.

#include "digest/crc32.h"
#include "digest/crc32_variants.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace digest {

namespace {

using crc32_detail::x_pow_mod;

// Multipliers for a fold over D bits: x^D mod P in the low 64-bit half, x^(D+64) mod P in the high half.
struct FoldConstant {
    long long lo;
    long long hi;
};

constexpr FoldConstant fold_constant(unsigned bits)
{
    return {static_cast<long long>(x_pow_mod(bits)), static_cast<long long>(x_pow_mod(bits + 64))};
}

// One register per 16 bytes of a 128-byte step: each is folded over 1024 bits;
// with 256-byte steps over 2048 bits.
constexpr FoldConstant kFold1024 = fold_constant(1024);
constexpr FoldConstant kFold2048 = fold_constant(2048);
// Moving register j of the eight to the last one: folds over 128 * (7 - j) bits.
constexpr FoldConstant kFoldLanes[7] = {fold_constant(896), fold_constant(768), fold_constant(640),
                                        fold_constant(512), fold_constant(384), fold_constant(256),
                                        fold_constant(128)};
constexpr FoldConstant kFold128 = kFoldLanes[6];

// Below this length the setup of the folding costs more than it saves.
constexpr unsigned long long kMinFoldLength = 256;
constexpr unsigned long long kMinWideFoldLength = 512;

#define CLMUL_TARGET __attribute__((target("pclmul,ssse3,sse4.1")))
#define VCLMUL_TARGET __attribute__((target("avx2,pclmul,vpclmulqdq,ssse3,sse4.1")))

CLMUL_TARGET inline __m128i reverse_mask()
{
    return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

CLMUL_TARGET inline __m128i load_block(const unsigned char* p, __m128i reverse)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

CLMUL_TARGET inline __m128i constant(FoldConstant k)
{
    return _mm_set_epi64x(k.hi, k.lo);
}

CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Reduces eight registers that stand for consecutive 16-byte blocks to one,
// folds the remaining whole blocks into it, and finishes with the table code
// over the register's bytes and the last len % 16 bytes.
CLMUL_TARGET std::uint32_t finish(const __m128i (&x)[8], const unsigned char* p, unsigned long long len)
{
    const __m128i reverse = reverse_mask();
    __m128i acc = x[7];
    for (int j = 0; j < 7; ++j) acc = _mm_xor_si128(acc, fold(x[j], constant(kFoldLanes[j])));
    const __m128i k128 = constant(kFold128);
    for (; len >= 16; len -= 16, p += 16) acc = _mm_xor_si128(fold(acc, k128), load_block(p, reverse));
    alignas(16) unsigned char bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(acc, reverse));
    return crc32_variants::table(crc32_variants::table(0, bytes, sizeof(bytes)), p, len);
}

// Two consecutive 16-byte blocks, one per 128-bit half.
VCLMUL_TARGET inline __m256i load_blocks(const unsigned char* p, __m256i reverse)
{
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

}  // namespace

CLMUL_TARGET std::uint32_t crc32_variants::clmul(std::uint32_t crc, const unsigned char* p, unsigned long long len)
{
    if (len < kMinFoldLength) return table(crc, p, len);
    const __m128i reverse = reverse_mask();
    __m128i x[8];
    for (int j = 0; j < 8; ++j) x[j] = load_block(p + 16 * j, reverse);
    x[0] = _mm_xor_si128(x[0], _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    p += 128;
    len -= 128;
    const __m128i k1024 = constant(kFold1024);
    for (; len >= 128; len -= 128, p += 128) {
        for (int j = 0; j < 8; ++j) x[j] = _mm_xor_si128(fold(x[j], k1024), load_block(p + 16 * j, reverse));
    }
    return finish(x, p, len);
}

VCLMUL_TARGET inline __m256i fold256(__m256i y, __m256i k)
{
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(y, k, 0x00), _mm256_clmulepi64_epi128(y, k, 0x11));
}

VCLMUL_TARGET std::uint32_t crc32_variants::vclmul_avx2(std::uint32_t crc, const unsigned char* p,
                                                         unsigned long long len)
{
    if (len < kMinWideFoldLength) return clmul(crc, p, len);
    // The byte reversal works within each 128-bit half, so each half holds
    // one 16-byte block as the 128-bit code does: eight registers, sixteen
    // blocks, 256 bytes per step.
    const __m256i reverse = _mm256_broadcastsi128_si256(reverse_mask());
    const __m256i k2048 = _mm256_broadcastsi128_si256(constant(kFold2048));
    __m256i y[8];
    for (int j = 0; j < 8; ++j) y[j] = load_blocks(p + 32 * j, reverse);
    y[0] = _mm256_xor_si256(y[0], _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(crc), 0, 0, 0));
    p += 256;
    len -= 256;
    for (; len >= 256; len -= 256, p += 256) {
        for (int j = 0; j < 8; ++j) y[j] = _mm256_xor_si256(fold256(y[j], k2048), load_blocks(p + 32 * j, reverse));
    }
    // Registers j and j + 4 stand 128 bytes apart.
    const __m256i k1024 = _mm256_broadcastsi128_si256(constant(kFold1024));
    for (int j = 0; j < 4; ++j) y[j + 4] = _mm256_xor_si256(y[j + 4], fold256(y[j], k1024));
    __m128i x[8];
    for (int j = 0; j < 4; ++j) {
        x[2 * j] = _mm256_castsi256_si128(y[j + 4]);
        x[2 * j + 1] = _mm256_extracti128_si256(y[j + 4], 1);
    }
    // Leave the 256-bit state clean before the 128-bit code and the caller's
    // SSE code run: mixed states make every later SSE instruction slow.
    _mm256_zeroupper();
    return finish(x, p, len);
}

}  // namespace digest

#endif
