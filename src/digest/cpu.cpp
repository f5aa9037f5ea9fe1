// SPDX-License-Identifier: MIT
#include "digest/cpu.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace digest {

namespace {

#if defined(__x86_64__)
// Which register states the operating system saves on a context switch
// (XCR0); AVX code is only safe when both the XMM and YMM bits are set.
unsigned long long xcr0()
{
    unsigned int lo = 0;
    unsigned int hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return static_cast<unsigned long long>(hi) << 32 | lo;
}

CpuFeatures detect()
{
    CpuFeatures f;
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    const bool pclmul = (c & (1u << 1)) != 0;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    const bool ymm_saved = osxsave && (xcr0() & 0x6) == 0x6;

    unsigned int b7 = 0, c7 = 0;
    if (__get_cpuid_count(7, 0, &a, &b7, &c7, &d) == 0) {
        b7 = 0;
        c7 = 0;
    }
    const bool avx2 = (b7 & (1u << 5)) != 0;
    const bool sha = (b7 & (1u << 29)) != 0;
    const bool vpclmul = (c7 & (1u << 10)) != 0;

    f.pclmul = pclmul && ssse3 && sse41;
    f.avx2 = avx && avx2 && ymm_saved;
    f.vpclmul_avx2 = f.pclmul && f.avx2 && vpclmul;
    f.sha_ni = sha && ssse3 && sse41;
    return f;
}
#else
CpuFeatures detect()
{
    return {};
}
#endif

}  // namespace

const CpuFeatures& cpu_features()
{
    static const CpuFeatures features = detect();
    return features;
}

}  // namespace digest
