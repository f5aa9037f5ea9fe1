// SPDX-License-Identifier: MIT
#pragma once

// The file --backup keeps: the bytes a write replaced, with the sector they
// came from, the size of the card they came from and a SHA-256, so that
// --restore puts exactly them back where they were, on that card alone.
//
//   offset  size  field
//   0       8     "VLNKOLD2" ("VLNKOLD1": made by vorlink 1.3 and earlier, still restored)
//   8       8     sector (u64)
//   16      8     bytes that follow the header (u64)
//   24      8     the card's size in bytes (u64)
//   32      32    SHA-256 of bytes 0..31 of the header and then of the bytes
//                 that follow ("VLNKOLD1": of the bytes that follow alone)
//   64      448   zero
//   512           the bytes
//
// A "VLNKOLD1" file's sector, length and card size are covered by no digest:
// its bytes are checked, its header only for a length that is the file's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "digest/sha2.h"
#include "util/input_file.h"

namespace writer {

inline constexpr std::size_t kBackupMagicOffset = 0;
inline constexpr std::size_t kBackupSectorOffset = 8;
inline constexpr std::size_t kBackupLengthOffset = 16;
inline constexpr std::size_t kBackupCardBytesOffset = 24;
inline constexpr std::size_t kBackupDigestOffset = 32;
inline constexpr std::size_t kBackupHeaderSize = 512;
inline constexpr char kBackupMagic[] = "VLNKOLD2";
inline constexpr char kBackupMagicV1[] = "VLNKOLD1";
static_assert(sizeof(kBackupMagic) - 1 == kBackupSectorOffset);
static_assert(sizeof(kBackupMagicV1) - 1 == kBackupSectorOffset);
static_assert(kBackupCardBytesOffset + 8 == kBackupDigestOffset);
static_assert(kBackupDigestOffset + 32 <= kBackupHeaderSize);

struct BackupHeader {
    std::uint64_t sector = 0;
    std::uint64_t length = 0;
    std::uint64_t cardBytes = 0;
    std::array<std::uint8_t, 32> digest{};
    std::uint8_t version = 2;  // 1: "VLNKOLD1", whose digest covers the bytes alone
};

// The header as it is written: the magic of its version, its fields.
std::array<std::uint8_t, kBackupHeaderSize> backup_header_bytes(const BackupHeader& header);

// The header of a backup file of either version, when it is one whose length
// matches the file's; nothing otherwise. Its digest is checked by whoever
// reads the bytes.
std::optional<BackupHeader> read_backup_header(const InputFile& file);

// Begins the SHA-256 a header's digest is: for version 2, with the magic and
// the fields at the header's start; the bytes follow with sha256_hash.
void backup_digest_begin(Sha256Context* ctx, const BackupHeader& header);

}  // namespace writer
