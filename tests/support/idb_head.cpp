// SPDX-License-Identifier: MIT
#include "support/idb_head.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/reference.h"
#include "support/shasum.h"

namespace vt {

namespace {

// Walks a head from front to back: fixed fields, four image records, then the digest over all of
// that. The start sector a record must hold is carried over from the records before it, so the
// expected images have to be in stored order. The head's size is asserted before anything else,
// because the slicing and zero-testing helpers do no bounds checks.
bool all_zero(const Bytes& b, std::size_t from, std::size_t to)
{
    return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t x) { return x == 0; });
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t length)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + length));
}

}  // namespace

Bytes padded_image(const Bytes& image)
{
    Bytes padded = image;
    // This only grows the copy: 2049 bytes need 8 sectors and become 4096, while an empty image
    // stays empty.
    padded.resize(std::size_t{image_sectors(image.size())} * 512, 0);
    return padded;
}

void expect_new_idb_head(const Bytes& head, const HeadExpectation& want, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(head.size(), want.headSize);
    EXPECT_EQ(slice(head, 0, 4), (Bytes{'Q', 'X', 'N', 'S'}));
    EXPECT_EQ(le32(head, 4), 0u);
    EXPECT_EQ(le16(head, 8), 0x0180);
    EXPECT_EQ(le16(head, 10), want.images.size());
    EXPECT_EQ(le32(head, 12), 1u);
    EXPECT_TRUE(all_zero(head, 16, 48));
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(le32(head, 48 + 4 * i), want.boot0[i]) << "boot0 word " << i;
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(le32(head, 88 + 4 * i), want.boot1[i]) << "boot1 word " << i;

    // The first image follows the head: sector 4 after a 2048-byte head. If it has 3000 bytes it
    // takes 8 sectors, so the next must start at 12.
    std::uint32_t next = static_cast<std::uint32_t>(want.headSize / 512);
    for (std::size_t k = 0; k < 4; ++k) {
        // Records lie at 120, 208, 296 and 384; the last ends at 472, where the zero check after
        // the loop takes over.
        const std::size_t r = 120 + 88 * k;
        if (k >= want.images.size()) {
            EXPECT_TRUE(all_zero(head, r, r + 88)) << "unused record " << k;
            continue;
        }
        const Bytes& image = want.images[k];
        const std::uint32_t sectors = image_sectors(image.size());
        EXPECT_EQ(le16(head, r), next) << "start sector of image " << k;
        EXPECT_EQ(le16(head, r + 2), sectors) << "sector count of image " << k;
        // When given, imageParams must hold two words for each image, as they are indexed without
        // a check.
        const bool params = !want.imageParams.empty();
        EXPECT_EQ(le32(head, r + 4), params ? want.imageParams[2 * k] : 0xFFFFFFFFu) << "load address " << k;
        EXPECT_EQ(le32(head, r + 8), params ? want.imageParams[2 * k + 1] : 0u) << "flag " << k;
        EXPECT_EQ(le32(head, r + 12), k + 1) << "image number " << k;
        EXPECT_TRUE(all_zero(head, r + 16, r + 24)) << "record " << k;
        // An empty image must carry 32 zero bytes, not the SHA-256 of an empty message.
        const Bytes digest = image.empty() ? Bytes(32, 0) : sha_sum(padded_image(image), 256);
        EXPECT_EQ(slice(head, r + 24, 32), digest) << "digest of image " << k;
        EXPECT_TRUE(all_zero(head, r + 56, r + 88)) << "record " << k;
        next += sectors;
    }
    EXPECT_TRUE(all_zero(head, 472, 1536));
    // The image digests lie inside the 1536 bytes covered here, so this one depends on them too.
    EXPECT_EQ(slice(head, 1536, 32), sha_sum(slice(head, 0, 1536), 256)) << "head digest";
    EXPECT_TRUE(all_zero(head, 1568, head.size()));
}

}  // namespace vt
