// SPDX-License-Identifier: MIT
#include "digest/rc4_keystream.h"

#include <cstddef>

namespace digest::detail {
namespace {

// Builds the opening of the keystream at compile time by running the RC4 key schedule and then the
// generator. It also saves the permutation and both indices as they stand after the last table
// byte, so that Rc4Stream::apply can go on from there without replaying the table.
constexpr PrecomputedKeystream precompute()
{
    PrecomputedKeystream out{};
    unsigned char* s = out.state;
    for (unsigned i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + s[i] + kRc4Key[i % sizeof(kRc4Key)]) & 0xFF;
        const unsigned char t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    // The generator starts both indices again at 0 but keeps the permutation that the key schedule
    // left.
    unsigned i = 0;
    j = 0;
    // Two loops rather than one: compilers bound the iterations of any one
    // loop they evaluate while compiling.
    constexpr std::size_t kRow = 1024;
    static_assert(kRc4PrecomputedLength % kRow == 0);
    for (std::size_t row = 0; row < kRc4PrecomputedLength; row += kRow) {
        for (std::size_t k = row; k < row + kRow; ++k) {
            i = (i + 1) & 0xFF;
            j = (j + s[i]) & 0xFF;
            const unsigned char t = s[i];
            s[i] = s[j];
            s[j] = t;
            out.bytes[k] = s[(s[i] + s[j]) & 0xFF];
        }
    }
    out.i = static_cast<unsigned char>(i);
    out.j = static_cast<unsigned char>(j);
    return out;
}

}  // namespace

constinit const PrecomputedKeystream kPrecomputedKeystream = precompute();

}  // namespace digest::detail
