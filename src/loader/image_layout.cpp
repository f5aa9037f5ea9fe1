// SPDX-License-Identifier: MIT
#include "loader/image_layout.h"

#include <cstring>


namespace loader {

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

int check_header(ByteView prefix, std::uint64_t length)
{
    const auto tag = prefix.range(loader::kTagOffset, 4);
    const bool ldr = tag && std::memcmp(tag->data(), loader::kTagLdr, 4) == 0;
    const bool boot = tag && std::memcmp(tag->data(), loader::kTagBoot, 4) == 0;
    if (!ldr && !boot) return kBadTag;
    // The merge version counts only when it lies before the trailer.
    if (ldr && length >= loader::kTrailerSize && loader::kMergeVersionOffset + 4 <= length - loader::kTrailerSize) {
        const std::optional<std::uint32_t> merge = prefix.u32(loader::kMergeVersionOffset);
        if (merge && *merge > loader::kMergeVersion) return kNewerMerge;
    }
    if (length < loader::kHeaderSize + loader::kTrailerSize) return kOutside;
    return 0;
}

Header decode_header(const std::uint8_t* h)
{
    Header header;
    std::memcpy(header.tag.data(), h + loader::kTagOffset, 4);
    header.ldr = std::memcmp(h + loader::kTagOffset, loader::kTagLdr, 4) == 0;
    header.headerSize = get_le16(h + loader::kHeaderSizeOffset);
    header.version = get_le32(h + loader::kVersionOffset);
    header.mergeVersion = get_le32(h + loader::kMergeVersionOffset);
    header.releaseTime.year = get_le16(h + loader::kYearOffset);
    header.releaseTime.month = h[loader::kMonthOffset];
    header.releaseTime.day = h[loader::kDayOffset];
    header.releaseTime.hour = h[loader::kHourOffset];
    header.releaseTime.minute = h[loader::kMinuteOffset];
    header.releaseTime.second = h[loader::kSecondOffset];
    header.supportDevice = get_le32(h + loader::kSupportDeviceOffset);
    header.tables[0] = {get_le32(h + loader::kCode471OffsetOffset), h[loader::kCode471SizeOffset], h[loader::kCode471NumOffset]};
    header.tables[1] = {get_le32(h + loader::kCode472OffsetOffset), h[loader::kCode472SizeOffset], h[loader::kCode472NumOffset]};
    header.tables[2] = {get_le32(h + loader::kLoaderOffsetOffset), h[loader::kLoaderSizeOffset], h[loader::kLoaderNumOffset]};
    header.signFlag = h[loader::kSignFlagOffset];
    header.rc4DisableFlag = h[loader::kRc4DisableFlagOffset];
    header.bootRc4Off = h[loader::kBootRc4OffOffset];
    for (std::size_t i = 0; i < loader::kReservedSize; ++i) {
        if (h[loader::kReservedOffset + i] != 0) header.reservedZero = false;
    }
    return header;
}

Record decode_record(const std::uint8_t* r)
{
    Record record;
    record.recordSize = r[loader::kRecordSizeOffset];
    record.type = get_le32(r + loader::kRecordTypeOffset);
    for (std::size_t i = 0; i < loader::kNameUnits; ++i) {
        record.units[i] = get_le16(r + loader::kRecordNameOffset + 2 * i);
    }
    record.dataOffset = get_le32(r + loader::kRecordDataOffsetOffset);
    record.dataSize = get_le32(r + loader::kRecordDataSizeOffset);
    record.dataDelay = get_le32(r + loader::kRecordDataDelayOffset);
    return record;
}

int walk_records(const Header& header, std::uint64_t body,
                 const std::function<bool(std::uint64_t offset, std::uint8_t* out)>& fetch,
                 const std::function<void(const Record&)>& visit, RecordProblem* problem)
{
    const auto inside = [body](std::uint64_t offset, std::uint64_t length) {
        return offset <= body && length <= body - offset;
    };
    for (int t = 0; t < 3; ++t) {
        const Table& table = header.tables[t];
        for (unsigned i = 0; i < table.count; ++i) {
            const std::uint64_t at = std::uint64_t{table.offset} + std::uint64_t{table.recordSize} * i;
            const bool recordInside = inside(at, loader::kRecordSize);
            std::uint8_t bytes[loader::kRecordSize];
            if (recordInside && !fetch(at, bytes)) return 1;
            Record record = recordInside ? decode_record(bytes) : Record{};
            if (!recordInside || !inside(record.dataOffset, record.dataSize)) {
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

}  // namespace loader
