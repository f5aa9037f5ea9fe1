// SPDX-License-Identifier: MIT
#pragma once

// Deterministic pseudo-random input for the benchmarks.

#include <cstddef>
#include <cstdint>
#include <vector>

// Each call restarts one xorshift sequence, so equal sizes give identical bytes and a shorter
// buffer is a prefix of a longer one.
inline std::vector<unsigned char> buffer_of(std::size_t size)
{
    std::vector<unsigned char> data(size);
    // The seed must be nonzero, since xorshift maps zero to itself.
    std::uint32_t x = 0x9E3779B9;
    for (unsigned char& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x >> 24);
    }
    return data;
}
