#include "digest/rc4.h"

#include <array>
#include <cstring>

namespace {

using State = std::array<std::uint8_t, 256>;

// Key scheduling depends only on the fixed key, so it runs once at compile
// time; every call starts from a copy of the scheduled state.
constexpr State scheduled_state()
{
    State s{};
    for (unsigned i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + s[i] + kRc4Key[i % sizeof(kRc4Key)]) & 0xFF;
        const std::uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    return s;
}

constexpr State kScheduled = scheduled_state();

}  // namespace

void P_RC4(unsigned char* data, unsigned int len)
{
    State s = kScheduled;
    unsigned i = 0;
    unsigned j = 0;
    for (unsigned int n = 0; n < len; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        const std::uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        data[n] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

void P_RC4_blocks(unsigned char* data, unsigned long long len)
{
    constexpr unsigned long long block = kRc4BlockSize;
    // Every block sees the same keystream: compute it once.
    unsigned char stream[block];
    std::memset(stream, 0, sizeof(stream));
    P_RC4(stream, sizeof(stream));
    for (unsigned long long off = 0; off < len; off += block) {
        const unsigned long long n = len - off < block ? len - off : block;
        for (unsigned long long k = 0; k < n; ++k) data[off + k] ^= stream[k];
    }
}
