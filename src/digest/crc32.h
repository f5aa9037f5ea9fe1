// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>

// The image CRC-32: polynomial 0x04C10DB7, initial value 0, most significant
// bit first, no reflection and no final XOR.
inline constexpr std::uint32_t kCrc32Polynomial = 0x04C10DB7u;

namespace crc32_detail {
// Entry i is the CRC of the single byte i, computed bit by bit.
constexpr std::array<std::uint32_t, 256> build_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrc32Polynomial : crc << 1;
        }
        table[i] = crc;
    }
    return table;
}

// x^k mod P as a 32-bit remainder (bit i is the coefficient of x^i), by k
// multiplications by x. The carry-less folding multiplies by these values to
// move a block of the message k bits further towards its end.
constexpr std::uint32_t x_pow_mod(unsigned k)
{
    std::uint32_t r = 1;
    for (unsigned n = 0; n < k; ++n) r = (r & 0x80000000u) ? (r << 1) ^ kCrc32Polynomial : r << 1;
    return r;
}
}  // namespace crc32_detail

inline constexpr std::array<std::uint32_t, 256> gTable_Crc32 = crc32_detail::build_table();

unsigned int CRC_32(unsigned char* data, unsigned int len);

// Continues a CRC over more bytes; crc_32_update(0, d, n) == CRC_32(d, n),
// and crc_32_update(crc_32_update(0, a, n), b, m) is the CRC of a followed by b.
std::uint32_t crc_32_update(std::uint32_t crc, const unsigned char* data, unsigned long long len);

// The CRC of a message followed by zeroBytes zero bytes, from the message's
// CRC: crc * x^(8 * zeroBytes) mod the polynomial. The CRC is linear, so the
// CRC of A followed by B is crc_32_shift(CRC(A), |B|) ^ CRC(B), and changing
// bytes inside a message changes its CRC by the shifted CRC of the change.
std::uint32_t crc_32_shift(std::uint32_t crc, std::uint64_t zeroBytes);

namespace digest {

// The ways this build computes the CRC-32. The fastest one the CPU runs is
// chosen on first use; tests force each in turn.
enum class Crc32Impl {
    Table,     // slicing by eight, any processor
    Clmul,     // PCLMULQDQ folding, 128 bytes per step
    VclmulAvx2 // VPCLMULQDQ folding on 256-bit registers, 256 bytes per step
};
inline constexpr Crc32Impl kCrc32Impls[] = {Crc32Impl::Table, Crc32Impl::Clmul, Crc32Impl::VclmulAvx2};

const char* crc32_impl_name(Crc32Impl impl);
bool crc32_impl_available(Crc32Impl impl);
// The variant in use.
Crc32Impl crc32_impl();
// Uses impl from now on; false, and no change, when this CPU cannot run it.
bool set_crc32_impl(Crc32Impl impl);
// Back to the fastest variant this CPU runs.
void use_best_crc32_impl();

}  // namespace digest
