// SPDX-License-Identifier: MIT
// The CRC-16 with its table builder, and the image CRC-32 over the first
// bytes of a file.

#include <gtest/gtest.h>

#include <string>

#include "digest/crc.h"
#include "digest/crc32.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

// Bit-by-bit CRC-16, polynomial 0x1021, initial 0, unreflected.
std::uint16_t bitwise_crc16(const vt::Bytes& data)
{
    std::uint16_t crc = 0;
    for (std::uint8_t byte : data) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (top) crc ^= 0x1021;
        }
    }
    return crc;
}

TEST(Crc16, TableOfThePolynomial)
{
    unsigned short table[256];
    CRCBuildTable16(0x1021, table);
    EXPECT_EQ(table[0], 0x0000);
    EXPECT_EQ(table[1], 0x1021);
    EXPECT_EQ(table[2], 0x2042);
    EXPECT_EQ(table[255], 0x1EF0);

    // The table belongs to the polynomial it is given.
    CRCBuildTable16(0x8005, table);
    EXPECT_EQ(table[1], 0x8005);
}

TEST(Crc16, CheckValuesAndBitwiseReference)
{
    const struct {
        std::string text;
        unsigned short crc;
    } checks[] = {{"123456789", 0x31C3}, {"abc", 0x9DD6}, {"", 0x0000}};
    for (const auto& check : checks) {
        std::string text = check.text;
        EXPECT_EQ(CRC_16(reinterpret_cast<unsigned char*>(text.data()), static_cast<unsigned>(text.size())), check.crc)
            << check.text;
    }
    vt::Bytes data = vt::pattern(4000, 17);
    EXPECT_EQ(CRC_16(data.data(), static_cast<unsigned>(data.size())), bitwise_crc16(data));
}

TEST(Crc32File, CoversTheFirstLengthBytesOrTheWholeShorterFile)
{
    vt::TempDir dir;
    const vt::Bytes data = vt::pattern(5000, 23);
    const std::string file = (dir / "data.bin").string();
    vt::write_bytes(file, data);
    const std::string empty = (dir / "empty.bin").string();
    vt::write_bytes(empty, {});

    const struct {
        std::string path;
        long long length;
        std::uint32_t crc;
    } cases[] = {
        {(dir / "missing.bin").string(), 100, 0},
        {file, 0, 0},
        {file, -5, 0},
        {file, 1, vt::ref_crc32(data.data(), 1)},
        {file, 1024, vt::ref_crc32(data.data(), 1024)},
        {file, 1025, vt::ref_crc32(data.data(), 1025)},
        {file, 4999, vt::ref_crc32(data.data(), 4999)},
        {file, 5000, vt::ref_crc32(data)},
        // Shorter than asked for: the CRC of every byte the file has.
        {file, 5001, vt::ref_crc32(data)},
        {file, 1LL << 40, vt::ref_crc32(data)},
        {empty, 10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRC_32_File(c.path.c_str(), c.length), c.crc) << c.path << " length " << c.length;
    }
}

}  // namespace

namespace {

// The shift that joins CRCs: against the bit-by-bit reference over real
// zeros, and the join of two pieces at every kind of length.
TEST(Crc32Shift, EqualsAppendingZerosAndJoinsPieces)
{
    const vt::Bytes head = vt::pattern(777, 5);
    const std::uint32_t crcHead = vt::ref_crc32(head.data(), head.size());
    for (std::size_t zeros : {0u, 1u, 3u, 4u, 511u, 2048u, 65537u, 1048583u}) {
        SCOPED_TRACE(zeros);
        vt::Bytes padded = head;
        padded.resize(head.size() + zeros, 0);
        EXPECT_EQ(crc_32_shift(crcHead, zeros), vt::ref_crc32(padded.data(), padded.size()));

        const vt::Bytes tail = vt::pattern(zeros, 6);
        vt::Bytes joined = head;
        joined.insert(joined.end(), tail.begin(), tail.end());
        EXPECT_EQ(crc_32_shift(crcHead, tail.size()) ^ vt::ref_crc32(tail.data(), tail.size()),
                  vt::ref_crc32(joined.data(), joined.size()));
    }
    // 4 GiB of zeros and more: the exponent's high bits.
    EXPECT_EQ(crc_32_shift(crc_32_shift(crcHead, 1ull << 32), 1ull << 32), crc_32_shift(crcHead, 1ull << 33));
}

// The GPT checksum: the standard check value, and any split of a message
// continuing to the same answer.
TEST(Crc32Reflected, CheckValueAndContinuation)
{
    const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(digest::crc_32_reflected(0, check, sizeof(check)), 0xCBF43926u);
    EXPECT_EQ(digest::crc_32_reflected(0, nullptr, 0), 0u);
    const vt::Bytes bytes = vt::pattern(16384, 7);
    const std::uint32_t whole = digest::crc_32_reflected(0, bytes.data(), bytes.size());
    for (std::size_t split : {0u, 1u, 92u, 128u, 16383u}) {
        SCOPED_TRACE(split);
        const std::uint32_t head = digest::crc_32_reflected(0, bytes.data(), split);
        EXPECT_EQ(digest::crc_32_reflected(head, bytes.data() + split, bytes.size() - split), whole);
    }
}

}  // namespace
