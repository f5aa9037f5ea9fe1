// SPDX-License-Identifier: MIT
// What vorlink-inspect and vorlink-write share: the one reading of a sector
// number, and the one way a JSON document is printed.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cli/gnu.h"

namespace {

TEST(GnuSector, DecimalDigitsUpToWhatSixtyFourBitsHold)
{
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"64", 64},
        {"00000000000000000064", 64},  // 20 digits
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},  // one past
        {"99999999999999999999", std::nullopt},
        {"000000000000000000064", std::nullopt},  // 21 digits
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"6x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gnu_cli::sector_of(c.text), c.value);
    }
    // A bound of the tool's own: up to it, and no further.
    EXPECT_EQ(gnu_cli::sector_of("36028797018963967", 36028797018963967ULL), 36028797018963967ULL);
    EXPECT_EQ(gnu_cli::sector_of("36028797018963968", 36028797018963967ULL), std::nullopt);
}

TEST(GnuJson, TwoSpacesAnIndentAndInvalidUtf8Replaced)
{
    const nlohmann::ordered_json document{{"name", std::string("a\xff") + "b"}, {"n", {1, 2}}};
    EXPECT_EQ(gnu_cli::json_text(document), "{\n  \"name\": \"a\xef\xbf\xbd" "b\",\n  \"n\": [\n    1,\n    2\n  ]\n}");
}

}  // namespace
