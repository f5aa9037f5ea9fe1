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

Bytes copied(const loader_image::ImageFile& file, const loader_image::Entry& entry, bool unscramble)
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
    // Longer than the reader's 1 MiB buffer, and a loader entry ending in a
    // short block.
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

        loader_image::ImageFile file;
        ASSERT_EQ(file.open((dir / "image.bin").string()), 0);
        ASSERT_EQ(file.structure(), 0);
        ASSERT_EQ(file.entries().size(), 2u);
        EXPECT_EQ(file.computed_crc(), file.stored_crc());
        const loader_image::Entry& e471 = file.entries()[0];
        const loader_image::Entry& eLoader = file.entries()[1];
        EXPECT_EQ(e471.record.name(), "first");
        EXPECT_EQ(e471.record.dataDelay, 5u);
        EXPECT_EQ(e471.storage, bootRc4Off ? loader_image::Storage::plain : loader_image::Storage::rc4_whole);
        EXPECT_EQ(eLoader.storage, loader_image::Storage::rc4_blocks);
        EXPECT_TRUE(copied(file, e471, false) == stored471);
        EXPECT_TRUE(copied(file, e471, true) == a);
        EXPECT_TRUE(copied(file, eLoader, true) == b);
    }
}

TEST(ImageFile, RefusesWhatIsNoRegularFile)
{
    vt::TempDir dir;
    loader_image::ImageFile file;
    EXPECT_EQ(file.open(dir.path().string()), EISDIR);
    EXPECT_EQ(file.open((dir / "missing").string()), ENOENT);
    EXPECT_EQ(file.open("/dev/null"), EINVAL);
}

}  // namespace
