// SPDX-License-Identifier: MIT
#pragma once

// The XOR of a keystream into data that every RC4 transform ends in, by the
// widest registers the processor has (chosen on first use).

#include <cstddef>

namespace digest {

enum class XorImpl {
    Portable,  // eight bytes at a time
    Avx2,      // 32 bytes at a time (x86-64 with AVX2)
};
inline constexpr XorImpl kXorImpls[] = {XorImpl::Portable, XorImpl::Avx2};

const char* xor_impl_name(XorImpl impl);
bool xor_impl_available(XorImpl impl);
// The variant in use.
XorImpl xor_impl();
// Forces a variant (tests, benchmarks); false when this CPU cannot run it.
bool set_xor_impl(XorImpl impl);
void use_best_xor_impl();

// data[k] ^= key[k] for every k < len; the two do not overlap.
void xor_into(unsigned char* data, const unsigned char* key, std::size_t len);

}  // namespace digest
