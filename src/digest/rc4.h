#pragma once

#include <cstdint>

// The 16-byte RC4 key of the image format. Boot ROMs unscramble with the same
// key, so it is a constant of the format, not a setting.
inline constexpr std::uint8_t kRc4Key[16] = {0x09, 0x5d, 0xb5, 0x43, 0x0d, 0xfb, 0x90, 0x90,
                                             0xbe, 0x6e, 0x56, 0x2d, 0x67, 0xb5, 0xb4, 0x27};

// Standard RC4 over the built-in key, restarted on every call and applied in
// place; its own inverse.
void P_RC4(unsigned char* data, unsigned int len);

// The block of block-wise RC4.
inline constexpr std::uint32_t kRc4BlockSize = 512;

// P_RC4 on every 512-byte block of the buffer separately (a last, shorter
// block transformed alone): how loader entries are stored.
void P_RC4_blocks(unsigned char* data, unsigned long long len);
