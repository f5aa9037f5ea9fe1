// SPDX-License-Identifier: MIT
// The two transforms every user of the image format shares: the CRC-32 with
// its table and the RC4 scrambling over the built-in key.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "digest/crc32.h"
#include "digest/rc4.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

TEST(Crc32, TableHasTheTellingEntries)
{
    EXPECT_EQ(gTable_Crc32[0], 0x00000000u);
    EXPECT_EQ(gTable_Crc32[1], 0x04C10DB7u);
    EXPECT_EQ(gTable_Crc32[2], 0x09821B6Eu);
    EXPECT_EQ(gTable_Crc32[3], 0x0D4316D9u);
    EXPECT_EQ(gTable_Crc32[255], 0xB1F880B4u);
}

TEST(Crc32, CheckValues)
{
    std::string digits = "123456789";
    std::string abc = "abc";
    EXPECT_EQ(CRC_32(reinterpret_cast<unsigned char*>(digits.data()), 9), 0x889A9615u);
    EXPECT_EQ(CRC_32(reinterpret_cast<unsigned char*>(abc.data()), 3), 0x3A06543Eu);
    EXPECT_EQ(CRC_32(nullptr, 0), 0u);
}

TEST(Crc32, MatchesBitwiseReferenceAndContinues)
{
    vt::Bytes data = vt::pattern(5000, 7);
    const std::uint32_t whole = CRC_32(data.data(), static_cast<unsigned>(data.size()));
    EXPECT_EQ(whole, vt::ref_crc32(data));
    const std::uint32_t first = crc_32_update(0, data.data(), 1234);
    EXPECT_EQ(crc_32_update(first, data.data() + 1234, data.size() - 1234), whole);
    // Every length and start around the eight-byte steps of the fast path.
    for (std::size_t start = 0; start < 9; ++start) {
        for (std::size_t length = 0; length < 40; ++length) {
            EXPECT_EQ(crc_32_update(0, data.data() + start, length), vt::ref_crc32(data.data() + start, length))
                << start << "+" << length;
        }
    }
}

TEST(Rc4, MatchesTextbookRc4OverTheFormatKey)
{
    for (std::size_t length : {0u, 1u, 255u, 256u, 512u, 3000u}) {
        vt::Bytes data = vt::pattern(length, 3);
        vt::Bytes expected = data;
        vt::ref_rc4(expected.data(), expected.size());
        P_RC4(data.data(), static_cast<unsigned>(data.size()));
        EXPECT_EQ(data, expected) << "length " << length;
    }
}

TEST(Rc4, IsItsOwnInverseAndRestartsOnEveryCall)
{
    vt::Bytes plain = vt::pattern(1024, 9);
    vt::Bytes data = plain;
    P_RC4(data.data(), 1024);
    EXPECT_NE(data, plain);
    P_RC4(data.data(), 1024);
    EXPECT_EQ(data, plain);

    // Two calls over zero bytes give the same keystream.
    unsigned char a[64] = {};
    unsigned char b[64] = {};
    P_RC4(a, 64);
    P_RC4(b, 64);
    EXPECT_EQ(std::memcmp(a, b, 64), 0);
}

TEST(Rc4, BlockwiseRestartsEvery512BytesAndTransformsAShortTailAlone)
{
    for (std::size_t length : {512u, 2048u, 1300u, 100u}) {
        vt::Bytes data = vt::pattern(length, 11);
        vt::Bytes expected = data;
        vt::ref_rc4_blocks(expected.data(), expected.size());
        P_RC4_blocks(data.data(), data.size());
        EXPECT_EQ(data, expected) << "length " << length;
    }
    // One whole-buffer call over block-wise data restores only the first block.
    vt::Bytes plain = vt::pattern(2048, 5);
    vt::Bytes data = plain;
    P_RC4_blocks(data.data(), data.size());
    P_RC4(data.data(), 2048);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 512, data.begin()));
    EXPECT_FALSE(std::equal(plain.begin() + 512, plain.begin() + 1024, data.begin() + 512));
}

}  // namespace

TEST(Rc4, StreamInPiecesEqualsOneCallOverTheWhole)
{
    const vt::Bytes plain = vt::pattern(5000, 4);
    vt::Bytes expected = plain;
    vt::ref_rc4(expected.data(), expected.size());
    // Piece lengths that cross the 256-byte wrap of the state index at
    // different places, and empty pieces.
    for (std::size_t piece : {1u, 7u, 255u, 256u, 512u, 4999u}) {
        vt::Bytes data = plain;
        digest::Rc4Stream stream;
        stream.apply(data.data(), 0);
        for (std::size_t at = 0; at < data.size(); at += piece) {
            stream.apply(data.data() + at, std::min(piece, data.size() - at));
        }
        EXPECT_EQ(data, expected) << "pieces of " << piece;
    }
}
