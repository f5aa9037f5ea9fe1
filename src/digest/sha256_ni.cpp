// SPDX-License-Identifier: MIT
// SHA-256 compression with the x86 SHA extensions.
//
// The instructions keep the eight working variables as two registers,
// ABEF and CDGH (A in the highest 32-bit lane), and do two rounds per
// SHA256RNDS2 with the two message-plus-constant words of the low half of
// its third operand. Each group of four rounds uses one register of four
// schedule words; SHA256MSG1 and SHA256MSG2 compute the next four words from
// the previous sixteen.

#include "digest/sha256_variants.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "digest/sha2.h"

namespace digest {

__attribute__((target("sha,ssse3,sse4.1"))) void sha256_variants::sha_ni(std::uint32_t* hash,
                                                                          const unsigned char* p,
                                                                          std::size_t blocks)
{
    // Big-endian message words: reverse the bytes of each 32-bit lane.
    const __m128i word_order = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

    // hash[0..3] = A B C D and hash[4..7] = E F G H, lane 0 first.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hash + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, p += kSha256BlockSize) {
        const __m128i abef_in = abef;
        const __m128i cdgh_in = cdgh;
        __m128i w[4];
        // Fully unrolled, the four schedule registers stay in registers.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), word_order);
            }
            __m128i msg = _mm_add_epi32(w[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(k256 + 4 * g)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
            if (g >= 3 && g < 15) {
                // Words of group g + 1: the group's register already holds
                // W[t-16] + sigma0(W[t-15]); add W[t-7] and sigma1(W[t-2]).
                __m128i& next = w[(g + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, w[g % 4]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
            if (g >= 1 && g < 13) w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash + 4), hgfe);
}

}  // namespace digest

#endif
