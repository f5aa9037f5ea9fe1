// SPDX-License-Identifier: MIT
#include "loader/format.h"
#include "support/image_builder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "support/reference.h"

namespace vt {

namespace {

// Turns a recipe into the bytes of a loader image, well formed or deliberately not. The helpers
// fill recipes; build_image() lays out the header, the records of three tables, the entries' data
// back to back and a four-byte checksum. Counts, offsets and sizes are worked out from the recipe
// unless it overrides them, and an override changes only the stored field, not where the bytes go.
// The checksum is written last because it covers everything before it.
void put16(Bytes& b, std::size_t off, std::uint16_t v)
{
    b.at(off) = static_cast<std::uint8_t>(v);
    b.at(off + 1) = static_cast<std::uint8_t>(v >> 8);
}

// Low byte first: 0x11223344 is stored as 44 33 22 11. at() throws where a byte would fall outside
// the image.
void put32(Bytes& b, std::size_t off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::size_t kHeader = loader::kHeaderSize;
constexpr std::size_t kRecord = loader::kRecordSize;

}  // namespace

ImageEntry entry(std::string name, Bytes data, std::uint32_t delay)
{
    ImageEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.delay = delay;
    return e;
}

ImageRecipe loader_image(std::vector<ImageEntry> loader, std::uint8_t rc4DisableFlag)
{
    ImageRecipe recipe;
    recipe.rc4DisableFlag = rc4DisableFlag;
    recipe.entriesLoader = std::move(loader);
    return recipe;
}

// Only the first entry carries bytes; the others point at the same start with their own sizes,
// which are stored as given even when larger than firstSize.
ImageRecipe sharing_data(std::uint32_t firstSize, const std::vector<std::pair<std::string, std::uint32_t>>& entries)
{
    ImageRecipe recipe;
    if (entries.empty()) return recipe;
    recipe.entriesLoader.push_back(entry(entries[0].first, Bytes(firstSize, 0x11)));
    // Has to equal the dataStart build_image() computes, which it does while records are kRecord
    // apart and the other two tables stay empty.
    const std::uint32_t dataStart = kHeader + kRecord * static_cast<std::uint32_t>(entries.size());
    for (std::size_t i = 1; i < entries.size(); ++i) {
        ImageEntry e = entry(entries[i].first);
        e.dataOffset = dataStart;
        e.dataSize = entries[i].second;
        recipe.entriesLoader.push_back(e);
    }
    return recipe;
}

Bytes build_image(const ImageRecipe& recipe)
{
    // This order is shared by kinds, starts, counts, offsets and fieldAt below, so they must
    // change together.
    const std::vector<ImageEntry>* tables[3] = {&recipe.entries471, &recipe.entries472, &recipe.entriesLoader};
    const std::uint32_t kinds[3] = {1, 2, 4};

    // Table area: each record starts recordSize after the previous one; a
    // step shorter than a record lets the records overlap.
    std::size_t starts[3];
    std::size_t cursor = kHeader;
    std::size_t recordsEnd = kHeader;
    for (int t = 0; t < 3; ++t) {
        starts[t] = cursor;
        const std::size_t n = tables[t]->size();
        // With a step of 10 and two records, the cursor moves on by 20, but the last record ends
        // at 10 + kRecord. Tracking that end keeps the data from overwriting it.
        if (n > 0) recordsEnd = std::max(recordsEnd, cursor + recipe.recordSize * (n - 1) + kRecord);
        cursor += recipe.recordSize * n;
    }
    const std::size_t dataStart = std::max(cursor, recordsEnd);

    std::size_t dataLength = 0;
    for (const auto* table : tables) {
        for (const ImageEntry& e : *table) dataLength += e.data.size();
    }
    Bytes image(dataStart + dataLength + 4, 0);
    // Where the step is longer than a record, the gaps between records keep this fill.
    std::fill(image.begin() + kHeader, image.begin() + static_cast<std::ptrdiff_t>(dataStart), recipe.recordFill);

    std::copy(recipe.tag.begin(), recipe.tag.end(), image.begin());
    put16(image, 4, recipe.headerSize);
    put32(image, 6, recipe.version);
    put32(image, 10, recipe.mergeVersion);
    put16(image, 14, recipe.year);
    image[16] = recipe.month;
    image[17] = recipe.day;
    image[18] = recipe.hour;
    image[19] = recipe.minute;
    image[20] = recipe.second;
    put32(image, 21, recipe.supportDevice);
    const std::optional<std::uint8_t> counts[3] = {recipe.count471, recipe.count472, recipe.countLoader};
    const std::optional<std::uint32_t> offsets[3] = {recipe.offset471, recipe.offset472, recipe.offsetLoader};
    // Each table has six header bytes: the count, a four-byte offset and the record step, so 25 to
    // 30, 31 to 36 and 37 to 42.
    const std::size_t fieldAt[3] = {25, 31, 37};
    for (int t = 0; t < 3; ++t) {
        // One byte holds the count, so 256 entries without an override would be stored as 0.
        image[fieldAt[t]] = counts[t].value_or(static_cast<std::uint8_t>(tables[t]->size()));
        put32(image, fieldAt[t] + 1, offsets[t].value_or(static_cast<std::uint32_t>(starts[t])));
        image[fieldAt[t] + 5] = recipe.recordSize;
    }
    image[43] = recipe.signFlag;
    image[44] = recipe.rc4DisableFlag;
    image[45] = recipe.bootRc4Off;

    std::size_t dataCursor = dataStart;
    for (int t = 0; t < 3; ++t) {
        for (std::size_t i = 0; i < tables[t]->size(); ++i) {
            const ImageEntry& e = (*tables[t])[i];
            const std::size_t r = starts[t] + recipe.recordSize * i;
            // Clears the fill, so bytes no field sets read as zero. Where records overlap, this
            // also wipes the end of the previous one: the later record wins.
            std::fill(image.begin() + static_cast<std::ptrdiff_t>(r),
                      image.begin() + static_cast<std::ptrdiff_t>(r + kRecord), 0);
            image[r] = static_cast<std::uint8_t>(kRecord);
            put32(image, r + 1, e.type.value_or(kinds[t]));
            // A name takes 20 two-byte units: a shorter one is padded with zeros, a longer one is
            // cut, and one of exactly 20 has no terminator.
            for (std::size_t u = 0; u < 20; ++u) {
                std::uint16_t unit = 0;
                if (e.units) {
                    unit = (*e.units)[u];
                } else if (u < e.name.size()) {
                    // Through an unsigned byte, so that 0xE9 becomes 0x00E9 and is not
                    // sign-extended.
                    unit = static_cast<std::uint8_t>(e.name[u]);
                }
                put16(image, r + 5 + 2 * u, unit);
            }
            put32(image, r + 45, e.dataOffset.value_or(static_cast<std::uint32_t>(dataCursor)));
            put32(image, r + 49, e.dataSize.value_or(static_cast<std::uint32_t>(e.data.size())));
            put32(image, r + 53, e.delay);
            std::copy(e.data.begin(), e.data.end(), image.begin() + static_cast<std::ptrdiff_t>(dataCursor));
            dataCursor += e.data.size();
        }
    }

    refresh_crc(image);
    // Flipping one bit of the right checksum makes sure the stored one is wrong.
    if (!recipe.validCrc) image[image.size() - 4] ^= 0x01;
    return image;
}

// Call it again after changing bytes of a finished image; the last four bytes are overwritten, not
// appended to.
void refresh_crc(Bytes& image)
{
    if (image.size() < 4) throw std::invalid_argument("an image needs room for its trailer");
    const std::size_t covered = image.size() - 4;
    put32(image, covered, ref_crc32(image.data(), covered));
}

}  // namespace vt
