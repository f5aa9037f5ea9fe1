// SPDX-License-Identifier: MIT
#pragma once

// Reads loader images for tests, independently of the tool's own reader: the
// header fields and the three record tables at their literal offsets, and each
// entry's stored bytes, unscrambled with the reference RC4 on request.
//
// Reading never trusts the image: a header, table or entry that runs past the
// end is reported in `problem` (and by the accessors) instead of being read,
// so a broken image fails a test rather than crashing it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

using Bytes = std::vector<std::uint8_t>;

// Record types, also the kinds of the three tables.
inline constexpr std::uint32_t kKind471 = 1;
inline constexpr std::uint32_t kKind472 = 2;
inline constexpr std::uint32_t kKindLoader = 4;

struct ImageRecord {
    std::uint32_t kind = 0;           // the table the record stands in
    std::size_t at = 0;               // where the record starts in the image
    std::uint8_t recordSize = 0;
    std::uint32_t type = 0;
    std::array<std::uint16_t, 20> units{};
    std::string name;                 // the low byte of each unit before the first 0 unit
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::int32_t delay = 0;
};

// A table as the header describes it, and the records found there.
struct ImageTable {
    std::uint8_t count = 0;
    std::uint32_t offset = 0;
    std::uint8_t recordSize = 0;      // also the step from one record to the next
    std::vector<ImageRecord> records;
};

struct ReleaseTime {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct LoaderImage {
    Bytes bytes;
    std::string problem;              // empty when header, tables and entries lie inside the image

    std::string tag;
    std::uint16_t headerSize = 0;
    std::uint32_t version = 0;
    std::uint32_t mergeVersion = 0;
    ReleaseTime released;
    std::uint32_t chip = 0;           // supportDevice
    std::uint8_t signFlag = 0;
    std::uint8_t rc4Disable = 0;
    std::uint8_t bootRc4Off = 0;
    ImageTable t471, t472, tLoader;
    std::uint32_t trailer = 0;        // the last 4 bytes

    const std::vector<ImageRecord>& e471() const { return t471.records; }
    const std::vector<ImageRecord>& e472() const { return t472.records; }
    const std::vector<ImageRecord>& loader() const { return tLoader.records; }

    // The entry's bytes as stored. Throws std::out_of_range when the record
    // points past the image.
    Bytes stored(const ImageRecord& record) const;

    // The stored bytes with the scrambling undone: 471 and 472 entries by one
    // RC4 pass over the whole entry unless bootRc4Off says they are plain,
    // loader entries always block by block.
    Bytes plain(const ImageRecord& record) const;

    // The first entry of that name (exact, in table order 471, 472, loader),
    // or null.
    const ImageRecord* find(std::string_view name) const;
};

LoaderImage read_loader_image(Bytes bytes);

// Checks with gtest expectations everything the packer promises about an image
// it writes: header constants, table offsets following from the counts, 57-byte
// records of their table's type with one-byte name units, entries back to back
// after the tables in whole 2048-byte units, no delay on loader entries, and the
// CRC-32 trailer over everything before it.
void expect_packed_image_well_formed(const LoaderImage& image);

// Reads an image the tool's packer wrote and checks it as above.
LoaderImage read_packed_image(const Bytes& bytes);

}  // namespace vt
