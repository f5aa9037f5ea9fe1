// SPDX-License-Identifier: MIT
// The RC4 paths against textbook RC4: the whole-entry keystream at every
// length and alignment and continued across calls split at odd points, and
// the block-wise transform applied from any position inside an entry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "digest/rc4.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

TEST(Rc4Stream, EveryLengthAtEveryAlignment)
{
    constexpr std::size_t kMaxLength = 3000;
    const vt::Bytes message = vt::pattern(kMaxLength, 51);
    vt::Bytes expected = message;
    vt::ref_rc4(expected.data(), expected.size());  // the prefix of a longer stream is the shorter stream
    vt::Bytes storage(2 * 64 + kMaxLength);
    std::uint8_t* aligned = storage.data() + (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64);
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t length = 0; length <= kMaxLength; length += (length < 300 ? 1 : 37)) {
            std::copy_n(message.begin(), length, aligned + offset);
            digest::Rc4Stream stream;
            stream.apply(aligned + offset, length);
            ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length),
                                   aligned + offset))
                << "offset " << offset << " length " << length;
        }
    }
}

TEST(Rc4Stream, ContinuesAcrossCallsAndRestarts)
{
    const vt::Bytes message = vt::pattern((2u << 20) + 333, 52);
    vt::Bytes expected = message;
    vt::ref_rc4(expected.data(), expected.size());

    vt::Bytes whole = message;
    P_RC4(whole.data(), static_cast<unsigned>(whole.size()));
    EXPECT_EQ(whole, expected);

    const std::size_t pieces[] = {1, 7, 8, 9, 255, 256, 257, 3, 4096, 65537, 0, 511};
    digest::Rc4Stream stream;
    vt::Bytes pieced = message;
    std::size_t done = 0;
    for (std::size_t k = 0; done < pieced.size(); ++k) {
        const std::size_t n = std::min(pieces[k % std::size(pieces)], pieced.size() - done);
        stream.apply(pieced.data() + done, n);
        done += n;
    }
    EXPECT_EQ(pieced, expected);

    // After a restart the keystream begins again.
    stream.restart();
    vt::Bytes again = message;
    stream.apply(again.data(), 1000);
    EXPECT_TRUE(std::equal(again.begin(), again.begin() + 1000, expected.begin()));
}

TEST(Rc4Stream, PiecesAroundTheEndOfThePrecomputedPart)
{
    // The table ends and the generator takes over inside a call, at a call's
    // boundary, and after an empty call that ends exactly on it.
    constexpr std::size_t kEnd = digest::kRc4PrecomputedLength;
    const vt::Bytes message = vt::pattern(kEnd + 5000, 54);
    vt::Bytes expected = message;
    vt::ref_rc4(expected.data(), expected.size());
    const std::vector<std::vector<std::size_t>> splits = {
        {kEnd - 1, 1, 2},       {kEnd, 0, 1, 4999},    {kEnd + 1, 4999},
        {kEnd - 7, 14, 4993},   {1, kEnd - 2, 1, 0, 3}, {kEnd + 5000},
    };
    for (const std::vector<std::size_t>& split : splits) {
        vt::Bytes pieced = message;
        digest::Rc4Stream stream;
        std::size_t done = 0;
        for (std::size_t n : split) {
            stream.apply(pieced.data() + done, n);
            done += n;
        }
        stream.apply(pieced.data() + done, pieced.size() - done);
        EXPECT_EQ(pieced, expected) << "first piece " << split.front();
        // A stream restarted past the table begins at the first byte again.
        stream.restart();
        vt::Bytes again = message;
        stream.apply(again.data(), again.size());
        EXPECT_EQ(again, expected) << "restarted, first piece " << split.front();
    }
}

TEST(Rc4Blocks, KeystreamIsTheFirstBlockOfTheStream)
{
    vt::Bytes expected(digest::kRc4BlockSize, 0);
    vt::ref_rc4(expected.data(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), digest::rc4_block_keystream()));
}

TEST(Rc4Blocks, AnyPieceOfAnEntryFromAnyPosition)
{
    // An entry of whole and partial blocks scrambled in pieces that start and
    // end anywhere inside a block, at every alignment of the buffer.
    const vt::Bytes message = vt::pattern(6 * 512 + 200, 53);
    vt::Bytes expected = message;
    vt::ref_rc4_blocks(expected.data(), expected.size());

    struct Split {
        std::size_t first;
        std::size_t piece;
    };
    for (const Split& split : {Split{0, 512}, Split{1, 511}, Split{100, 700}, Split{511, 1}, Split{513, 1023},
                               Split{7, 3000}, Split{0, 1 << 20}}) {
        for (std::size_t offset = 0; offset < 64; offset += 9) {
            vt::Bytes storage(offset + message.size());
            std::copy(message.begin(), message.end(), storage.begin() + static_cast<std::ptrdiff_t>(offset));
            std::uint8_t* data = storage.data() + offset;
            std::size_t done = 0;
            for (std::size_t n = std::min(split.first, message.size()); done < message.size();
                 n = std::min(split.piece, message.size() - done)) {
                digest::rc4_blocks_at(data + done, n, done);
                done += n;
            }
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data))
                << "first " << split.first << " piece " << split.piece << " offset " << offset;
        }
    }
}

}  // namespace
