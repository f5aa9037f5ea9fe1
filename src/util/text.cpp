// SPDX-License-Identifier: MIT
#include "util/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// Small, independent string helpers that work one byte at a time. The converters take their
// argument by value, edit that copy and hand it back, so the caller's string stays as it was;
// printable builds a new string, and is_utf8 only reads its view.
std::string forward_slashes(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string to_upper_ascii(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string to_lower_ascii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::int32_t read_decimal(const std::string& text)
{
    // Where long has 64 bits, "4294967295" is read whole and its low 32 bits give -1. The cut is
    // made on unsigned types, where dropping high bits is well defined.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long>(value)));
}

std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E && c != '\\') {
            out.push_back(c);
        } else {
            // byte is unsigned, so %02x gives exactly two digits: 0xFF becomes \xff, four
            // characters and the NUL.
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

bool is_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t code = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            more = 1;
            code = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2;
            code = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            more = 3;
            code = b & 0x07;
        } else {
            return false;
        }
        // i is below the size here, so the subtraction cannot wrap; the check keeps text[i + k]
        // inside the view.
        if (more > text.size() - 1 - i) return false;  // cut short
        for (std::size_t k = 1; k <= more; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            code = (code << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
        // more picks the least code point its length may carry: C0 80 decodes to 0 with more = 1,
        // below 0x80, and is refused.
        if (code < kLeast[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += more + 1;
    }
    return true;
}
