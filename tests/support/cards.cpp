// SPDX-License-Identifier: MIT
#include "support/cards.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vt {

RunResult shell_in(const fs::path& dir, const std::string& line)
{
    ToolProcess p = start_tool({"-c", line}, dir, "/bin/sh");
    p.stderrAllowed = true;
    return finish_tool(p);
}

bool make_card_idblocks(const fs::path& dir, Bytes& legacy, Bytes& fresh)
{
#ifndef VORLINK_PARTITION_TABLES
    return false;
#endif
    if (shell_in(dir, "command -v sfdisk >/dev/null").status != 0) return false;
    write_bytes(dir / "FlashData.bin", pattern(5000, 1));
    write_bytes(dir / "FlashBoot.bin", pattern(9000, 2));
    EXPECT_EQ(run_tool({"idb", "-o", "legacy.idb", "FlashData.bin", "FlashBoot.bin"}, dir).status, 0);
    EXPECT_EQ(run_tool({"idb", "-n", "-o", "new.idb", "FlashData.bin"}, dir).status, 0);
    legacy = read_bytes(dir / "legacy.idb");
    fresh = read_bytes(dir / "new.idb");
    return true;
}

void make_card(const fs::path& dir, const std::string& name, const char* table,
               const std::vector<std::pair<std::size_t, const Bytes*>>& parts, std::size_t sectors)
{
    constexpr std::size_t kSector = 512;
    ASSERT_EQ(shell_in(dir, "truncate -s " + std::to_string(sectors * kSector) + " " + name).status, 0);
    if (table != nullptr) {
        write_text(dir / "table", table);
        const RunResult made = shell_in(dir, "sfdisk -q " + name + " < table");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    if (parts.empty()) return;
    Bytes card = read_bytes(dir / name);
    for (const auto& [sector, part] : parts) {
        std::copy(part->begin(), part->end(), card.begin() + static_cast<std::ptrdiff_t>(sector * kSector));
    }
    write_bytes(dir / name, card);
}

}  // namespace vt
