// SPDX-License-Identifier: MIT
#pragma once

// The loader image container: a 102-byte header, three tables of entry
// records (471, 472, loader), the entries' stored data, and a CRC-32 trailer.
// Every multi-byte field is little-endian and fields are packed without
// alignment, so the layout is described by offsets and written through the
// helpers of util/le.h into zero-filled buffers.

#include <cstddef>
#include <cstdint>

#include "digest/rc4.h"

// Entry kinds, also the `type` value of an entry record.
enum ENUM_QXBOOTENTRY : std::uint32_t {
    ENTRY471 = 1,
    ENTRY472 = 2,
    ENTRYLOADER = 4,
};

// Local date and time at which an image was packed.
struct BootReleaseTime {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
};

namespace loader {

// Header.
inline constexpr std::size_t kHeaderSize = 102;
inline constexpr std::size_t kTagOffset = 0;             // 4 bytes
inline constexpr std::size_t kHeaderSizeOffset = 4;      // u16
inline constexpr std::size_t kVersionOffset = 6;         // u32
inline constexpr std::size_t kMergeVersionOffset = 10;   // u32
inline constexpr std::size_t kYearOffset = 14;           // u16
inline constexpr std::size_t kMonthOffset = 16;          // u8
inline constexpr std::size_t kDayOffset = 17;            // u8
inline constexpr std::size_t kHourOffset = 18;           // u8
inline constexpr std::size_t kMinuteOffset = 19;         // u8
inline constexpr std::size_t kSecondOffset = 20;         // u8
inline constexpr std::size_t kSupportDeviceOffset = 21;  // u32
inline constexpr std::size_t kCode471NumOffset = 25;     // u8
inline constexpr std::size_t kCode471OffsetOffset = 26;  // u32
inline constexpr std::size_t kCode471SizeOffset = 30;    // u8
inline constexpr std::size_t kCode472NumOffset = 31;     // u8
inline constexpr std::size_t kCode472OffsetOffset = 32;  // u32
inline constexpr std::size_t kCode472SizeOffset = 36;    // u8
inline constexpr std::size_t kLoaderNumOffset = 37;      // u8
inline constexpr std::size_t kLoaderOffsetOffset = 38;   // u32
inline constexpr std::size_t kLoaderSizeOffset = 42;     // u8
inline constexpr std::size_t kSignFlagOffset = 43;       // u8
inline constexpr std::size_t kRc4DisableFlagOffset = 44; // u8
inline constexpr std::size_t kBootRc4OffOffset = 45;     // u8
inline constexpr std::size_t kReservedOffset = 46;       // 56 bytes of zero
inline constexpr std::size_t kReservedSize = 56;
static_assert(kReservedOffset + kReservedSize == kHeaderSize);

inline constexpr std::uint8_t kTagBoot[4] = {'B', 'O', 'O', 'T'};
inline constexpr std::uint8_t kTagLdr[4] = {'L', 'D', 'R', ' '};
inline constexpr std::uint32_t kMergeVersion = 0x01000000;
inline constexpr std::uint8_t kSignFlagSigned = 'S';

// A loader entry whose plain data begins with one of these tags is a secure
// image: its pack sets the sign flag.
inline constexpr std::uint8_t kSecureTags[][4] = {{'R', 'S', 'A', 'K'}, {'Q', 'X', 'S', 'S'}};

// True when the first four plain bytes of an entry are a secure-image tag.
constexpr bool is_secure_tag(const std::uint8_t* first4)
{
    for (const auto& tag : kSecureTags) {
        if (first4[0] == tag[0] && first4[1] == tag[1] && first4[2] == tag[2] && first4[3] == tag[3]) return true;
    }
    return false;
}

// Entry record.
inline constexpr std::size_t kRecordSize = 57;
inline constexpr std::size_t kRecordSizeOffset = 0;  // u8
inline constexpr std::size_t kRecordTypeOffset = 1;  // u32
inline constexpr std::size_t kRecordNameOffset = 5;  // 20 UTF-16LE units
inline constexpr std::size_t kNameUnits = 20;
inline constexpr std::size_t kRecordDataOffsetOffset = 45;  // u32
inline constexpr std::size_t kRecordDataSizeOffset = 49;    // u32
inline constexpr std::size_t kRecordDataDelayOffset = 53;   // u32
static_assert(kRecordNameOffset + 2 * kNameUnits == kRecordDataOffsetOffset);
static_assert(kRecordDataDelayOffset + 4 == kRecordSize);

// Trailer.
inline constexpr std::size_t kTrailerSize = 4;

// Entry data is stored in units of 2048 bytes; loader data is scrambled in
// independent blocks of digest::kRc4BlockSize (digest/rc4.h).
inline constexpr std::uint32_t kDataUnit = 2048;

// Each kind holds at most this many entries (the counts are single bytes).
inline constexpr std::size_t kMaxEntriesPerKind = 255;

// Length rounded up to whole 2048-byte units (0 stays 0), in 64 bits so the
// caller can tell when it no longer fits the 32-bit fields.
constexpr std::uint64_t stored_size(std::uint64_t length)
{
    return (length + kDataUnit - 1) / kDataUnit * kDataUnit;
}

}  // namespace loader
