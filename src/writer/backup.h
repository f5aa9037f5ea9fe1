// SPDX-License-Identifier: MIT
#pragma once

// The file --backup keeps: the bytes a write replaced, with the sector they
// came from, the size of the card they came from and their SHA-256, so that
// --restore puts exactly them back where they were, on that card alone.
//
//   offset  size  field
//   0       8     "VLNKOLD1"
//   8       8     sector (u64)
//   16      8     bytes that follow the header (u64)
//   24      8     the card's size in bytes (u64)
//   32      32    SHA-256 of the bytes that follow
//   64      448   zero
//   512           the bytes

#include <array>
#include <cstddef>
#include <cstdint>

#include "util/input_file.h"

namespace writer {

inline constexpr std::size_t kBackupMagicOffset = 0;
inline constexpr std::size_t kBackupSectorOffset = 8;
inline constexpr std::size_t kBackupLengthOffset = 16;
inline constexpr std::size_t kBackupCardBytesOffset = 24;
inline constexpr std::size_t kBackupDigestOffset = 32;
inline constexpr std::size_t kBackupHeaderSize = 512;
inline constexpr char kBackupMagic[] = "VLNKOLD1";
static_assert(sizeof(kBackupMagic) - 1 == kBackupSectorOffset);
static_assert(kBackupDigestOffset + 32 <= kBackupHeaderSize);

struct BackupHeader {
    std::uint64_t sector = 0;
    std::uint64_t length = 0;
    std::uint64_t cardBytes = 0;
    std::array<std::uint8_t, 32> digest{};
};

std::array<std::uint8_t, kBackupHeaderSize> backup_header_bytes(const BackupHeader& header);

// The header of a backup file, when it is one whose length matches the
// file's; nothing otherwise. Its digest is checked by whoever reads the bytes.
std::optional<BackupHeader> read_backup_header(const InputFile& file);

}  // namespace writer
