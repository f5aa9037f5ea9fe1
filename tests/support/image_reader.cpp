// SPDX-License-Identifier: MIT
#include "loader/format.h"
#include "support/image_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "support/reference.h"

namespace vt {

namespace {

constexpr std::size_t kHeader = loader::kHeaderSize;
constexpr std::size_t kRecord = loader::kRecordSize;
constexpr std::size_t kTrailer = 4;
constexpr std::size_t kNameUnits = 20;

// Header positions of each table's count; its offset and record size follow.
struct TableAt {
    std::uint32_t kind;
    // The step between records stands at countAt + 5: for a count at 25 the offset takes 26 to 29
    // and the step 30, so the next count starts at 31.
    std::size_t countAt;
    ImageTable LoaderImage::*table;
};
constexpr TableAt kTables[] = {
    {kKind471, 25, &LoaderImage::t471},
    {kKind472, 31, &LoaderImage::t472},
    {kKindLoader, 37, &LoaderImage::tLoader},
};

// Whether the entry's data lies in the data area, before the trailer.
bool inside(const Bytes& bytes, const ImageRecord& record)
{
    // The 64-bit sum cannot wrap: offset 0xFFFFFFFF with size 2 gives 0x100000001, not 1. The
    // length test comes first because the unsigned subtraction would wrap for fewer than 4 bytes.
    return bytes.size() >= kTrailer && std::uint64_t{record.offset} + record.size <= bytes.size() - kTrailer;
}

ImageRecord read_record(const Bytes& b, std::uint32_t kind, std::size_t at)
{
    ImageRecord r;
    r.kind = kind;
    r.at = at;
    r.recordSize = b.at(at);
    r.type = le32(b, at + 1);
    bool ended = false;
    for (std::size_t u = 0; u < kNameUnits; ++u) {
        r.units[u] = le16(b, at + 5 + 2 * u);
        // Stays set from the first zero unit on, so later units are kept in units but add nothing
        // to name. Twenty nonzero units need no terminator.
        ended = ended || r.units[u] == 0;
        if (!ended) r.name.push_back(static_cast<char>(r.units[u] & 0xFF));
    }
    r.offset = le32(b, at + 45);
    r.size = le32(b, at + 49);
    r.delay = static_cast<std::int32_t>(le32(b, at + 53));
    return r;
}

// Keeps the first problem; what follows from it would only repeat it.
void note(std::string& problem, const std::string& text)
{
    if (problem.empty()) problem = text;
}

}  // namespace

LoaderImage read_loader_image(Bytes bytes)
{
    LoaderImage img;
    img.bytes = std::move(bytes);
    const Bytes& b = img.bytes;
    // Read ahead of the header check, so an image too short for a header still reports its last 4
    // bytes.
    if (b.size() >= kTrailer) img.trailer = le32(b, b.size() - kTrailer);
    if (b.size() < kHeader) {
        note(img.problem, "image of " + std::to_string(b.size()) + " bytes has no room for its header");
        return img;
    }

    img.tag.assign(b.begin(), b.begin() + 4);
    img.headerSize = le16(b, 4);
    img.version = le32(b, 6);
    img.mergeVersion = le32(b, 10);
    img.released = {le16(b, 14), b[16], b[17], b[18], b[19], b[20]};
    img.chip = le32(b, 21);
    img.signFlag = b[43];
    img.rc4Disable = b[44];
    img.bootRc4Off = b[45];

    for (const TableAt& t : kTables) {
        ImageTable& table = img.*t.table;
        table.count = b[t.countAt];
        table.offset = le32(b, t.countAt + 1);
        table.recordSize = b[t.countAt + 5];
        for (std::size_t i = 0; i < table.count; ++i) {
            // Worked out in 64 bits so that an offset near 4 GiB does not wrap back into the
            // image. A step of 0 reads the same record count times.
            const std::uint64_t at = table.offset + std::uint64_t{table.recordSize} * i;
            if (at + kRecord > b.size()) {
                note(img.problem, "record " + std::to_string(i) + " of table " + std::to_string(t.kind) +
                                      " at " + std::to_string(at) + " runs past the image");
                // Later records of this table start no earlier, so the rest of it is given up; the
                // next table is still read.
                break;
            }
            table.records.push_back(read_record(b, t.kind, static_cast<std::size_t>(at)));
            const ImageRecord& r = table.records.back();
            // A record with a bad data range stays in the table, so tests can still find it.
            if (!inside(b, r)) {
                note(img.problem, "entry " + r.name + " (" + std::to_string(r.offset) + "+" + std::to_string(r.size) +
                                      ") runs past the data area");
            }
        }
    }
    return img;
}

Bytes LoaderImage::stored(const ImageRecord& record) const
{
    if (!inside(bytes, record)) {
        throw std::out_of_range("entry " + record.name + " runs past the data area of a " +
                                std::to_string(bytes.size()) + "-byte image");
    }
    const auto from = bytes.begin() + record.offset;
    return Bytes(from, from + record.size);
}

Bytes LoaderImage::plain(const ImageRecord& record) const
{
    Bytes data = stored(record);
    // The choice follows the table the record stands in, not its type field, and rc4Disable plays
    // no part.
    if (record.kind == kKindLoader) {
        ref_rc4_blocks(data.data(), data.size());
    } else if (bootRc4Off == 0) {
        ref_rc4(data.data(), data.size());
    }
    return data;
}

// The result points into this image's own tables, so it must not outlive the image or a change to
// its records.
const ImageRecord* LoaderImage::find(std::string_view name) const
{
    for (const ImageTable* table : {&t471, &t472, &tLoader}) {
        for (const ImageRecord& r : table->records) {
            if (r.name == name) return &r;
        }
    }
    return nullptr;
}

void expect_packed_image_well_formed(const LoaderImage& img)
{
    const Bytes& b = img.bytes;
    // A failed ASSERT leaves this function at once; the header range and the CRC length below rely
    // on these 106 bytes.
    ASSERT_GE(b.size(), kHeader + kTrailer);

    EXPECT_TRUE(img.tag == "BOOT" || img.tag == "LDR ") << "tag " << img.tag;
    EXPECT_EQ(img.headerSize, kHeader);
    EXPECT_EQ(img.version >> 16, 0u) << "version " << img.version;
    EXPECT_EQ(img.mergeVersion, 0x01000000u);
    EXPECT_TRUE(img.signFlag == 0 || img.signFlag == 'S') << "signFlag " << int{img.signFlag};
    EXPECT_LE(img.rc4Disable, 1);
    EXPECT_LE(img.bootRc4Off, 1);
    EXPECT_TRUE(std::all_of(b.begin() + 46, b.begin() + kHeader, [](std::uint8_t c) { return c == 0; }))
        << "reserved header bytes";

    EXPECT_EQ(img.trailer, ref_crc32(b.data(), b.size() - kTrailer)) << "CRC-32 trailer";
    ASSERT_EQ(img.problem, "");

    // The tables follow the header and each other; the data follows the tables.
    std::uint32_t tableAt = kHeader;
    for (const TableAt& t : kTables) {
        const ImageTable& table = img.*t.table;
        EXPECT_EQ(table.offset, tableAt) << "offset of table " << t.kind;
        EXPECT_EQ(table.recordSize, kRecord) << "record size of table " << t.kind;
        EXPECT_EQ(table.records.size(), table.count) << "records of table " << t.kind;
        // With counts 1, 1 and 2 the tables are expected at 102, 159 and 216, and the data at 330.
        tableAt += kRecord * table.count;
    }

    std::uint64_t running = tableAt;
    for (const TableAt& t : kTables) {
        for (const ImageRecord& r : (img.*t.table).records) {
            SCOPED_TRACE("record at " + std::to_string(r.at) + " named " + r.name);
            EXPECT_EQ(r.recordSize, kRecord);
            EXPECT_EQ(r.type, t.kind);
            EXPECT_EQ(r.offset, running);
            EXPECT_EQ(r.size % 2048, 0u);
            if (t.kind == kKindLoader) {
                EXPECT_EQ(r.delay, 0);
            }
            // One byte per name unit; nothing after the name.
            const auto end = std::find(r.units.begin(), r.units.end(), std::uint16_t{0});
            EXPECT_TRUE(std::all_of(r.units.begin(), end, [](std::uint16_t u) { return u < 256; }));
            EXPECT_TRUE(std::all_of(end, r.units.end(), [](std::uint16_t u) { return u == 0; }));
            // The sum of sizes sets the next expected offset, so a gap or an overlap shows up at
            // the following entry.
            running += r.size;
        }
    }
    EXPECT_EQ(b.size(), running + kTrailer);
}

LoaderImage read_packed_image(const Bytes& bytes)
{
    LoaderImage image = read_loader_image(bytes);
    // A failed ASSERT ends only the check, so the image is returned either way.
    expect_packed_image_well_formed(image);
    return image;
}

}  // namespace vt
