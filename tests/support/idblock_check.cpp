// SPDX-License-Identifier: MIT
#include "support/idblock_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/reference.h"

namespace vt {

namespace {

// Takes an idblock apart in memory: the total size is asserted from the expected payloads,
// scrambling is undone on copies, and the plain bytes are compared piece by piece. The legacy
// check treats its four leading sectors one by one, since they are not all stored alike. The
// new-format check descrambles the whole block at once and hands the front to expect_new_idb_head
// before comparing the images behind it.
Bytes slice(const Bytes& b, std::size_t from, std::size_t length)
{
    // Subtracting only after from is known to fit keeps the test from wrapping, as from + length
    // could.
    if (from > b.size() || length > b.size() - from) {
        ADD_FAILURE() << "slice " << from << "+" << length << " past " << b.size();
        return {};
    }
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + length));
}

}  // namespace

void expect_legacy_idb(const Bytes& idblock, const Bytes& data, const Bytes& boot, bool plainPayloads,
                       const std::string& what)
{
    SCOPED_TRACE(what);
    const std::size_t dataSectors = image_sectors(data.size());
    const std::size_t bootSectors = image_sectors(boot.size());
    // Four leading sectors come before the payloads: 100 bytes of data and 3000 of boot give 4 + 4
    // + 8 = 16 sectors, 8192 bytes.
    ASSERT_EQ(idblock.size(), (4 + dataSectors + bootSectors) * 512);

    Bytes sector0 = slice(idblock, 0, 512);
    // Sector 0 is scrambled even when the payloads are plain, so this does not depend on
    // plainPayloads. RC4 is its own inverse, so applying it again restores the text.
    ref_rc4(sector0.data(), sector0.size());
    EXPECT_EQ(slice(sector0, 0, 4), (Bytes{0x55, 0xAA, 0xF0, 0x0F})) << "tag";
    EXPECT_EQ(le32(sector0, 4), 0u);
    EXPECT_EQ(le32(sector0, 8), plainPayloads ? 1u : 0u) << "rc4Disabled";
    EXPECT_EQ(slice(sector0, 12, 4), (Bytes{4, 0, 4, 0})) << "start sectors";
    EXPECT_TRUE(std::all_of(sector0.begin() + 16, sector0.begin() + 506, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(le16(sector0, 506), dataSectors) << "FlashData sectors";
    EXPECT_EQ(le16(sector0, 508), dataSectors + bootSectors) << "payload sectors";
    EXPECT_EQ(le16(sector0, 510), 0u);

    Bytes sector1(512, 0);
    const Bytes mark = {0x0C, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 'Q', 'X', 'E', '5'};
    std::copy(mark.begin(), mark.end(), sector1.begin());
    EXPECT_EQ(slice(idblock, 512, 512), sector1) << "sector 1 is stored plain";

    // RC4 over zeros leaves the bare keystream, so sectors 2 and 3 must be zero sectors, each
    // scrambled from a fresh start of the cipher.
    Bytes keystream(512, 0);
    ref_rc4(keystream.data(), keystream.size());
    EXPECT_EQ(slice(idblock, 1024, 512), keystream) << "sector 2";
    EXPECT_EQ(slice(idblock, 1536, 512), keystream) << "sector 3";

    Bytes payloads = slice(idblock, 2048, idblock.size() - 2048);
    if (!plainPayloads) ref_rc4_blocks(payloads.data(), payloads.size());
    EXPECT_EQ(slice(payloads, 0, dataSectors * 512), padded_image(data)) << "FlashData payload";
    EXPECT_EQ(slice(payloads, dataSectors * 512, bootSectors * 512), padded_image(boot)) << "FlashBoot payload";
}

void expect_new_idb(const Bytes& idblock, const HeadExpectation& want, bool scrambled, const std::string& what)
{
    SCOPED_TRACE(what);
    std::size_t total = want.headSize;
    for (const Bytes& image : want.images) total += padded_image(image).size();
    ASSERT_EQ(idblock.size(), total);

    Bytes plain = idblock;
    // Descrambling from offset 0 keeps the 512-byte blocks aligned with the stored sectors; here
    // the head is scrambled along with the images.
    if (scrambled) ref_rc4_blocks(plain.data(), plain.size());
    expect_new_idb_head(slice(plain, 0, want.headSize), want, what);
    std::size_t at = want.headSize;
    for (std::size_t k = 0; k < want.images.size(); ++k) {
        const Bytes padded = padded_image(want.images[k]);
        EXPECT_EQ(slice(plain, at, padded.size()), padded) << "image " << k;
        // Advances by the padded size, so an empty image takes no room and the next is expected at
        // the same offset.
        at += padded.size();
    }
}

}  // namespace vt
