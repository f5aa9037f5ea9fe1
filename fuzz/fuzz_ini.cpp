// SPDX-License-Identifier: MIT
// Feeds arbitrary text to the INI reader, writes the INI file in both orders
// and reads the written text back.
//
// What is checked, and why it holds:
// - Loading with merge onto an empty INI file equals loading without merge,
//   and merging the same text a second time changes nothing (every name is
//   found again, the last non-empty value of each key is the same).
// - Splitting the text after a line end where the rest begins with a header
//   line, then merging the rest onto the INI file of the first part, equals
//   loading the whole text (the merge starts with no current section, which
//   the header line supplies at once).
// - Written text reads back almost unchanged. A header is written as '[',
//   the name, ']': the first '[' and the last ']' of that line enclose the
//   name again, whatever it holds. A key line of the input never holds a
//   '[' before a later ']' (that would have made it a header or a comment),
//   its name holds no '=' or '#' and its value no '#', so the written
//   "name=value" is again a key line with the same name and value, except
//   that the reader strips blanks, tabs and CRs from the end of every line:
//   values lose that tail. So one round strips exactly the trailing blanks,
//   tabs and CRs of the written lines, and from then on the written text is
//   a fixed point, in either order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "ini/ini.h"

namespace {

using cm::cmIniFileA;

void check(bool ok)
{
    if (!ok) std::abort();
}

void load(cmIniFileA& doc, std::string_view text, bool merge)
{
    std::istringstream in{std::string(text)};
    doc.Load(in, merge);
}

std::string save(const cmIniFileA& doc, bool byOrder)
{
    std::ostringstream out;
    if (byOrder) {
        doc.SaveByOrder(out);
    } else {
        doc.Save(out);
    }
    return std::move(out).str();
}

// Every line with its trailing blanks, tabs and CRs removed.
std::string strip_line_ends(const std::string& text)
{
    std::string result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        RTrim(line, " \t\r");
        result += line;
        result += '\n';
        start = end + 1;
    }
    return result;
}

// Whether the text begins with a line that the reader takes as a header: a
// '[' as its first character after blanks and tabs, and a ']' after it.
bool starts_with_header(std::string_view text)
{
    const std::string_view line = text.substr(0, text.find('\n'));
    const std::size_t open = line.find_first_not_of(" \t");
    if (open == std::string_view::npos || line[open] != '[') return false;
    const std::size_t close = line.rfind(']');
    return close != std::string_view::npos && close > open;
}

void round_trip(const cmIniFileA& doc)
{
    for (const bool byOrder : {false, true}) {
        const std::string first = save(doc, byOrder);

        cmIniFileA reread;
        load(reread, first, false);
        const std::string second = save(reread, byOrder);
        check(second == strip_line_ends(first));

        // Name order does not depend on the order the text came in.
        check(save(reread, false) == strip_line_ends(save(doc, false)));

        cmIniFileA again;
        load(again, second, false);
        check(save(again, byOrder) == second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    cmIniFileA plain;
    load(plain, text, false);
    const std::string byName = save(plain, false);
    const std::string byOrder = save(plain, true);

    cmIniFileA merged;
    load(merged, text, true);
    check(save(merged, false) == byName);
    check(save(merged, true) == byOrder);

    load(merged, text, true);
    check(save(merged, false) == byName);
    check(save(merged, true) == byOrder);

    // Split after the line end nearest to a point chosen by the first byte.
    if (size > 0) {
        std::size_t split = text.find('\n', data[0] * size / 256);
        if (split != std::string_view::npos && starts_with_header(text.substr(split + 1))) {
            cmIniFileA parts;
            load(parts, text.substr(0, split + 1), false);
            load(parts, text.substr(split + 1), true);
            check(save(parts, false) == byName);
            check(save(parts, true) == byOrder);
        }
    }

    round_trip(plain);
    return 0;
}
