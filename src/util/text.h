// SPDX-License-Identifier: MIT
#pragma once

// Small text conversions shared by the front end and the packer.

#include <cstdint>
#include <string>

// Every "\" changed to "/".
std::string forward_slashes(std::string text);

// ASCII letters changed to upper / lower case (C locale).
std::string to_upper_ascii(std::string text);
std::string to_lower_ascii(std::string text);

// strtol with base 10 and the low 32 bits of the result: leading white space
// and a sign accepted, reading stops at the first non-digit, no digits give 0.
std::int32_t read_decimal(const std::string& text);

// Text that prints as plain characters on one line: every byte outside
// 0x20..0x7E as \xNN (two lowercase hex digits); with doubleBackslash "\" as
// "\\" too, so that the text reads back unambiguously.
std::string escape_unprintable(const std::string& text, bool doubleBackslash = false);
