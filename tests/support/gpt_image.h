// SPDX-License-Identifier: MIT
#pragma once

// GPT card images written byte by byte, for cards sfdisk cannot make here:
// logical sectors of 4096 bytes, tables of tens of thousands of entries,
// headers that claim more than they hold. Written sparse: only the MBR and
// the two copies of the table take space.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vt {

struct GptImage {
    explicit GptImage(std::uint64_t cardLbas, std::uint32_t logicalSize = 512) : lbas(cardLbas), sectorSize(logicalSize) {}

    std::uint64_t lbas = 0;          // the card's size in logical sectors
    std::uint32_t sectorSize = 512;  // the logical sector size
    std::uint32_t entries = 128;     // entries in the array
    std::uint32_t claimed = 0;       // the count the headers claim; 0: entries
    std::uint32_t entrySize = 128;   // the size of an entry the headers claim (the array holds 128-byte ones)
    std::uint32_t headerSize = 92;   // the size the headers claim, which their CRC-32 covers
    std::uint8_t mbrType = 0xEE;     // the type of sector 0's one partition; 0: a blank sector 0
    // Partitions, first and last logical sector each, in entry order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> partitions;

    // The first logical sector a partition may use: after the MBR, the
    // header and the array.
    std::uint64_t first_usable() const;
    // count one-sector partitions from the first usable sector on.
    GptImage& with_one_sector_partitions(std::uint32_t count);
};

// Writes the image to path (false, with the test failed, where it cannot).
void write_gpt_image(const std::string& path, const GptImage& image);

}  // namespace vt
