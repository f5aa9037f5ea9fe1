// SPDX-License-Identifier: MIT
#pragma once

// The words and JSON values for a card's partition table that both
// vorlink-inspect and vorlink-write print, and the one way both print a
// range of sectors: both ends included, "first..last".

#include <cstdint>
#include <string>

#include "inspect/contents.h"
#include "inspect/partitions.h"
#include "util/text.h"

namespace card_words {

// A range of sectors, both ends included, as a table's column shows it:
// "7", "4..23".
inline std::string range_text(std::uint64_t first, std::uint64_t last)
{
    return first == last ? std::to_string(first) : std::to_string(first) + ".." + std::to_string(last);
}

// The same range with its word: "sector 7", "sectors 4..23".
inline std::string sectors_text(std::uint64_t first, std::uint64_t last)
{
    return (first == last ? "sector " : "sectors ") + range_text(first, last);
}

// A range given by its first sector and its count: "sectors 4..23"; an
// empty one "0 sectors at sector 24", never "24..23".
inline std::string counted_sectors_text(std::uint64_t first, std::uint64_t count)
{
    return count == 0 ? "0 sectors at sector " + std::to_string(first) : sectors_text(first, first + count - 1);
}

// "MBR", "GPT"; "no" for a card without a table.
inline const char* table_kind_label(inspect::TableKind kind)
{
    switch (kind) {
    case inspect::TableKind::mbr:
        return "MBR";
    case inspect::TableKind::gpt:
        return "GPT";
    case inspect::TableKind::none:
        break;
    }
    return "no";
}

// "MBR", "primary GPT header", ...
inline const char* table_part_label(inspect::TablePart part)
{
    switch (part) {
    case inspect::TablePart::mbr:
        return "MBR";
    case inspect::TablePart::primary_header:
        return "primary GPT header";
    case inspect::TablePart::primary_entries:
        return "primary GPT entries";
    case inspect::TablePart::backup_entries:
        return "backup GPT entries";
    case inspect::TablePart::backup_header:
        return "backup GPT header";
    case inspect::TablePart::ebr:
        return "EBR";
    case inspect::TablePart::mbr_partition:
        return "hybrid MBR partition";
    }
    return "partition table";
}

// "; the table counts in 4096-byte sectors" after a card's size where its
// table counts in sectors of other than 512 bytes; nothing otherwise.
inline std::string logical_sectors_text(const inspect::PartitionTable& table)
{
    if (table.kind == inspect::TableKind::none || table.sectorSize == 512) return {};
    return "; the table counts in " + std::to_string(table.sectorSize) + "-byte sectors";
}

// The JSON values: "gpt", "mbr", "none".
inline const char* table_key(inspect::TableKind kind)
{
    return kind == inspect::TableKind::gpt ? "gpt" : kind == inspect::TableKind::mbr ? "mbr" : "none";
}

// "mbr", "primary-gpt-header", ...
inline const char* part_key(inspect::TablePart part)
{
    switch (part) {
    case inspect::TablePart::mbr:
        return "mbr";
    case inspect::TablePart::primary_header:
        return "primary-gpt-header";
    case inspect::TablePart::primary_entries:
        return "primary-gpt-entries";
    case inspect::TablePart::backup_entries:
        return "backup-gpt-entries";
    case inspect::TablePart::backup_header:
        return "backup-gpt-header";
    case inspect::TablePart::ebr:
        return "ebr";
    case inspect::TablePart::mbr_partition:
        return "mbr-partition";
    }
    return "table";
}

// What a partition or a card holds: its type and its label, escaped as
// names are ("vfat 'BOOT'", "swap"); "ambiguous contents" where signatures
// disagree.
inline std::string contents_text(const inspect::Contents& contents)
{
    if (contents.usage == inspect::Usage::ambiguous) return "ambiguous contents (signatures disagree)";
    std::string text = printable(contents.type);
    if (contents.label) text += " '" + printable(*contents.label) + "'";
    return text;
}

// The JSON values: "filesystem", "swap", "crypto", "raid", "other", "ambiguous".
inline const char* usage_key(inspect::Usage usage)
{
    switch (usage) {
    case inspect::Usage::filesystem:
        return "filesystem";
    case inspect::Usage::swap:
        return "swap";
    case inspect::Usage::crypto:
        return "crypto";
    case inspect::Usage::raid:
        return "raid";
    case inspect::Usage::ambiguous:
        return "ambiguous";
    case inspect::Usage::other:
        break;
    }
    return "other";
}

}  // namespace card_words
