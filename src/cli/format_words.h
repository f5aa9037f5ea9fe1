// SPDX-License-Identifier: MIT
#pragma once

// The words and JSON values for what a file is and what it holds that both
// vorlink-inspect and vorlink-write print: each format's name, a digest's
// status, an entry of a loader image, a 32-bit field in hex.

#include <cstdint>
#include <cstdio>
#include <string>

#include "inspect/report.h"
#include "loader/format.h"
#include "util/text.h"

namespace card_words {

// "loader image", "legacy idblock", "new idblock", "unknown".
inline const char* type_label(inspect::FileType type)
{
    switch (type) {
    case inspect::FileType::loader:
        return "loader image";
    case inspect::FileType::legacy_idblock:
        return "legacy idblock";
    case inspect::FileType::new_idblock:
        return "new idblock";
    case inspect::FileType::unknown:
        break;
    }
    return "unknown";
}

// "loader", "legacy-idblock", "new-idblock", "unknown" (the JSON values).
inline const char* type_key(inspect::FileType type)
{
    switch (type) {
    case inspect::FileType::loader:
        return "loader";
    case inspect::FileType::legacy_idblock:
        return "legacy-idblock";
    case inspect::FileType::new_idblock:
        return "new-idblock";
    case inspect::FileType::unknown:
        break;
    }
    return "unknown";
}

inline const char* digest_label(inspect::DigestStatus status)
{
    switch (status) {
    case inspect::DigestStatus::ok:
        return "ok";
    case inspect::DigestStatus::mismatch:
        return "mismatch";
    case inspect::DigestStatus::absent:
        break;
    }
    return "absent";
}

// "0x0000abcd".
inline std::string hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// "471 entry 2 (ddr)"; "471 entry 2" for a reference without a name.
inline std::string entry_label(const inspect::EntryRef& entry)
{
    std::string label = std::string(loader::kind_label(entry.kind)) + " entry " + std::to_string(entry.index);
    if (entry.name) label += " (" + printable(*entry.name) + ")";
    return label;
}

inline std::string entry_label(const loader::Entry& entry)
{
    return entry_label(inspect::entry_ref(entry));
}

}  // namespace card_words
