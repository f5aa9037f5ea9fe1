// SPDX-License-Identifier: MIT
// What extract selects of an image, and the writer under the inspector's
// files: never over the image read, the path untouched when a copy fails.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "inspect/extract.h"
#include "support/image_builder.h"
#include "support/tool.h"

namespace {

using vt::Bytes;

TEST(Extract, SelectsEntriesByNameKindAndIndex)
{
    vt::ImageRecipe recipe;
    recipe.entries471 = {vt::entry("ddr", Bytes(2048, 1)), vt::entry("usb", Bytes(2048, 2))};
    recipe.entries472 = {vt::entry("ddr", Bytes(2048, 3))};
    vt::TempDir dir;
    vt::write_bytes(dir / "image.bin", vt::build_image(recipe));
    loader::ImageFile image;
    ASSERT_EQ(image.open((dir / "image.bin").string()), 0);

    // Each selection with the places in entries() it takes.
    const auto selects = [&image](const inspect::Selection& selection) {
        std::vector<std::size_t> got;
        for (const inspect::Entry* e : inspect::selected_entries(image, selection)) {
            got.push_back(static_cast<std::size_t>(e - image.entries().data()));
        }
        return got;
    };
    using Places = std::vector<std::size_t>;
    EXPECT_EQ(selects({.name = "ddr"}), (Places{0, 2}));
    EXPECT_EQ(selects({.name = "ddr", .kind = ENTRY472}), (Places{2}));
    EXPECT_EQ(selects({.kind = ENTRY471, .index = 1}), (Places{1}));
    EXPECT_EQ(selects({.name = "usb", .kind = ENTRY472}), (Places{}));
    EXPECT_EQ(selects({.index = 0}), (Places{0, 2}));

    const std::vector<inspect::Payload> payloads = {{.name = "FlashData"}, {.name = "FlashBoot"}};
    EXPECT_EQ(inspect::selected_payload(payloads, {.name = "FlashBoot"}), &payloads[1]);
    EXPECT_EQ(inspect::selected_payload(payloads, {.index = 0}), &payloads[0]);
    EXPECT_EQ(inspect::selected_payload(payloads, {.name = "FlashBoot", .index = 0}), nullptr);
}

TEST(Extract, WriterKeepsThePathUnlessTheCopyCompletes)
{
    vt::TempDir dir;
    vt::write_bytes(dir / "image.bin", Bytes(100, 7));
    vt::write_bytes(dir / "out.bin", Bytes{1, 2, 3});
    loader::ImageFile image;
    ASSERT_EQ(image.open((dir / "image.bin").string()), 0);
    const std::string image_path = (dir / "image.bin").string();
    const std::string out = (dir / "out.bin").string();

    // Over the image itself: refused, the image as it was.
    Status s = inspect::write_copy(image_path, image.file(), image_path, LinkAtPath::follow,
                                   [](const inspect::Sink& sink) { return sink(nullptr, 0); });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.failure().kind, Fail::kOutputIsInput);
    EXPECT_EQ(vt::read_bytes(dir / "image.bin"), Bytes(100, 7));

    // A read that fails half-way: the input named, the output as it was.
    s = inspect::write_copy(out, image.file(), image_path, LinkAtPath::follow, [](const inspect::Sink& sink) {
        const std::uint8_t half[2] = {9, 9};
        sink(half, 2);
        errno = EIO;
        return false;
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.failure().kind, Fail::kRead);
    EXPECT_EQ(s.failure().subject, image_path);
    EXPECT_EQ(s.failure().err, EIO);
    EXPECT_EQ(vt::read_bytes(dir / "out.bin"), (Bytes{1, 2, 3}));

    // A whole copy replaces it.
    s = inspect::write_copy(out, image.file(), image_path, LinkAtPath::follow, [](const inspect::Sink& sink) {
        const std::uint8_t bytes[3] = {4, 5, 6};
        return sink(bytes, 3);
    });
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(vt::read_bytes(dir / "out.bin"), (Bytes{4, 5, 6}));
}

}  // namespace
