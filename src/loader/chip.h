// SPDX-License-Identifier: MIT
#pragma once

// Chip names and the codes a loader image records for them (supportDevice).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "util/result.h"

namespace loader {

// A chip name of the table and its code.
struct KnownChip {
    const char* name;
    std::uint32_t code;
};

// Every chip name of the table, in its order.
std::span<const KnownChip> known_chips();

// The code of a chip name found in the table of known chips (compared without
// regard to ASCII letter case); nothing for any other name.
std::optional<std::uint32_t> table_chip_code(const std::string& chip);

// Packs up to the first four characters of s big-endian into the high bytes.
std::uint32_t packed_chip_chars(const std::string& s);

// The code the packer gives a chip name: the table's, or for a name with the
// family prefix "-QX" or "-QY" the packed characters after it. Refused:
// kChipNotFamily for a name that is neither, kChipUnknown (the name as
// subject) when the characters after the prefix pack to code 0.
Result<std::uint32_t> chip_code(const std::string& chip);

// The same without the reason.
std::optional<std::uint32_t> chip_code_of(const std::string& chip);

// A -c value that the pack command turns into exactly this code (it
// upper-cases the value first): a table name, else "-QX" or "-QY" followed by
// the code's characters. Nothing when no value gives it.
std::optional<std::string> chip_flag_for_code(std::uint32_t code);

}  // namespace loader
