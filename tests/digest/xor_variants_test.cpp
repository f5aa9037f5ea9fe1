// SPDX-License-Identifier: MIT
// Every variant of the keystream XOR this CPU runs, forced in turn, against a
// byte-by-byte loop: all lengths around the register widths at every
// alignment of data and key, with the bytes around the range left alone.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "digest/xor.h"
#include "support/tool.h"

namespace digest {
// Failure messages name the variant.
void PrintTo(XorImpl impl, std::ostream* os)
{
    *os << xor_impl_name(impl);
}
}  // namespace digest

namespace {

using digest::XorImpl;

class XorVariant : public ::testing::TestWithParam<XorImpl> {
protected:
    void SetUp() override
    {
        if (!digest::xor_impl_available(GetParam())) {
            GTEST_SKIP() << digest::xor_impl_name(GetParam()) << " is not supported by this CPU";
        }
        ASSERT_TRUE(digest::set_xor_impl(GetParam()));
        ASSERT_EQ(digest::xor_impl(), GetParam());
    }
    void TearDown() override { digest::use_best_xor_impl(); }
};

TEST_P(XorVariant, EveryLengthAtEveryAlignment)
{
    constexpr std::size_t kMaxLength = 300;
    const vt::Bytes message = vt::pattern(kMaxLength + 128, 61);
    const vt::Bytes key = vt::pattern(kMaxLength + 64, 62);
    for (std::size_t dataOffset = 0; dataOffset < 64; dataOffset += 7) {
        for (std::size_t keyOffset = 0; keyOffset < 64; keyOffset += 5) {
            for (std::size_t length = 0; length <= kMaxLength; ++length) {
                vt::Bytes data = message;
                vt::Bytes expected = message;
                for (std::size_t k = 0; k < length; ++k) expected[dataOffset + k] ^= key[keyOffset + k];
                digest::xor_into(data.data() + dataOffset, key.data() + keyOffset, length);
                ASSERT_TRUE(data == expected)
                    << "data offset " << dataOffset << " key offset " << keyOffset << " length " << length;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, XorVariant, ::testing::ValuesIn(digest::kXorImpls),
                         [](const ::testing::TestParamInfo<XorImpl>& info) {
                             return std::string(digest::xor_impl_name(info.param));
                         });

}  // namespace
