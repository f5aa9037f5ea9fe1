// SPDX-License-Identifier: MIT
#include "cli/vorlink/strict.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/vorlink/console.h"
#include "cli/vorlink/words.h"
#include "idblock/from_loader.h"
#include "idblock/idblock_view.h"
#include "loader/chip.h"
#include "util/input_file.h"
#include "util/text.h"

namespace vorlink_cli {

// Tests option values as text, collects the mistakes and decides whether they stop the run. The
// check functions only add a phrase to the findings; they neither change a value nor end anything.
// settle comes after them and either refuses with an error line per problem or warns of each and
// returns 0.
bool all_digits(const std::string& text)
{
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

namespace {

// Decimal digits worth at most max.
bool small_decimal(const std::string& text, unsigned long max)
{
    // The length limit also counts leading zeros: "0000000255" passes for 255, one more zero
    // fails.
    return all_digits(text) && text.size() <= 10 && std::strtoul(text.c_str(), nullptr, 10) <= max;
}

}  // namespace

bool strict_from_environment()
{
    const char* value = std::getenv("VORLINK_STRICT");
    // Only an exact "0" or an empty value turns it off; "00" or "false" turns strict mode on.
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

void StrictFindings::add(std::string problem, Without without)
{
    if (!m_seen.insert(problem).second) return;
    m_problems.push_back(std::move(problem));
    m_without.push_back(without);
}

int StrictFindings::settle(bool strict) const
{
    if (strict && !m_problems.empty()) return refuse();
    for (std::size_t i = 0; i < m_problems.size(); ++i) {
        if (m_without[i] == Without::taken) {
            note(m_problems[i]);
        } else {
            warn(m_problems[i]);
        }
    }
    return 0;
}

int StrictFindings::refuse() const
{
    for (const std::string& problem : m_problems) say_error("Error:strict mode: " + problem);
    return kStrictRefused;
}

void check_version_text(const std::string& what, const std::string& text, StrictFindings& findings)
{
    const std::size_t dot = text.find('.');
    const bool ok = dot == std::string::npos
                        ? small_decimal(text, 255)
                        : small_decimal(text.substr(0, dot), 255) && small_decimal(text.substr(dot + 1), 255);
    if (!ok) findings.add(what + printable(text) + " is not MAJOR or MAJOR.MINOR (decimal, 0-255 each)");
}

void check_chip_text(const std::string& chip, StrictFindings& findings)
{
    if (chip.empty() || loader::table_chip_code(chip)) return;
    const std::optional<std::uint32_t> code = loader::chip_code_of(to_upper_ascii(chip));
    if (!code) return;
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08x", *code);
    findings.add("chip " + printable(chip) + " is not a chip name vorlink knows; packed from its characters as " + hex,
                 StrictFindings::Without::taken);
}

namespace {

// What the regular file at path starts as; nothing when it cannot be read.
std::optional<idblock::StartKind> start_kind_of(const std::string& path)
{
    InputFile file;
    if (file.open(path) != 0) return std::nullopt;
    std::uint8_t first[idblock::kSectorSize];
    const std::size_t have = file.size() < sizeof(first) ? static_cast<std::size_t>(file.size()) : sizeof(first);
    if (!file.read_at(0, first, have)) return std::nullopt;
    return idblock::start_kind(ByteView(first, have));
}

}  // namespace

void check_idb_inputs(const std::vector<std::string>& files, bool fromLoader, StrictFindings& findings)
{
    using idblock::StartKind;
    for (const std::string& file : files) {
        const std::optional<StartKind> kind = start_kind_of(file);
        if (!kind) continue;
        if (fromLoader) {
            if (*kind != StartKind::loader_image) {
                findings.add("input " + printable(file) + " is not a loader image", StrictFindings::Without::taken);
            }
        } else if (*kind == StartKind::loader_image) {
            findings.add("input " + printable(file) + " is a loader image: did you mean -l?",
                         StrictFindings::Without::taken);
        } else if (*kind != StartKind::other) {
            findings.add("input " + printable(file) + " is an idblock already, not a payload",
                         StrictFindings::Without::taken);
        }
    }
}

void check_pack_entries(const std::vector<std::string>& files, StrictFindings& findings)
{
    for (const std::string& file : files) {
        if (start_kind_of(file) == idblock::StartKind::loader_image) {
            findings.add("entry " + printable(file) + " is a loader image, packed inside this one as it is",
                         StrictFindings::Without::taken);
        }
    }
}

void check_loader_entry_names(const std::vector<loader::PackEntry>& entries, bool newIdb, const std::string& rule,
                              StrictFindings& findings)
{
    if (entries.empty() || newIdb) return;
    std::vector<std::string> names;
    for (const loader::PackEntry& entry : entries) names.push_back(entry.name);
    const std::vector<std::string> missing = idblock::missing_loader_entries(names);
    if (missing.empty()) return;
    std::string wanted;
    for (const std::string& name : missing) wanted += (wanted.empty() ? "" : " or ") + name;
    findings.add("no loader entry is named " + wanted + " (entries: " + names_text(names) + "; " + rule +
                     "), so idb -l cannot build an idblock of this image",
                 StrictFindings::Without::taken);
}

void check_rc4_flag_text(const std::string& what, const std::string& text, StrictFindings& findings)
{
    if (text.size() != 1 || text[0] < '0' || text[0] > '3') findings.add(what + printable(text) + " is not 0, 1, 2 or 3");
}

void check_delay_text(const std::string& what, const std::string& text, StrictFindings& findings)
{
    const bool negative = !text.empty() && (text[0] == '-' || text[0] == '+');
    const std::string digits = negative ? text.substr(1) : text;
    bool ok = all_digits(digits) && digits.size() <= 11;
    if (ok) {
        const long long value = std::strtoll(text.c_str(), nullptr, 10);
        ok = value >= INT32_MIN && value <= INT32_MAX;
    }
    if (!ok) findings.add(what + printable(text) + " is not a whole number of milliseconds (decimal, signed 32-bit)");
}

}  // namespace vorlink_cli
