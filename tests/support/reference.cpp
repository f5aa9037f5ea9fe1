#include "support/reference.h"

#include <utility>

namespace vt {

std::uint32_t ref_crc32(const std::uint8_t* data, std::size_t length)
{
    return ref_crc32_update(0, data, length);
}

std::uint32_t ref_crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t n = 0; n < length; ++n) {
        crc ^= static_cast<std::uint32_t>(data[n]) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = (crc & 0x80000000u) != 0;
            crc <<= 1;
            if (top) crc ^= 0x04C10DB7u;
        }
    }
    return crc;
}

void ref_rc4(std::uint8_t* data, std::size_t length)
{
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + kFormatKey[i % 16]);
        std::swap(s[i], s[j]);
    }
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    for (std::size_t n = 0; n < length; ++n) {
        a = static_cast<std::uint8_t>(a + 1);
        b = static_cast<std::uint8_t>(b + s[a]);
        std::swap(s[a], s[b]);
        data[n] ^= s[static_cast<std::uint8_t>(s[a] + s[b])];
    }
}

void ref_rc4_blocks(std::uint8_t* data, std::size_t length)
{
    for (std::size_t off = 0; off < length; off += 512) {
        ref_rc4(data + off, length - off < 512 ? length - off : 512);
    }
}

}  // namespace vt
