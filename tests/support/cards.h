// SPDX-License-Identifier: MIT
#pragma once

// Card images for the tests of the inspector and the writer: the two
// idblocks vorlink builds from patterned payloads, images partitioned by
// sfdisk with boot blocks written at their sectors, the card tools the tests
// run (sfdisk, sgdisk, mkfs.*), and loop devices that are always detached.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/tool.h"

namespace vt {

inline constexpr std::size_t kCardSectors = 131072;  // 64 MiB of 512-byte sectors

// Runs line with /bin/sh in dir; its standard error is captured.
RunResult shell_in(const fs::path& dir, const std::string& line);

// Whether this build reads partition tables (VORLINK_PARTITION_TABLES).
bool partition_tables_built();

// Whether a missing card tool fails a test rather than skipping it: set
// (VORLINK_REQUIRE_CARD_TOOLS=1) by the project's test command and by CI,
// which install every tool the card tests run.
bool card_tools_required();

// Empty when command is on PATH; else the reason to skip, naming the
// package that has it.
std::string missing_tool(const std::string& command, const std::string& package);

// Builds legacy.idb (FlashData.bin of 5000 bytes, FlashBoot.bin of 9000:
// 36 sectors) and new.idb (FlashData.bin alone) in dir.
void make_card_idblocks(const fs::path& dir, Bytes& legacy, Bytes& fresh);

// A card image of sectors sectors partitioned by sfdisk from table (no table
// when nullptr), with each part written at its sector.
void make_card(const fs::path& dir, const std::string& name, const char* table,
               const std::vector<std::pair<std::size_t, const Bytes*>>& parts = {},
               std::size_t sectors = kCardSectors);

// Writes bytes into the file at path from sector on, in place: the rest of
// the file, its holes included, stays as it is.
void write_at_sector(const fs::path& path, std::size_t sector, const Bytes& bytes);

// A card as make_card makes it, with each part written in place: where
// neither sfdisk nor a part wrote, the card stays a hole.
void make_sparse_card(const fs::path& dir, const std::string& name, const char* table,
                      const std::vector<std::pair<std::size_t, const Bytes*>>& parts, std::size_t sectors);

// A loop device of image (a path relative to cwd), attached with losetup's
// options for the test and detached when it goes, whatever the test found.
// device() is empty where no loop device can be attached here.
class LoopDevice {
public:
    LoopDevice(const fs::path& cwd, const std::string& image, const std::string& options = "");
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return m_device; }

private:
    std::string m_device;
};

}  // namespace vt

// The test is skipped, with the reason, where the card tool is missing; it
// fails instead where the tools are required.
#define REQUIRE_CARD_TOOL(command, package)                                                              \
    do {                                                                                                 \
        if (const std::string why_ = vt::missing_tool(command, package); !why_.empty()) {                \
            if (vt::card_tools_required()) FAIL() << why_ << " (VORLINK_REQUIRE_CARD_TOOLS is set)";     \
            GTEST_SKIP() << why_;                                                                        \
        }                                                                                                \
    } while (0)

// For the fixtures with a can_make_cards(): skipped where this build reads
// no tables, skipped or failed as above without sfdisk.
#define SKIP_UNLESS_CARDS_CAN_BE_MADE()                                                                  \
    do {                                                                                                 \
        if (!vt::partition_tables_built()) GTEST_SKIP() << "this build reads no partition tables";       \
        REQUIRE_CARD_TOOL("sfdisk", "fdisk");                                                            \
        can_make_cards();                                                                                \
        if (HasFatalFailure()) return;                                                                   \
    } while (0)

#define SKIP_UNLESS_ATTACHED(loop)                                                                       \
    if ((loop).device().empty())                                                                         \
    GTEST_SKIP() << "no loop device here (losetup needs root and a free loop device)"
