// SPDX-License-Identifier: MIT
// The idblock units and the two legacy header sectors, byte for byte.

#include <gtest/gtest.h>

#include "idblock/fixed_api.h"
#include "idblock/layout.h"
#include "loader/qxboot.h"
#include "support/image_builder.h"
#include "support/tool.h"

namespace {

using vt::Bytes;

TEST(IdbSectorCount, WholeUnitsOfFourSectors)
{
    const struct {
        std::uint64_t length;
        std::uint64_t sectors;
    } cases[] = {
        {0, 0},          {1, 4},          {511, 4},         {2047, 4},   {2048, 4}, {2049, 8},
        {4096, 8},       {4097, 12},      {6144, 12},       {3000, 8},   {100, 4},
        // Past what the 16-bit fields hold: still exact in 64 bits.
        {65536ull * 512, 65536},         {0xFFFFFFFFull, 8388608}, {1ull << 40, 1ull << 31},
        {(1ull << 62) + 1, (1ull << 53) + 4},
    };
    for (const auto& c : cases) EXPECT_EQ(idblock::sector_count(c.length), c.sectors) << c.length;
}

TEST(IdbSector0, FieldsOverAClearedSector)
{
    // The payload field keeps the low 16 bits of data plus boot: 65532 + 8 = 65540 is stored as 4.
    const struct {
        unsigned short data;
        unsigned short boot;
        std::uint16_t payload;
    } cases[] = {{8, 12, 20}, {0, 4, 4}, {0, 0, 0}, {65532, 8, 4}, {65535, 65535, 65534}};
    for (const auto& c : cases) {
        // The 0xCC fill makes a byte that was not cleared show up in the comparison. The call also
        // shows that a null first argument is accepted.
        Bytes sector(512, 0xCC);
        make_idb_sector0(nullptr, sector.data(), c.data, c.boot);

        Bytes expected(512, 0);
        expected[0] = 0x55;
        expected[1] = 0xAA;
        expected[2] = 0xF0;
        expected[3] = 0x0F;
        expected[12] = 4;
        expected[14] = 4;
        expected[506] = static_cast<std::uint8_t>(c.data);
        expected[507] = static_cast<std::uint8_t>(c.data >> 8);
        expected[508] = static_cast<std::uint8_t>(c.payload);
        expected[509] = static_cast<std::uint8_t>(c.payload >> 8);
        EXPECT_EQ(sector, expected) << c.data << " + " << c.boot;
    }
}

// The fixed forms that take an image: its Rc4DisableFlag marks the payloads
// as stored plain, in sector 0 and in the header sector 0 becomes (scrambled);
// without the flag, or without an image, nothing is marked.
TEST(IdbSector0, TheImageOfTheFixedFormsGivesTheRc4DisabledMark)
{
    for (const std::uint8_t flag : {0, 1}) {
        const Bytes image = vt::build_image(vt::loader_image({vt::entry("FlashData", vt::pattern(10, 1))}, flag));
        unsigned char* copy = new unsigned char[image.size()];
        std::copy(image.begin(), image.end(), copy);
        CQXBoot boot(copy, static_cast<unsigned int>(image.size()));
        ASSERT_EQ(boot.ObjectInit(), 0);

        Bytes sector(512, 0xCC);
        make_idb_sector0(&boot, sector.data(), 4, 4);
        Bytes plain(512, 0xCC);
        idblock::make_idb_sector0(flag != 0, plain.data(), 4, 4);
        EXPECT_EQ(sector, plain) << "flag " << int{flag};
        EXPECT_EQ(sector[idblock::kS0Rc4DisabledOffset], flag);

        Bytes header(2048, 0xCC);
        put_legacy_header(&boot, header.data(), 4, 4);
        Bytes expected(2048, 0xCC);
        idblock::put_legacy_header(flag != 0, expected.data(), 4, 4);
        EXPECT_EQ(header, expected) << "flag " << int{flag};
    }
    Bytes none(2048, 0xCC);
    put_legacy_header(nullptr, none.data(), 4, 4);
    Bytes unmarked(2048, 0xCC);
    idblock::put_legacy_header(false, unmarked.data(), 4, 4);
    EXPECT_EQ(none, unmarked);
}

TEST(IdbSector1, MarkAndNameTagOverAClearedSector)
{
    Bytes sector(512, 0xCC);
    idblock::make_idb_sector1(sector.data());
    Bytes expected(512, 0);
    const Bytes start = {0x0C, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 'Q', 'X', 'E', '5'};
    std::copy(start.begin(), start.end(), expected.begin());
    EXPECT_EQ(sector, expected);
}

}  // namespace
