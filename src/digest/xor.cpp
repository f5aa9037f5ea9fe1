// SPDX-License-Identifier: MIT
#include "digest/xor.h"

#include <cstdint>
#include <cstring>

#include "digest/cpu.h"
#include "digest/variant_choice.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace digest {
namespace {

// XORs a key buffer into a data buffer in place, with either a portable loop or an AVX2 one.
// xor_into gets a function pointer from g_choice and calls it; the first request selects AVX2 when
// cpu_features reports it and the portable loop otherwise. That choice then holds until
// set_xor_impl or use_best_xor_impl replaces it. The AVX2 loop passes its leftover bytes to the
// portable one, so both give the same result for every length.
void xor_portable(unsigned char* data, const unsigned char* key, std::size_t len)
{
    std::size_t k = 0;
    for (; k + 8 <= len; k += 8) {
        std::uint64_t a;
        std::uint64_t b;
        // Going through memcpy lets data and key start at any alignment.
        std::memcpy(&a, data + k, 8);
        std::memcpy(&b, key + k, 8);
        a ^= b;
        std::memcpy(data + k, &a, 8);
    }
    for (; k < len; ++k) data[k] ^= key[k];
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void xor_avx2(unsigned char* data, const unsigned char* key, std::size_t len)
{
    std::size_t k = 0;
    for (; k + 64 <= len; k += 64) {
        const __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + k));
        const __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + k + 32));
        const __m256i k0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + k));
        const __m256i k1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + k + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + k), _mm256_xor_si256(d0, k0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + k + 32), _mm256_xor_si256(d1, k1));
    }
    for (; k + 32 <= len; k += 32) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + k));
        const __m256i kk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + k), _mm256_xor_si256(d, kk));
    }
    // Fewer than 32 bytes are left here. For len 100, the 64-byte loop stops at k = 64, the
    // 32-byte loop at 96, and this call does the last 4.
    xor_portable(data + k, key + k, len - k);
}
#endif

using Xor = void (*)(unsigned char*, const unsigned char*, std::size_t);

// A null result makes VariantChoice::set return false before it asks about the CPU.
Xor variant(XorImpl impl)
{
    switch (impl) {
    case XorImpl::Portable:
        return xor_portable;
    case XorImpl::Avx2:
#if defined(__x86_64__)
        return xor_avx2;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

// use_best ignores the result of set, so this must name a variant that set accepts; otherwise fn
// would return null on first use.
XorImpl best_impl()
{
    return xor_impl_available(XorImpl::Avx2) ? XorImpl::Avx2 : XorImpl::Portable;
}

// The variant in use, chosen on the first call.
constinit VariantChoice<XorImpl, Xor> g_choice{variant, xor_impl_available, best_impl};

}  // namespace

const char* xor_impl_name(XorImpl impl)
{
    switch (impl) {
    case XorImpl::Portable:
        return "portable";
    case XorImpl::Avx2:
        return "avx2";
    }
    return "?";
}

bool xor_impl_available(XorImpl impl)
{
    switch (impl) {
    case XorImpl::Portable:
        return true;
    case XorImpl::Avx2:
        return cpu_features().avx2;
    }
    return false;
}

XorImpl xor_impl()
{
    return g_choice.impl();
}

bool set_xor_impl(XorImpl impl)
{
    return g_choice.set(impl);
}

void use_best_xor_impl()
{
    g_choice.use_best();
}

void xor_into(unsigned char* data, const unsigned char* key, std::size_t len)
{
    g_choice.fn()(data, key, len);
}

}  // namespace digest
