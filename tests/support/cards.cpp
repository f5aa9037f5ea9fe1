// SPDX-License-Identifier: MIT
#include "support/cards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <cstring>

namespace vt {

RunResult shell_in(const fs::path& dir, const std::string& line)
{
    ToolProcess p = start_tool({"-c", line}, dir, "/bin/sh");
    p.stderrAllowed = true;
    return finish_tool(p);
}

bool partition_tables_built()
{
#ifdef VORLINK_PARTITION_TABLES
    return true;
#else
    return false;
#endif
}

bool card_tools_required()
{
    const char* value = std::getenv("VORLINK_REQUIRE_CARD_TOOLS");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

std::string missing_tool(const std::string& command, const std::string& package)
{
    // The card tools live in sbin, which a user's PATH may lack.
    const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\" command -v " + command + " >/dev/null";
    if (shell_in(fs::temp_directory_path(), line).status == 0) return {};
    return "no " + command + " here (package " + package + ")";
}

void make_card_idblocks(const fs::path& dir, Bytes& legacy, Bytes& fresh)
{
    write_bytes(dir / "FlashData.bin", pattern(5000, 1));
    write_bytes(dir / "FlashBoot.bin", pattern(9000, 2));
    ASSERT_EQ(run_tool({"idb", "-o", "legacy.idb", "FlashData.bin", "FlashBoot.bin"}, dir).status, 0);
    ASSERT_EQ(run_tool({"idb", "-n", "-o", "new.idb", "FlashData.bin"}, dir).status, 0);
    legacy = read_bytes(dir / "legacy.idb");
    fresh = read_bytes(dir / "new.idb");
}

void make_card(const fs::path& dir, const std::string& name, const char* table,
               const std::vector<std::pair<std::size_t, const Bytes*>>& parts, std::size_t sectors)
{
    constexpr std::size_t kSector = 512;
    ASSERT_EQ(shell_in(dir, "truncate -s " + std::to_string(sectors * kSector) + " " + name).status, 0);
    if (table != nullptr) {
        write_text(dir / "table", table);
        // An image: nothing for the kernel to re-read, and no sync() of every file system.
        const RunResult made = shell_in(dir, "sfdisk -q --no-reread --no-tell-kernel " + name + " < table");
        ASSERT_EQ(made.status, 0) << made.err;
    }
    if (parts.empty()) return;
    Bytes card = read_bytes(dir / name);
    for (const auto& [sector, part] : parts) {
        ASSERT_LE((sector * kSector) + part->size(), card.size()) << "a part past the card's end";
        std::copy(part->begin(), part->end(), card.begin() + static_cast<std::ptrdiff_t>(sector * kSector));
    }
    write_bytes(dir / name, card);
}

void write_at_sector(const fs::path& path, std::size_t sector, const Bytes& bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(sector * 512));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    ASSERT_FALSE(file.fail()) << "cannot write " << path << " at sector " << sector;
}

void make_sparse_card(const fs::path& dir, const std::string& name, const char* table,
                      const std::vector<std::pair<std::size_t, const Bytes*>>& parts, std::size_t sectors)
{
    make_card(dir, name, table, {}, sectors);
    for (const auto& [sector, part] : parts) {
        ASSERT_LE((sector * 512) + part->size(), sectors * 512) << "a part past the card's end";
        write_at_sector(dir / name, sector, *part);
    }
}

LoopDevice::LoopDevice(const fs::path& cwd, const std::string& image, const std::string& options)
{
    const RunResult r = shell_in(cwd, "losetup -f --show " + options + " '" + image + "' 2>/dev/null");
    if (r.status == 0 && !r.out.empty()) m_device = r.out.substr(0, r.out.find('\n'));
}

LoopDevice::~LoopDevice()
{
    if (m_device.empty()) return;
    const RunResult r = shell_in(fs::temp_directory_path(), "losetup -d " + m_device);
    EXPECT_EQ(r.status, 0) << "could not detach " << m_device << ": " << r.err;
}

}  // namespace vt
