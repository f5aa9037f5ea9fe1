// SPDX-License-Identifier: MIT
#pragma once

// Builds loader images from field values, independently of the tool's own
// packer, so that tests can make well-formed images as well as hostile ones:
// any record length, counts and table offsets that disagree with the records
// present, data ranges that point anywhere, names of any length, and a
// trailer that is right or deliberately wrong.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt {

using Bytes = std::vector<std::uint8_t>;

struct ImageEntry {
    std::string name;                       // one byte per unit; at most 20 are stored
    Bytes data;                             // the stored bytes, placed in the data area
    std::uint32_t delay = 0;
    std::optional<std::uint32_t> type;      // record type; default: the table's kind
    std::optional<std::uint32_t> dataOffset;  // default: where data was placed
    std::optional<std::uint32_t> dataSize;    // default: data.size()
    std::optional<std::array<std::uint16_t, 20>> units;  // raw name units, instead of name
};

// An entry with the given name, stored bytes and delay; the other fields
// follow from where the builder places it.
ImageEntry entry(std::string name, Bytes data = {}, std::uint32_t delay = 0);

struct ImageRecipe {
    std::array<std::uint8_t, 4> tag = {'B', 'O', 'O', 'T'};
    std::uint16_t headerSize = 102;
    std::uint32_t version = 0x0102;
    std::uint32_t mergeVersion = 0x01000000;
    std::uint16_t year = 2024;
    std::uint8_t month = 5, day = 17, hour = 13, minute = 45, second = 59;
    std::uint32_t supportDevice = 0x80;
    std::uint8_t signFlag = 0;
    std::uint8_t rc4DisableFlag = 0;
    std::uint8_t bootRc4Off = 0;

    // Distance between records of every table; records are written 57 bytes
    // long and the rest of each step is filled with recordFill.
    std::uint8_t recordSize = 57;
    std::uint8_t recordFill = 0;

    std::vector<ImageEntry> entries471;
    std::vector<ImageEntry> entries472;
    std::vector<ImageEntry> entriesLoader;

    // Header values that lie about the tables (default: the truth).
    std::optional<std::uint8_t> count471, count472, countLoader;
    std::optional<std::uint32_t> offset471, offset472, offsetLoader;

    bool validCrc = true;  // false: the trailer is the CRC with one bit flipped
};

// An image with the given loader entries only.
ImageRecipe loader_image(std::vector<ImageEntry> loader, std::uint8_t rc4DisableFlag = 0);

// Loader entries whose records all point at the data of the first one, so
// that huge entries need only one copy of their bytes in the image: the first
// entry holds firstSize bytes, each further one gives its name and dataSize
// (the size given with the first name is not used).
ImageRecipe sharing_data(std::uint32_t firstSize, const std::vector<std::pair<std::string, std::uint32_t>>& entries);

// Header, tables at 102 onwards (stepped by recordSize), the entries' data
// back to back in table order, then the trailer.
Bytes build_image(const ImageRecipe& recipe);

// Rewrites the last 4 bytes with the CRC-32 of everything before them (after
// a test has changed or truncated an image). Needs at least 4 bytes.
void refresh_crc(Bytes& image);

}  // namespace vt
