// SPDX-License-Identifier: MIT
#include "loader/image_layout.h"

#include <cstring>

namespace lf = loader_format;

namespace loader_layout {

std::string Record::name() const
{
    std::string text;
    for (std::uint16_t unit : units) {
        // Just the low byte of each unit is kept, and the first zero low byte ends the name:
        // 0x0041, 0x0142, 0x0100 reads as "AB".
        const auto byte = static_cast<char>(unit & 0xFF);
        if (byte == 0) break;
        text.push_back(byte);
    }
    return text;
}

// Tells whether name() shows all that the units hold. Units within the name must fit one byte and
// those after it must be zero, so 0x0142 inside the name or 0x0100 right after it gives false.
bool Record::plain_name() const
{
    const std::size_t length = name().size();
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i < length ? units[i] > 0xFF : units[i] != 0) return false;
    }
    return true;
}

// i must be 0 to 2. The order is that of Header::tables, which walk_records relies on to label
// each table.
ENUM_QXBOOTENTRY table_kind(int i)
{
    static constexpr ENUM_QXBOOTENTRY kinds[3] = {ENTRY471, ENTRY472, ENTRYLOADER};
    return kinds[i];
}

const char* kind_label(ENUM_QXBOOTENTRY kind)
{
    switch (kind) {
    case ENTRY471:
        return "471";
    case ENTRY472:
        return "472";
    case ENTRYLOADER:
        return "loader";
    }
    // Reached for a value that is none of the three kinds, so callers passing a raw type must
    // expect null.
    return nullptr;
}

// The order of the checks decides the code: tag, then merge version, then length. A 50-byte "LDR "
// file with a newer merge version gives kNewerMerge, not kOutside.
int check_header(ByteView prefix, std::uint64_t length)
{
    const auto tag = prefix.range(lf::kTagOffset, 4);
    const bool ldr = tag && std::memcmp(tag->data(), lf::kTagLdr, 4) == 0;
    const bool boot = tag && std::memcmp(tag->data(), lf::kTagBoot, 4) == 0;
    if (!ldr && !boot) return kBadTag;
    // The merge version counts only when it lies before the trailer.
    if (ldr && length >= lf::kTrailerSize && lf::kMergeVersionOffset + 4 <= length - lf::kTrailerSize) {
        // Reached from 18 bytes of file upwards (14 up to the field's end, 4 of trailer). A "BOOT"
        // image skips this check.
        const std::optional<std::uint32_t> merge = prefix.u32(lf::kMergeVersionOffset);
        if (merge && *merge > lf::kMergeVersion) return kNewerMerge;
    }
    if (length < lf::kHeaderSize + lf::kTrailerSize) return kOutside;
    return 0;
}

// h must point at all 102 header bytes; no bounds are checked here.
Header decode_header(const std::uint8_t* h)
{
    Header header;
    std::memcpy(header.tag.data(), h + lf::kTagOffset, 4);
    header.ldr = std::memcmp(h + lf::kTagOffset, lf::kTagLdr, 4) == 0;
    header.headerSize = get_le16(h + lf::kHeaderSizeOffset);
    header.version = get_le32(h + lf::kVersionOffset);
    header.mergeVersion = get_le32(h + lf::kMergeVersionOffset);
    header.releaseTime.year = get_le16(h + lf::kYearOffset);
    header.releaseTime.month = h[lf::kMonthOffset];
    header.releaseTime.day = h[lf::kDayOffset];
    header.releaseTime.hour = h[lf::kHourOffset];
    header.releaseTime.minute = h[lf::kMinuteOffset];
    header.releaseTime.second = h[lf::kSecondOffset];
    header.supportDevice = get_le32(h + lf::kSupportDeviceOffset);
    // The tables are filled in the order 471, 472, loader, which must match table_kind.
    header.tables[0] = {get_le32(h + lf::kCode471OffsetOffset), h[lf::kCode471SizeOffset], h[lf::kCode471NumOffset]};
    header.tables[1] = {get_le32(h + lf::kCode472OffsetOffset), h[lf::kCode472SizeOffset], h[lf::kCode472NumOffset]};
    header.tables[2] = {get_le32(h + lf::kLoaderOffsetOffset), h[lf::kLoaderSizeOffset], h[lf::kLoaderNumOffset]};
    header.signFlag = h[lf::kSignFlagOffset];
    header.rc4DisableFlag = h[lf::kRc4DisableFlagOffset];
    header.bootRc4Off = h[lf::kBootRc4OffOffset];
    for (std::size_t i = 0; i < lf::kReservedSize; ++i) {
        if (h[lf::kReservedOffset + i] != 0) header.reservedZero = false;
    }
    return header;
}

Record decode_record(const std::uint8_t* r)
{
    Record record;
    record.recordSize = r[lf::kRecordSizeOffset];
    // The stored type is kept as found. The kind comes from the table the record sits in and is
    // set by walk_records.
    record.type = get_le32(r + lf::kRecordTypeOffset);
    for (std::size_t i = 0; i < lf::kNameUnits; ++i) {
        record.units[i] = get_le16(r + lf::kRecordNameOffset + 2 * i);
    }
    record.dataOffset = get_le32(r + lf::kRecordDataOffsetOffset);
    record.dataSize = get_le32(r + lf::kRecordDataSizeOffset);
    record.dataDelay = get_le32(r + lf::kRecordDataDelayOffset);
    return record;
}

// Stops at the first failure: 1 when fetch fails, kOutside when a record or its data leaves the
// body. Records visited before that have already been handed over.
int walk_records(const Header& header, std::uint64_t body,
                 const std::function<bool(std::uint64_t offset, std::uint8_t* out)>& fetch,
                 const std::function<void(const Record&)>& visit, RecordProblem* problem)
{
    const auto inside = [body](std::uint64_t offset, std::uint64_t length) {
        // Subtracting instead of adding keeps the test from overflowing. With a body of 1000,
        // offset 990 takes length 10 but not 11, and offset 1000 takes length 0.
        return offset <= body && length <= body - offset;
    };
    for (int t = 0; t < 3; ++t) {
        const Table& table = header.tables[t];
        for (unsigned i = 0; i < table.count; ++i) {
            // The step between records is the size given in the header, though 57 bytes are read
            // at each: a table at 102 with size 57 has record 2 at 102 + 114 = 216.
            const std::uint64_t at = std::uint64_t{table.offset} + std::uint64_t{table.recordSize} * i;
            const bool recordInside = inside(at, lf::kRecordSize);
            std::uint8_t bytes[lf::kRecordSize];
            // fetch is called only for a record that lies wholly inside the body.
            if (recordInside && !fetch(at, bytes)) return 1;
            Record record = recordInside ? decode_record(bytes) : Record{};
            if (!recordInside || !inside(record.dataOffset, record.dataSize)) {
                // The last field tells the two cases apart: true when the record itself is
                // outside, false when its data is.
                if (problem != nullptr) *problem = {table_kind(t), static_cast<std::uint8_t>(i), !recordInside};
                return kOutside;
            }
            record.kind = table_kind(t);
            record.index = static_cast<std::uint8_t>(i);
            record.at = at;
            visit(record);
        }
    }
    return 0;
}

}  // namespace loader_layout
