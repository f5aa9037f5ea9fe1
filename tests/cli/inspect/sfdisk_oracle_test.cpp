// SPDX-License-Identifier: MIT
// End-to-end: random partition layouts, GPT and MBR (primary, extended and
// logical partitions), made by sfdisk; the partitions list --json gives must
// be those sfdisk -J gives, number for number and sector for sector, and the
// table sound. The layouts come from a fixed seed, so a failure repeats.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cards.h"
#include "support/tool.h"

namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kCard = 16384;  // 8 MiB of 512-byte sectors

struct Layout {
    std::string script;
    bool gpt = false;
};

// Partitions of random sizes and gaps, each starting after the last; an MBR
// puts the later ones into an extended partition as logical ones.
Layout random_layout(std::mt19937& random, bool gpt)
{
    std::uniform_int_distribution<int> count(1, gpt ? 8 : 6);
    std::uniform_int_distribution<std::uint64_t> size(1, 1500);
    std::uniform_int_distribution<std::uint64_t> gap(0, 300);
    const int n = count(random);
    Layout layout{gpt ? "label: gpt\n" : "label: dos\n", gpt};
    std::uint64_t at = 2048;
    const auto partition = [&](std::uint64_t length, const std::string& extra) {
        layout.script += "start=" + std::to_string(at) + ", size=" + std::to_string(length) + extra + "\n";
        at += length;
    };
    if (gpt) {
        for (int i = 0; i < n; ++i) {
            at += gap(random);
            partition(size(random), ", name=p" + std::to_string(i + 1));
        }
        return layout;
    }
    const int primaries = std::min(n, 2);
    for (int i = 0; i < primaries; ++i) {
        at += gap(random);
        partition(size(random), ", type=83");
    }
    if (n > primaries) {
        // The container, then each logical partition after room for its EBR
        // (64 sectors, as sfdisk leaves when told where they start).
        const std::uint64_t container = at + gap(random);
        std::uint64_t end = container;
        std::vector<std::uint64_t> lengths;
        for (int i = primaries; i < n; ++i) lengths.push_back(size(random));
        for (const std::uint64_t length : lengths) end += 64 + length;
        at = container;
        layout.script += "start=" + std::to_string(container) + ", size=" + std::to_string(end - container) + ", type=5\n";
        for (const std::uint64_t length : lengths) {
            at += 64;
            partition(length, ", type=83");
        }
    }
    return layout;
}

TEST(SfdiskOracle, RandomLayoutsGiveSfdisksPartitions)
{
    if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";
    REQUIRE_CARD_TOOL("sfdisk", "fdisk");
    std::mt19937 random(20270104);
    vt::TempDir dir;
    for (int round = 0; round < 16; ++round) {
        const Layout layout = random_layout(random, round % 2 == 0);
        SCOPED_TRACE(layout.script);
        vt::make_card(dir.path(), "card.img", layout.script.c_str(), {}, kCard);
        const vt::RunResult oracle = vt::shell_in(dir.path(), "sfdisk -J card.img");
        ASSERT_EQ(oracle.status, 0) << oracle.err;
        const Json expected = Json::parse(oracle.out)["partitiontable"]["partitions"];
        const vt::RunResult listed = vt::run_inspect({"list", "--json", "card.img"}, dir.path());
        const Json card = Json::parse(listed.out)["cards"][0];
        EXPECT_EQ(card["table"], std::string(layout.gpt ? "gpt" : "mbr"));
        EXPECT_EQ(card["damaged"], 0) << card["problems"];
        ASSERT_EQ(card["partitions"].size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Json& ours = card["partitions"][i];
            const std::string node = expected[i]["node"];
            const std::uint64_t start = expected[i]["start"];
            const std::uint64_t size = expected[i]["size"];
            EXPECT_EQ("card.img" + std::to_string(ours["number"].get<std::size_t>()), node);
            EXPECT_EQ(ours["first"], start);
            EXPECT_EQ(ours["last"], start + size - 1);
            if (layout.gpt) {
                EXPECT_EQ(ours["name"], expected[i]["name"]);
            } else {
                EXPECT_EQ(ours["extended"], expected[i]["type"] == "5");
            }
        }
    }
}

}  // namespace
