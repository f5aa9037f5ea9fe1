// SPDX-License-Identifier: MIT
#include "digest/rc4.h"

#include <algorithm>
#include <cstring>

#include "digest/rc4_keystream.h"
#include "digest/xor.h"

namespace {

// The generator's steps, XORing one keystream byte into each data byte. The
// state is worked on in a local copy and stored back at the end: a member
// array may be aliased by the data stores, and with the copy GCC keeps the
// steps tight. One byte is XORed per step; gathering eight keystream bytes
// into a word first measured slower. A function of its own that calls
// nothing: inlined into apply(), which calls out for the table part, the
// same loop measured 15% slower (400 against 460 MB/s).
[[gnu::noinline]] void generate(std::uint32_t* state, std::uint8_t& iState, std::uint8_t& jState,
                                unsigned char* data, std::size_t len)
{
    std::uint32_t s[256];
    std::memcpy(s, state, sizeof(s));
    std::uint8_t i = iState;
    std::uint8_t j = jState;
    // The plain RC4 step with byte-wide indices. Each step's load of s[i]
    // depends only on i, so the processor issues it ahead of the previous
    // swap's stores and only j's one-cycle add chains the steps together; a
    // look-ahead that patches a stale s[i] with a select would put that select
    // on the chain instead.
    for (std::size_t k = 0; k < len; ++k) {
        ++i;
        const std::uint32_t x = s[i];
        j = static_cast<std::uint8_t>(j + x);
        const std::uint32_t y = s[j];
        s[j] = x;
        s[i] = y;
        data[k] ^= static_cast<std::uint8_t>(s[static_cast<std::uint8_t>(x + y)]);
    }
    std::memcpy(state, s, sizeof(s));
    iState = i;
    jState = j;
}

}  // namespace

namespace digest {

void Rc4Stream::apply(unsigned char* data, std::size_t len)
{
    const detail::PrecomputedKeystream& pre = detail::kPrecomputedKeystream;
    if (m_position < kRc4PrecomputedLength) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, kRc4PrecomputedLength - m_position));
        xor_into(data, pre.bytes + m_position, n);
        data += n;
        len -= n;
        m_position += n;
        if (len == 0) return;
    }
    if (m_position == kRc4PrecomputedLength) {
        // The first byte past the table: the generator starts where it ended.
        for (unsigned k = 0; k < 256; ++k) m_s[k] = pre.state[k];
        m_i = pre.i;
        m_j = pre.j;
    }
    m_position += len;

    generate(m_s, m_i, m_j, data, len);
}

const unsigned char* rc4_block_keystream()
{
    static_assert(kRc4PrecomputedLength >= kRc4BlockSize);
    return detail::kPrecomputedKeystream.bytes;
}

void rc4_blocks_at(unsigned char* data, std::size_t len, unsigned long long position)
{
    const unsigned char* key = rc4_block_keystream();
    std::size_t in_block = static_cast<std::size_t>(position % kRc4BlockSize);
    while (len > 0) {
        const std::size_t n = len < kRc4BlockSize - in_block ? len : kRc4BlockSize - in_block;
        xor_into(data, key + in_block, n);
        data += n;
        len -= n;
        in_block = 0;
    }
}

}  // namespace digest

void P_RC4(unsigned char* data, unsigned int len)
{
    digest::Rc4Stream stream;
    stream.apply(data, len);
}

void P_RC4_blocks(unsigned char* data, unsigned long long len)
{
    digest::rc4_blocks_at(data, static_cast<std::size_t>(len), 0);
}

