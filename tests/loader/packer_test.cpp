// Packer pieces that end-to-end runs cannot reach deterministically.

#include <gtest/gtest.h>

#include "loader/packer.h"
#include "support/tool.h"

namespace {

TEST(ChipValue, PacksUpToFourCharactersAsSignedBytes)
{
    EXPECT_EQ(GetChipValueFromString(""), 0u);
    EXPECT_EQ(GetChipValueFromString("9000"), 0x39303030u);
    EXPECT_EQ(GetChipValueFromString("90001"), 0x39303030u);
    EXPECT_EQ(GetChipValueFromString("9A"), 0x39410000u);
    // Bytes above 0x7F count as negative values, as in the images already in use.
    EXPECT_EQ(GetChipValueFromString("\xFF"), 0xFF000000u);
    EXPECT_EQ(GetChipValueFromString("A\x80"), (0x41u * 256u - 128u) << 16);
}

TEST(ReadEntryData, RefusesAFileThatNoLongerMatchesItsRecord)
{
    vt::TempDir dir;
    const vt::Bytes content = vt::pattern(3000, 1);
    vt::write_bytes(dir / "entry.bin", content);
    const std::string path = (dir / "entry.bin").string();

    std::vector<unsigned char> data;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(read_entry_data(path, 3000, data));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(data.size(), 4096u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), data.begin()));
    EXPECT_TRUE(std::all_of(data.begin() + 3000, data.end(), [](unsigned char c) { return c == 0; }));

    for (std::uint32_t recorded : {2999u, 3001u, 0u}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(read_entry_data(path, recorded, data));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error:entry " + path + " changed while packing,its data does not match its record\n");
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_entry_data(path + ".gone", 3000, data));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error:open " + path + ".gone failed,err=2\n");
}

TEST(SecureTag, OnlyTheTwoTagsAtTheVeryStart)
{
    vt::TempDir dir;
    const std::pair<std::string, bool> cases[] = {
        {"RSAK", true}, {"QXSSrest", true}, {"rsak", false}, {"QXS", false}, {"", false}, {" RSAK", false},
    };
    for (const auto& [content, expected] : cases) {
        vt::write_text(dir / "f.bin", content);
        EXPECT_EQ(HasSecureTag((dir / "f.bin").string()), expected) << content;
    }
    EXPECT_FALSE(HasSecureTag((dir / "missing.bin").string()));
}

}  // namespace
