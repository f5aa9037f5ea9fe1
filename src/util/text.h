// SPDX-License-Identifier: MIT
#pragma once

// Small text conversions shared by the front end and the packer.

#include <cstdint>
#include <string>
#include <string_view>

// Every "\" changed to "/".
std::string forward_slashes(std::string text);

// ASCII letters changed to upper / lower case (C locale).
std::string to_upper_ascii(std::string text);
std::string to_lower_ascii(std::string text);

// strtol with base 10 and the low 32 bits of the result: leading white space
// and a sign accepted, reading stops at the first non-digit, no digits give 0.
std::int32_t read_decimal(const std::string& text);

// How the tools print a name or a path: every byte outside 0x20..0x7E, and
// the backslash itself, as \xNN (two lowercase hex digits), so that the text
// stays on one line of plain characters and reads back to exactly one byte
// string ("\" prints as \x5c, the four characters \x01 as \x5cx01).
std::string printable(std::string_view text);

// True when text is well-formed UTF-8 (JSON can carry it as it is).
bool is_utf8(std::string_view text);
