// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/rc4_key.h"

// Standard RC4 over the built-in key, restarted on every call and applied in
// place; its own inverse.
void P_RC4(unsigned char* data, unsigned int len);

// P_RC4 on every digest::kRc4BlockSize-byte block of the buffer separately (a last, shorter
// block transformed alone): how loader entries are stored.
void P_RC4_blocks(unsigned char* data, unsigned long long len);

namespace digest {

// Length of the blocks that P_RC4_blocks scrambles independently: loader
// entries are scrambled in independent blocks of this size.
inline constexpr std::size_t kRc4BlockSize = 512;

// One RC4 keystream over the built-in key that continues across calls:
// applying it to a message in pieces of any sizes gives what one P_RC4 call
// over the whole message gives.
class Rc4Stream {
public:
    // Back to the first byte of the keystream.
    void restart() { m_position = 0; }
    // XORs the next len keystream bytes into data.
    void apply(unsigned char* data, std::size_t len);

private:
    // Keystream bytes used so far.
    std::uint64_t m_position = 0;
    // The generator, set up once the stream runs past the precomputed part.
    // Each state byte is held in a 32-bit word: the swaps then need no
    // partial-register merges, which makes the byte loop markedly faster.
    std::uint32_t m_s[256] = {};
    std::uint8_t m_i = 0;
    std::uint8_t m_j = 0;
};

// The first kRc4BlockSize bytes of the keystream, which every block of a
// block-wise scrambled entry is XORed with.
const unsigned char* rc4_block_keystream();

// XORs the block keystream into data as if its first byte were at offset
// `position` of a block-wise scrambled entry, so an entry can be scrambled in
// pieces that do not start on a block boundary.
void rc4_blocks_at(unsigned char* data, std::size_t len, unsigned long long position);

}  // namespace digest
