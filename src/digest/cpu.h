// SPDX-License-Identifier: MIT
#pragma once

// Instruction-set extensions the digest code can use, read once from the CPU
// (and the operating system's saving of the wider registers). Everything is
// false on processors other than x86-64.

namespace digest {

struct CpuFeatures {
    bool pclmul = false;       // PCLMULQDQ with SSSE3 and SSE4.1
    bool avx2 = false;         // AVX2, with the 256-bit registers saved by the system
    bool vpclmul_avx2 = false; // VPCLMULQDQ on 256-bit registers with AVX2
    bool sha_ni = false;       // the SHA-256 instructions with SSSE3 and SSE4.1
};

const CpuFeatures& cpu_features();

}  // namespace digest
