// SPDX-License-Identifier: MIT
// Every CRC-32 variant this CPU runs, forced in turn, against the bit-by-bit
// reference: all lengths at all alignments around the folding steps, CRCs
// continued from any value and across odd splits, and the fold multipliers.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "digest/crc32.h"
#include "support/reference.h"
#include "support/tool.h"

namespace digest {
// Failure messages name the variant.
void PrintTo(Crc32Impl impl, std::ostream* os)
{
    *os << crc32_impl_name(impl);
}
}  // namespace digest

namespace {

using digest::Crc32Impl;

class Crc32Variant : public ::testing::TestWithParam<Crc32Impl> {
protected:
    void SetUp() override
    {
        if (!digest::crc32_impl_available(GetParam())) {
            GTEST_SKIP() << digest::crc32_impl_name(GetParam()) << " is not supported by this CPU";
        }
        ASSERT_TRUE(digest::set_crc32_impl(GetParam()));
        ASSERT_EQ(digest::crc32_impl(), GetParam());
    }
    void TearDown() override { digest::use_best_crc32_impl(); }
};

TEST_P(Crc32Variant, EveryLengthAtEveryAlignment)
{
    // Past two folding setups (256 bytes) and several 128-byte steps, so every
    // mix of whole steps, whole 16-byte blocks and a tail is met.
    constexpr std::size_t kMaxLength = 2600;
    const vt::Bytes data = vt::pattern(64 + kMaxLength, 21);
    for (std::size_t offset = 0; offset < 64; ++offset) {
        const std::uint8_t* start = data.data() + offset;
        std::uint32_t expected = 0;
        for (std::size_t length = 0; length <= kMaxLength; ++length) {
            ASSERT_EQ(crc_32_update(0, start, length), expected) << "offset " << offset << " length " << length;
            expected = vt::ref_crc32_update(expected, start + length, 1);
        }
    }
}

TEST_P(Crc32Variant, LongerLengthsAndCheckValues)
{
    const vt::Bytes data = vt::pattern(9000, 4);
    for (std::size_t length : {2048u, 2049u, 4095u, 4096u, 4111u, 8191u, 8999u}) {
        for (std::size_t offset : {0u, 1u, 13u, 31u}) {
            const std::size_t n = length - offset;
            EXPECT_EQ(crc_32_update(0, data.data() + offset, n), vt::ref_crc32(data.data() + offset, n))
                << "offset " << offset << " length " << n;
        }
    }
    std::string digits = "123456789";
    EXPECT_EQ(CRC_32(reinterpret_cast<unsigned char*>(digits.data()), 9), 0x889A9615u);
}

TEST_P(Crc32Variant, ContinuesFromAnyCrc)
{
    const vt::Bytes data = vt::pattern(3000, 8);
    for (std::uint32_t crc : {0xFFFFFFFFu, 0x80000001u, 0x12345678u}) {
        for (std::size_t length : {0u, 1u, 3u, 255u, 256u, 257u, 1000u, 3000u}) {
            EXPECT_EQ(crc_32_update(crc, data.data(), length), vt::ref_crc32_update(crc, data.data(), length))
                << std::hex << crc << std::dec << " length " << length;
        }
    }
}

TEST_P(Crc32Variant, LargeBufferWholeAndSplitAtOddPoints)
{
    const vt::Bytes data = vt::pattern((3u << 20) + 77, 17);
    const std::uint8_t* start = data.data() + 5;
    const std::size_t length = data.size() - 5;
    const std::uint32_t expected = vt::ref_crc32(start, length);
    EXPECT_EQ(crc_32_update(0, start, length), expected);

    const std::size_t pieces[] = {1, 7, 63, 64, 65, 129, 255, 256, 257, 4095, 65537, 1 << 20};
    std::uint32_t crc = 0;
    std::size_t done = 0;
    for (std::size_t k = 0; done < length; ++k) {
        const std::size_t n = std::min(pieces[k % std::size(pieces)], length - done);
        crc = crc_32_update(crc, start + done, n);
        done += n;
    }
    EXPECT_EQ(crc, expected);
}

INSTANTIATE_TEST_SUITE_P(All, Crc32Variant, ::testing::ValuesIn(digest::kCrc32Impls),
                         [](const ::testing::TestParamInfo<Crc32Impl>& info) {
                             std::string name = digest::crc32_impl_name(info.param);
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

// x^k mod P is the CRC of the byte 0x01 followed by (k - 32) / 8 zero bytes:
// that message is the polynomial x^(k-32), and the CRC multiplies by x^32.
TEST(Crc32FoldMultipliers, AreThePowersOfXModuloThePolynomial)
{
    EXPECT_EQ(crc32_detail::x_pow_mod(0), 1u);
    EXPECT_EQ(crc32_detail::x_pow_mod(31), 0x80000000u);
    for (unsigned k = 32; k <= 2112; k += 8) {
        vt::Bytes message((k - 32) / 8 + 1, 0);
        message[0] = 0x01;
        ASSERT_EQ(crc32_detail::x_pow_mod(k), vt::ref_crc32(message)) << "k " << k;
    }
}

}  // namespace
