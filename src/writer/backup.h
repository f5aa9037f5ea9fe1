// SPDX-License-Identifier: MIT
#pragma once

// The file --backup keeps: the bytes the writes replaced, with the sectors
// they came from, the size of the card they came from and a SHA-256, so that
// --restore puts exactly them back where they were, on that card alone.
//
// One range ("VLNKOLD2"; "VLNKOLD1": made by vorlink 1.3 and earlier, still
// restored):
//
//   offset  size  field
//   0       8     "VLNKOLD2" / "VLNKOLD1"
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
//
// Several ranges ("VLNKOLD3"), in the order they were written:
//
//   offset  size  field
//   0       8     "VLNKOLD3"
//   8       8     the number of ranges, n (u64, 2 and more)
//   16      8     bytes that follow the header (u64): the ranges' lengths added up
//   24      8     the card's size in bytes (u64)
//   32      32    SHA-256 of bytes 0..31, then of bytes 64 to the header's
//                 end, then of the bytes that follow: everything but itself
//   64      16n   each range: its sector (u64), its length in bytes (u64)
//           ...   zero to the header's end: 64 + 16n rounded up to 512
//   header        each range's bytes, one after the other, in the list's order

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "digest/sha2.h"
#include "util/input_file.h"

namespace writer {

inline constexpr std::size_t kBackupMagicOffset = 0;
inline constexpr std::size_t kBackupSectorOffset = 8;
inline constexpr std::size_t kBackupCountOffset = 8;  // "VLNKOLD3": in place of the sector
inline constexpr std::size_t kBackupLengthOffset = 16;
inline constexpr std::size_t kBackupCardBytesOffset = 24;
inline constexpr std::size_t kBackupDigestOffset = 32;
inline constexpr std::size_t kBackupRangesOffset = 64;  // "VLNKOLD3"
inline constexpr std::size_t kBackupRangeSize = 16;      // sector, length
inline constexpr std::size_t kBackupRangeSectorOffset = 0;
inline constexpr std::size_t kBackupRangeLengthOffset = 8;
inline constexpr std::size_t kBackupHeaderSize = 512;   // of one range; several: a multiple of it
// The most ranges one backup keeps: its header stays within 64 KiB.
inline constexpr std::size_t kBackupMaxRanges = (65536 - kBackupRangesOffset) / kBackupRangeSize;
inline constexpr char kBackupMagic[] = "VLNKOLD2";
inline constexpr char kBackupMagicV1[] = "VLNKOLD1";
inline constexpr char kBackupMagicV3[] = "VLNKOLD3";
static_assert(sizeof(kBackupMagic) - 1 == kBackupSectorOffset);
static_assert(sizeof(kBackupMagicV1) - 1 == kBackupSectorOffset);
static_assert(sizeof(kBackupMagicV3) - 1 == kBackupCountOffset);
static_assert(kBackupCardBytesOffset + 8 == kBackupDigestOffset);
static_assert(kBackupDigestOffset + 32 == kBackupRangesOffset);
static_assert(kBackupRangeLengthOffset + 8 == kBackupRangeSize);
static_assert(kBackupRangesOffset <= kBackupHeaderSize);

struct BackupRange {
    std::uint64_t sector = 0;
    std::uint64_t length = 0;  // bytes
    bool operator==(const BackupRange&) const = default;
};

struct BackupHeader {
    std::uint64_t sector = 0;  // versions 1 and 2: the one range's
    std::uint64_t length = 0;  // bytes that follow the header
    std::uint64_t cardBytes = 0;
    std::array<std::uint8_t, 32> digest{};
    std::uint8_t version = 2;  // 1: "VLNKOLD1", whose digest covers the bytes alone; 3: several ranges
    std::vector<BackupRange> ranges{};  // version 3: every range, in order
};

// The ranges a backup keeps, in order: its list, or the one of sector and
// length.
std::vector<BackupRange> backup_ranges(const BackupHeader& header);

// The header's size in bytes: 512 for one range, more for many.
std::size_t backup_header_size(const BackupHeader& header);

// The header as it is written: the magic of its version, its fields.
std::vector<std::uint8_t> backup_header_bytes(const BackupHeader& header);

// The header of a backup file of any version, when it is one whose length
// matches the file's; nothing otherwise. Its digest is checked by whoever
// reads the bytes.
std::optional<BackupHeader> read_backup_header(const InputFile& file);

// Begins the SHA-256 a header's digest is: for versions 2 and 3, with the
// header's bytes around the digest; the bytes follow with sha256_hash.
void backup_digest_begin(Sha256Context* ctx, const BackupHeader& header);

}  // namespace writer
