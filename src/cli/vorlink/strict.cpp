// SPDX-License-Identifier: MIT
#include "cli/vorlink/strict.h"

#include <cstdint>
#include <cstdlib>

#include "cli/vorlink/console.h"
#include "util/text.h"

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
    return all_digits(text) && text.size() <= 10 && std::strtoul(text.c_str(), nullptr, 10) <= max;
}

}  // namespace

bool strict_from_environment()
{
    const char* value = std::getenv("VORLINK_STRICT");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

void StrictFindings::add(std::string problem)
{
    if (!m_seen.insert(problem).second) return;
    m_problems.push_back(std::move(problem));
}

int StrictFindings::settle(bool strict) const
{
    if (strict && !m_problems.empty()) return refuse();
    for (const std::string& problem : m_problems) warn(problem);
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
