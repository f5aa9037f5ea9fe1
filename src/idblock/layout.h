// SPDX-License-Identifier: MIT
#pragma once

// The idblock: the block of sectors that carries the first-stage boot code
// for flash storage. Every offset and length inside it is counted in 512-byte
// sectors; payloads and images occupy whole units of 2048 bytes.
//
// Two layouts exist:
// - the legacy idblock: sector 0 (scrambled), sector 1 (plain), two scrambled
//   zero sectors, then the FlashData and FlashBoot payloads;
// - the new idblock: a head of 2048 bytes (4096 with the second key kept),
//   tag "QXNS", describing up to four images with their SHA-256 digests,
//   followed by those images.
//
// Multi-byte fields are little-endian and unaligned; they are written through
// util/le.h into zero-filled buffers.

#include <cstddef>
#include <cstdint>

namespace idblock {

inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::size_t kUnitSize = 2048;
inline constexpr std::size_t kSectorsPerUnit = kUnitSize / kSectorSize;

// Sector numbers and counts are 16-bit fields.
inline constexpr std::uint64_t kMaxSector = 0xFFFF;

// ---- legacy idblock --------------------------------------------------------

// Sectors 0..3 precede the payloads.
inline constexpr std::size_t kLegacyHeaderSectors = 4;
inline constexpr std::uint16_t kPayloadStartSector = 4;

// Sectors and bytes of a legacy idblock whose payloads take payloadSectors
// (sector 0's payload sector count): the header sectors, then the payloads.
constexpr std::uint64_t legacy_total_sectors(std::uint64_t payloadSectors)
{
    return payloadSectors + kLegacyHeaderSectors;
}
constexpr std::uint64_t legacy_length(std::uint64_t payloadSectors)
{
    return legacy_total_sectors(payloadSectors) * kSectorSize;
}

// Sector 0 (stored scrambled).
inline constexpr std::size_t kS0TagOffset = 0;             // u32
inline constexpr std::uint32_t kS0Tag = 0x0FF0AA55;
inline constexpr std::size_t kS0Rc4DisabledOffset = 8;     // u32: 1 = payload sectors stored plain
inline constexpr std::size_t kS0StartSectorsOffset = 12;   // two u16, both kPayloadStartSector
inline constexpr std::size_t kS0DataSectorsOffset = 506;   // u16: FlashData sectors
inline constexpr std::size_t kS0PayloadSectorsOffset = 508; // u16: both payloads' sectors

// Sector 1 (stored plain).
inline constexpr std::size_t kS1MarkOffset = 0;            // 4 bytes
inline constexpr std::uint8_t kS1Mark[4] = {0x0C, 0x00, 0xFF, 0xFF};
inline constexpr std::size_t kS1NameTagOffset = 10;        // 4 bytes
inline constexpr std::uint8_t kS1NameTag[4] = {'Q', 'X', 'E', '5'};

// ---- new idblock head ------------------------------------------------------

// The loader entry a pack for the new idblock puts the head in (first in the
// loader list), and by which the idblock built from an image is the new one.
inline constexpr const char* kFlashHeadName = "FlashHead";

inline constexpr std::size_t kHeadSize = 2048;
inline constexpr std::size_t kHeadSizeKeepKey = 4096;
// Images start right after the head.
inline constexpr std::uint16_t kFirstImageSector = kHeadSize / kSectorSize;
inline constexpr std::uint16_t kFirstImageSectorKeepKey = kHeadSizeKeepKey / kSectorSize;

inline constexpr std::size_t kHeadTagOffset = 0;         // 4 bytes
inline constexpr std::uint8_t kHeadTag[4] = {'Q', 'X', 'N', 'S'};
inline constexpr std::size_t kHeadFixedWordOffset = 8;   // u16
inline constexpr std::uint16_t kHeadFixedWord = 0x0180;
inline constexpr std::size_t kHeadImageCountOffset = 10; // u16
inline constexpr std::size_t kHeadFixedOneOffset = 12;   // u32
inline constexpr std::uint32_t kHeadFixedOne = 1;
inline constexpr std::size_t kHeadBoot0Offset = 48;      // 10 u32
inline constexpr std::size_t kHeadBoot0Words = 10;
inline constexpr std::size_t kHeadBoot1Offset = 88;      // 8 u32
inline constexpr std::size_t kHeadBoot1Words = 8;
inline constexpr std::size_t kHeadRecordsOffset = 120;   // kMaxImages records
inline constexpr std::size_t kHeadRecordSize = 88;
inline constexpr std::size_t kMaxImages = 4;
inline constexpr std::size_t kHeadDigestOffset = 1536;   // SHA-256 of bytes 0..1535
inline constexpr std::size_t kDigestSize = 32;

static_assert(kHeadBoot0Offset + 4 * kHeadBoot0Words == kHeadBoot1Offset);
static_assert(kHeadBoot1Offset + 4 * kHeadBoot1Words == kHeadRecordsOffset);
// The records fill the first sector of the head and never go past it.
static_assert(kHeadRecordsOffset + kMaxImages * kHeadRecordSize <= kSectorSize);

// Image record, offsets inside the record.
inline constexpr std::size_t kRecStartSectorOffset = 0;  // u16
inline constexpr std::size_t kRecSectorCountOffset = 2;  // u16
inline constexpr std::size_t kRecLoadAddrOffset = 4;     // u32
inline constexpr std::size_t kRecFlagOffset = 8;         // u32
inline constexpr std::size_t kRecImageNumberOffset = 12; // u32: index + 1
inline constexpr std::size_t kRecDigestOffset = 24;      // SHA-256 of the image's sectors
static_assert(kRecDigestOffset + kDigestSize + 32 == kHeadRecordSize);

// Record values when no image parameters are given.
inline constexpr std::uint32_t kNoLoadAddr = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoFlag = 0;

// Offset of record k inside the head.
constexpr std::size_t record_offset(std::size_t k)
{
    return kHeadRecordsOffset + k * kHeadRecordSize;
}

// Sectors occupied by n bytes: 0 for 0, else n rounded up to whole 2048-byte
// units, counted in sectors. 64-bit so that callers can tell when the result
// no longer fits the 16-bit sector fields.
std::uint64_t sector_count(std::uint64_t length);

// Writes a plain legacy sector 0 into the 512 bytes at sector; with
// rc4Disabled (the image's Rc4DisableFlag) the payloads are marked as stored
// plain.
void make_idb_sector0(bool rc4Disabled, unsigned char* sector, unsigned short dataSectors, unsigned short bootSectors);

// Writes the legacy sector 1 into the 512 bytes at sector.
void make_idb_sector1(unsigned char* sector);

}  // namespace idblock
