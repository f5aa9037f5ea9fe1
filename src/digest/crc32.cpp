// SPDX-License-Identifier: MIT
#include "digest/crc32.h"

#include "digest/cpu.h"
#include "digest/crc32_variants.h"
#include "digest/variant_choice.h"

namespace {

// Slicing by eight: kSlices[k][i] is the CRC contribution of byte i followed
// by k zero bytes, so eight input bytes are folded with eight lookups.
constexpr std::array<std::array<std::uint32_t, 256>, 8> build_slices()
{
    std::array<std::array<std::uint32_t, 256>, 8> slices{};
    slices[0] = gTable_Crc32;
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t prev = slices[k - 1][i];
            // Appends one zero byte to the CRC in the previous slice: its top byte goes through
            // the table and the rest moves up. For k = 1 and i = 1, prev is 0x04C10DB7, giving
            // 0xC10DB700 ^ gTable_Crc32[4].
            slices[k][i] = (prev << 8) ^ gTable_Crc32[prev >> 24];
        }
    }
    return slices;
}

constexpr std::array<std::array<std::uint32_t, 256>, 8> kSlices = build_slices();

using Update = std::uint32_t (*)(std::uint32_t, const unsigned char*, unsigned long long);

// Gives null for a variant this build does not contain. Outside x86-64 that is both folding
// variants, which crc32_impl_available also refuses there because the CPU flags are false.
Update variant(digest::Crc32Impl impl)
{
    switch (impl) {
    case digest::Crc32Impl::Table:
        return digest::crc32_variants::table;
#if defined(__x86_64__)
    case digest::Crc32Impl::Clmul:
        return digest::crc32_variants::clmul;
    case digest::Crc32Impl::VclmulAvx2:
        return digest::crc32_variants::vclmul_avx2;
#else
    default:
        break;
#endif
    }
    return nullptr;
}

digest::Crc32Impl best_impl()
{
    const digest::CpuFeatures& cpu = digest::cpu_features();
    // Must be tested first: vpclmul_avx2 is only set together with pclmul, so the other order
    // would never reach it.
    if (cpu.vpclmul_avx2) return digest::Crc32Impl::VclmulAvx2;
    if (cpu.pclmul) return digest::Crc32Impl::Clmul;
    return digest::Crc32Impl::Table;
}

// The variant in use, chosen on the first call.
constinit digest::VariantChoice<digest::Crc32Impl, Update> g_choice{
    variant, digest::crc32_impl_available, best_impl};

}  // namespace

namespace digest {

std::uint32_t crc32_variants::table(std::uint32_t crc, const unsigned char* data, unsigned long long len)
{
    unsigned long long n = 0;
    for (; n + 8 <= len; n += 8) {
        const unsigned char* p = data + n;
        // The running CRC is 32 bits wide, so it overlaps only the first four bytes. They are
        // loaded most significant first to line up with it; p[4] to p[7] are looked up as they
        // are.
        const std::uint32_t x = crc ^ (static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                                       static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]));
        // The slice number is the count of bytes that follow in the group: seven after p[0], none
        // after p[7].
        crc = kSlices[7][x >> 24] ^ kSlices[6][(x >> 16) & 0xFF] ^ kSlices[5][(x >> 8) & 0xFF] ^
              kSlices[4][x & 0xFF] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^ kSlices[0][p[7]];
    }
    // Takes the 0 to 7 bytes left over: a len of 19 makes two rounds of eight and three steps
    // here.
    for (; n < len; ++n) {
        crc = (crc << 8) ^ gTable_Crc32[((crc >> 24) ^ data[n]) & 0xFF];
    }
    return crc;
}

const char* crc32_impl_name(Crc32Impl impl)
{
    switch (impl) {
    case Crc32Impl::Table:
        return "table";
    case Crc32Impl::Clmul:
        return "pclmulqdq";
    case Crc32Impl::VclmulAvx2:
        return "vpclmulqdq-avx2";
    }
    return "?";
}

bool crc32_impl_available(Crc32Impl impl)
{
    switch (impl) {
    case Crc32Impl::Table:
        // Needs no CPU feature, so best_impl has something to fall back on.
        return true;
    case Crc32Impl::Clmul:
        return cpu_features().pclmul;
    case Crc32Impl::VclmulAvx2:
        return cpu_features().vpclmul_avx2;
    }
    return false;
}

Crc32Impl crc32_impl()
{
    return g_choice.impl();
}

bool set_crc32_impl(Crc32Impl impl)
{
    return g_choice.set(impl);
}

void use_best_crc32_impl()
{
    g_choice.use_best();
}

}  // namespace digest

std::uint32_t crc_32_update(std::uint32_t crc, const unsigned char* data, unsigned long long len)
{
    return g_choice.fn()(crc, data, len);
}

unsigned int CRC_32(unsigned char* data, unsigned int len)
{
    return crc_32_update(0, data, len);
}

namespace {

// a * b mod the polynomial, both of degree below 32.
std::uint32_t multiply_mod(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    // Horner's scheme from the top bit of b: multiply the product by x, reduce it, then add a (an
    // XOR) if the bit is set. With a = 2 and b = 3 the product goes 2, then 4 ^ 2 = 6, which is x
    // * (x + 1).
    for (int bit = 31; bit >= 0; --bit) {
        product = (product & 0x80000000u) ? (product << 1) ^ kCrc32Polynomial : product << 1;
        if ((b >> bit) & 1u) product ^= a;
    }
    return product;
}

}  // namespace

std::uint32_t crc_32_shift(std::uint32_t crc, std::uint64_t zeroBytes)
{
    // x^(8 * zeroBytes) by squaring: x^8, x^16, x^32, ... for each set bit.
    std::uint32_t power = 1;
    std::uint32_t square = 0x100;  // x^8
    // For zeroBytes = 5, binary 101, power collects x^8 and x^32, making x^40. It must use square
    // before that is squared for the next bit. For 0 the loop does not run, power stays 1 and the
    // CRC comes back unchanged.
    for (std::uint64_t n = zeroBytes; n != 0; n >>= 1) {
        if (n & 1u) power = multiply_mod(power, square);
        square = multiply_mod(square, square);
    }
    return multiply_mod(crc, power);
}
