// SPDX-License-Identifier: MIT
#pragma once

// Card images for the tests of the inspector and the writer: the two
// idblocks vorlink builds from patterned payloads, and images partitioned by
// sfdisk with boot blocks written at their sectors.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/tool.h"

namespace vt {

inline constexpr std::size_t kCardSectors = 131072;  // 64 MiB of 512-byte sectors

// Runs line with /bin/sh in dir; its standard error is captured.
RunResult shell_in(const fs::path& dir, const std::string& line);

// Builds legacy.idb (FlashData.bin of 5000 bytes, FlashBoot.bin of 9000:
// 36 sectors) and new.idb (FlashData.bin alone) in dir. False, building
// nothing, where cards cannot be made here: no partition tables in this
// build, or no sfdisk.
bool make_card_idblocks(const fs::path& dir, Bytes& legacy, Bytes& fresh);

// A card image of sectors sectors partitioned by sfdisk from table (no table
// when nullptr), with each part written at its sector.
void make_card(const fs::path& dir, const std::string& name, const char* table,
               const std::vector<std::pair<std::size_t, const Bytes*>>& parts = {},
               std::size_t sectors = kCardSectors);

}  // namespace vt

#define SKIP_UNLESS_CARDS_CAN_BE_MADE() \
    if (!can_make_cards()) GTEST_SKIP() << "no partition tables in this build, or no sfdisk here (package fdisk)"
