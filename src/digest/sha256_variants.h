// SPDX-License-Identifier: MIT
#pragma once

// The SHA-256 compression variants behind sha256_hash: each compresses
// `blocks` consecutive 64-byte blocks at p into the eight hash words.

#include <cstddef>
#include <cstdint>

namespace digest::sha256_variants {

void portable(std::uint32_t* hash, const unsigned char* p, std::size_t blocks);

#if defined(__x86_64__)
void sha_ni(std::uint32_t* hash, const unsigned char* p, std::size_t blocks);
#endif

}  // namespace digest::sha256_variants
