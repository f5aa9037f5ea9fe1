// SPDX-License-Identifier: MIT
#pragma once

// Decoding and checking the header and the entry records of a loader image,
// shared by every reader of the format: the in-memory reader (CQXBoot) and
// the streamed file reader (loader/image_file.h). Both accept exactly the
// same images because both run these checks.
//
// The checks behind the CRC-32, in order:
//   -3 the tag is neither "BOOT" nor "LDR ";
//   -4 an "LDR " image with a merge version above 0x01000000;
//   -5 the image is shorter than a header and a trailer, or a record (57
//      bytes read) or an entry's data does not lie inside the bytes before
//      the trailer.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "loader/format.h"
#include "util/le.h"

namespace loader {

inline constexpr int kBadTag = -3;
inline constexpr int kNewerMerge = -4;
inline constexpr int kOutside = -5;

// One of the three record tables as the header describes it.
struct Table {
    std::uint32_t offset = 0;
    std::uint8_t recordSize = 0;  // also the step from one record to the next
    std::uint8_t count = 0;
};

// Every header field, decoded from the 102 header bytes.
struct Header {
    std::array<std::uint8_t, 4> tag{};
    bool ldr = false;  // "LDR " (packed with the new-idb flag)
    std::uint16_t headerSize = 0;
    std::uint32_t version = 0;
    std::uint32_t mergeVersion = 0;
    BootReleaseTime releaseTime{};
    std::uint32_t supportDevice = 0;
    Table tables[3];  // 471, 472, loader
    std::uint8_t signFlag = 0;
    std::uint8_t rc4DisableFlag = 0;
    std::uint8_t bootRc4Off = 0;
    bool reservedZero = true;
};

// One entry record.
struct Record {
    ENUM_QXBOOTENTRY kind = ENTRY471;  // the table it stands in
    std::uint8_t index = 0;            // within its table
    std::uint64_t at = 0;              // where the record starts in the file
    std::uint8_t recordSize = 0;       // the record's own size byte
    std::uint32_t type = 0;
    std::array<std::uint16_t, loader::kNameUnits> units{};
    std::uint32_t dataOffset = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t dataDelay = 0;

    // The name as a tool shows it: the low byte of each unit up to the first
    // zero byte, at most 20 bytes.
    std::string name() const;
    // True when the units hold exactly name() one byte per unit, zero-extended,
    // followed by zero units: what a packer writes.
    bool plain_name() const;
};

// The kind of table i (0, 1, 2).
ENUM_QXBOOTENTRY table_kind(int i);
// "471", "472", "loader", or nothing for another value.
const char* kind_label(ENUM_QXBOOTENTRY kind);

// The checks that need only the image's first bytes and its length: prefix
// holds the first min(length, 102) bytes. 0, kBadTag, kNewerMerge or
// kOutside (too short for a header and a trailer).
int check_header(ByteView prefix, std::uint64_t length);

// The 102 header bytes decoded; only meaningful after check_header gave 0.
Header decode_header(const std::uint8_t* bytes);

// A record from its 57 bytes.
Record decode_record(const std::uint8_t* bytes);

// Where a failing record check stopped.
struct RecordProblem {
    ENUM_QXBOOTENTRY kind = ENTRY471;
    std::uint8_t index = 0;
    bool recordOutside = false;  // the record itself, else its data
};

// Visits every record in table order (471, 472, loader; index order). Each
// record must lie inside the `body` bytes before the trailer, and so must its
// data. fetch(offset, out) reads the 57 record bytes at offset into out and
// may fail (an I/O error); visit sees each decoded record.
// Returns 0, kOutside (problem filled), or 1 when fetch failed.
int walk_records(const Header& header, std::uint64_t body,
                 const std::function<bool(std::uint64_t offset, std::uint8_t* out)>& fetch,
                 const std::function<void(const Record&)>& visit, RecordProblem* problem = nullptr);

}  // namespace loader
