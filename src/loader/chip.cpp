// SPDX-License-Identifier: MIT
#include "loader/chip.h"

#include <strings.h>

#include "util/text.h"

namespace loader {

namespace {

constexpr KnownChip kChipTable[] = {
    {"-QXMOTH", 0x30},   {"-QXFROND", 0x31}, {"-QXE5", 0x20},     {"-QXE51Y", 0x21}, {"-QXOTTER", 0x22},
    {"-QXTOWER", 0x40},  {"-QXMARLIN", 0x11}, {"-QXE6", 0x50},    {"-QXE62Y", 0x51}, {"-QXF1", 0x60},
    {"-QXF1C", 0x61},    {"-QXF2", 0x70},     {"-QXF3", 0x80},
};

}  // namespace

std::span<const KnownChip> known_chips()
{
    return kChipTable;
}

std::optional<std::uint32_t> table_chip_code(const std::string& chip)
{
    for (const KnownChip& entry : kChipTable) {
        if (strcasecmp(chip.c_str(), entry.name) == 0) return entry.code;
    }
    return std::nullopt;
}

std::uint32_t packed_chip_chars(const std::string& s)
{
    const std::size_t n = s.size() < 4 ? s.size() : 4;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = v * 256 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(s[i])));
    }
    for (std::size_t i = n; i < 4; ++i) v *= 256;
    return v;
}

Result<std::uint32_t> chip_code(const std::string& chip)
{
    if (const std::optional<std::uint32_t> code = table_chip_code(chip)) return *code;
    const std::string prefix = chip.substr(0, 3);
    if (strcasecmp(prefix.c_str(), "-QX") != 0 && strcasecmp(prefix.c_str(), "-QY") != 0) {
        return Failure{Fail::kChipNotFamily, chip};
    }
    const std::uint32_t code = packed_chip_chars(chip.size() > 3 ? chip.substr(3) : std::string());
    if (code == 0) return Failure{Fail::kChipUnknown, chip};
    return code;
}

std::optional<std::uint32_t> chip_code_of(const std::string& chip)
{
    const Result<std::uint32_t> code = chip_code(chip);
    if (!code) return std::nullopt;
    return *code;
}

std::optional<std::string> chip_flag_for_code(std::uint32_t code)
{
    for (const KnownChip& entry : kChipTable) {
        if (entry.code == code) return std::string(entry.name);
    }
    // The characters of a packed code, most significant byte first; the
    // trailing zero bytes are the packing's own fill.
    std::string chars;
    for (int shift = 24; shift >= 0; shift -= 8) chars.push_back(static_cast<char>((code >> shift) & 0xFF));
    while (!chars.empty() && chars.back() == 0) chars.pop_back();
    if (chars.empty() || chars.find('\0') != std::string::npos) return std::nullopt;
    for (const char* prefix : {"-QX", "-QY"}) {
        const std::string flag = prefix + chars;
        // The pack command upper-cases the value before the packer sees it.
        if (to_upper_ascii(flag) == flag && chip_code_of(flag) == code) return flag;
    }
    return std::nullopt;
}

}  // namespace loader
