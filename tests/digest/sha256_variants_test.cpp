// SPDX-License-Identifier: MIT
// Every SHA-256 compression variant this CPU runs, forced in turn, against a
// textbook SHA-256 (all lengths at all alignments, incremental hashing split
// at odd points) and against coreutils on a large message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "digest/sha2.h"
#include "support/reference.h"
#include "support/shasum.h"
#include "support/tool.h"

namespace digest {
// Failure messages name the variant.
void PrintTo(Sha256Impl impl, std::ostream* os)
{
    *os << sha256_impl_name(impl);
}
}  // namespace digest

namespace {

using digest::Sha256Impl;

class Sha256Variant : public ::testing::TestWithParam<Sha256Impl> {
protected:
    void SetUp() override
    {
        if (!digest::sha256_impl_available(GetParam())) {
            GTEST_SKIP() << digest::sha256_impl_name(GetParam()) << " is not supported by this CPU";
        }
        ASSERT_TRUE(digest::set_sha256_impl(GetParam()));
        ASSERT_EQ(digest::sha256_impl(), GetParam());
    }
    void TearDown() override { digest::use_best_sha256_impl(); }
};

vt::Bytes one_shot(const std::uint8_t* data, std::size_t length)
{
    vt::Bytes digest(32);
    sha256(digest.data(), data, length);
    return digest;
}

TEST_P(Sha256Variant, EveryLengthAtEveryAlignment)
{
    // Lengths over several blocks, with every position of the end of the
    // message (and so of the padding) in its last block; each message is
    // hashed from every offset of a 64-byte-aligned buffer.
    constexpr std::size_t kMaxLength = 1100;
    const vt::Bytes message = vt::pattern(kMaxLength, 33);
    vt::Bytes storage(2 * 64 + kMaxLength);
    std::uint8_t* aligned = storage.data() + (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64);
    for (std::size_t length = 0; length <= kMaxLength; ++length) {
        const vt::Bytes expected = vt::ref_sha256(message.data(), length);
        for (std::size_t offset = 0; offset < 64; ++offset) {
            std::copy_n(message.begin(), length, aligned + offset);
            ASSERT_EQ(one_shot(aligned + offset, length), expected) << "offset " << offset << " length " << length;
        }
    }
}

TEST_P(Sha256Variant, LongerMessagesAndSha224)
{
    const vt::Bytes data = vt::pattern(5000, 12);
    for (std::size_t length : {1024u, 2047u, 4096u, 4159u, 5000u}) {
        EXPECT_EQ(one_shot(data.data(), length), vt::ref_sha256(data.data(), length)) << "length " << length;
    }
    // SHA-224 compresses with the same code.
    vt::Bytes digest(28);
    sha224(digest.data(), data.data(), data.size());
    EXPECT_EQ(digest, vt::sha_sum(data, 224));
}

TEST_P(Sha256Variant, LargeMessageWholeAndSplitAtOddPoints)
{
    const vt::Bytes data = vt::pattern((5u << 20) + 99, 41);
    const vt::Bytes expected = vt::sha_sum(data, 256);
    EXPECT_EQ(one_shot(data.data(), data.size()), expected);

    const std::size_t pieces[] = {1, 63, 64, 65, 3, 127, 129, 4097, 262144, 1 << 20, 55};
    Sha256Context ctx;
    sha256_begin(&ctx);
    std::size_t done = 0;
    for (std::size_t k = 0; done < data.size(); ++k) {
        const std::size_t n = std::min(pieces[k % std::size(pieces)], data.size() - done);
        sha256_hash(data.data() + done, n, &ctx);
        done += n;
    }
    vt::Bytes digest(32);
    sha256_end(digest.data(), &ctx);
    EXPECT_EQ(digest, expected);
}

INSTANTIATE_TEST_SUITE_P(All, Sha256Variant, ::testing::ValuesIn(digest::kSha256Impls),
                         [](const ::testing::TestParamInfo<Sha256Impl>& info) {
                             std::string name = digest::sha256_impl_name(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
