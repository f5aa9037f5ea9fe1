// SPDX-License-Identifier: MIT
// The streamed file reader: records as they stand in the file, and entries
// copied out through its reused buffer, unscrambled exactly as the reference
// transforms do it over the whole entry, also across the buffer's pieces.

#include <gtest/gtest.h>

#include "loader/image_file.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

using vt::Bytes;

Bytes copied(const loader::ImageFile& file, const loader::Entry& entry, bool unscramble)
{
    Bytes out;
    EXPECT_TRUE(file.copy_entry(entry, unscramble, [&](const std::uint8_t* data, std::size_t n) {
        out.insert(out.end(), data, data + n);
        return true;
    }));
    return out;
}

TEST(ImageFile, CopiesEntriesUnscrambledAcrossPieces)
{
    // Longer than the reader's buffer (a quarter MiB), and a loader entry
    // ending in a short block.
    const Bytes a = vt::pattern((2u << 20) + 1, 1);
    const Bytes b = vt::pattern((1u << 20) + 70001, 2);
    for (const std::uint8_t bootRc4Off : {0, 1}) {
        Bytes stored471 = a;
        if (bootRc4Off == 0) vt::ref_rc4(stored471.data(), stored471.size());
        Bytes storedLoader = b;
        vt::ref_rc4_blocks(storedLoader.data(), storedLoader.size());
        vt::ImageRecipe recipe;
        recipe.bootRc4Off = bootRc4Off;
        recipe.entries471 = {vt::entry("first", stored471, 5)};
        recipe.entriesLoader = {vt::entry("FlashBoot", storedLoader)};
        vt::TempDir dir;
        vt::write_bytes(dir / "image.bin", vt::build_image(recipe));

        loader::ImageFile file;
        ASSERT_EQ(file.open((dir / "image.bin").string()), 0);
        ASSERT_EQ(file.structure(), 0);
        ASSERT_EQ(file.entries().size(), 2u);
        EXPECT_EQ(file.computed_crc(), file.stored_crc());
        const loader::Entry& e471 = file.entries()[0];
        const loader::Entry& eLoader = file.entries()[1];
        EXPECT_EQ(e471.record.name(), "first");
        EXPECT_EQ(e471.record.dataDelay, 5u);
        EXPECT_EQ(e471.storage, bootRc4Off ? loader::Storage::plain : loader::Storage::rc4_whole);
        EXPECT_EQ(eLoader.storage, loader::Storage::rc4_blocks);
        EXPECT_TRUE(copied(file, e471, false) == stored471);
        EXPECT_TRUE(copied(file, e471, true) == a);
        EXPECT_TRUE(copied(file, eLoader, true) == b);
    }
}

// The one pass of unpack: every entry's bytes, unscrambled, from a single walk
// that also gives the CRC-32; entries ending and starting inside one piece
// of the buffer and spanning several, an empty one, and a piece read at an
// arbitrary size by the side-by-side reader.
TEST(ImageFile, OnePassGivesEachEntryAndTheCrc)
{
    const Bytes a = vt::pattern((1u << 20) - 100, 3);  // ends inside a piece
    const Bytes b = vt::pattern(300, 4);                // inside the same piece
    const Bytes c = vt::pattern((2u << 20) + 513, 5);   // spans several pieces
    Bytes s471a = a, s471b = b, sLoader = c;
    vt::ref_rc4(s471a.data(), s471a.size());
    vt::ref_rc4(s471b.data(), s471b.size());
    vt::ref_rc4_blocks(sLoader.data(), sLoader.size());
    vt::ImageRecipe recipe;
    recipe.entries471 = {vt::entry("a", s471a), vt::entry("b", s471b)};
    recipe.entries472 = {vt::entry("empty", Bytes{})};
    recipe.entriesLoader = {vt::entry("c", sLoader)};
    vt::TempDir dir;
    vt::write_bytes(dir / "image.bin", vt::build_image(recipe));

    loader::ImageFile file;
    ASSERT_EQ(file.open((dir / "image.bin").string()), 0);
    ASSERT_TRUE(file.entries_in_order());
    std::vector<Bytes> got(file.entries().size());
    const std::optional<std::uint32_t> crc =
        file.stream_entries([&](std::size_t i, const std::uint8_t* data, std::size_t n) {
            got[i].insert(got[i].end(), data, data + n);
        });
    EXPECT_EQ(crc, file.stored_crc());
    EXPECT_EQ(crc, file.computed_crc());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0] == a);
    EXPECT_TRUE(got[1] == b);
    EXPECT_TRUE(got[2].empty());
    EXPECT_TRUE(got[3] == c);

    // Read side by side in odd sizes, the same bytes.
    for (std::size_t i = 0; i < file.entries().size(); ++i) {
        loader::EntryReader reader(file, file.entries()[i], true);
        Bytes out;
        std::uint8_t piece[777];
        while (const std::optional<std::size_t> n = reader.next(piece, sizeof(piece))) {
            if (*n == 0) break;
            out.insert(out.end(), piece, piece + *n);
        }
        EXPECT_TRUE(out == got[i]) << i;
    }
}

TEST(ImageFile, RefusesWhatIsNoRegularFile)
{
    vt::TempDir dir;
    loader::ImageFile file;
    EXPECT_EQ(file.open(dir.path().string()), EISDIR);
    EXPECT_EQ(file.open((dir / "missing").string()), ENOENT);
    EXPECT_EQ(file.open("/dev/null"), EINVAL);
}

}  // namespace
