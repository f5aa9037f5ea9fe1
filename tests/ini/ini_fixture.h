// SPDX-License-Identifier: MIT
#pragma once

// Shared helpers for the INI tests: INI files from text, and INI files shown
// as lines that make names and values (blanks included) visible.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ini/ini.h"

namespace ini_test {

using cm::cmIniFileA;
using Section = cm::cmIniFileA::cmIniSectionA;
using Key = cm::cmIniFileA::cmIniSectionA::cmIniKeyA;

inline void load_text(cmIniFileA& doc, const std::string& text, bool merge = false)
{
    std::istringstream in(text);
    doc.Load(in, merge);
}

inline std::string save_text(const cmIniFileA& doc, bool byOrder)
{
    std::ostringstream out;
    if (byOrder) {
        doc.SaveByOrder(out);
    } else {
        doc.Save(out);
    }
    return out.str();
}

// The INI file in name order, read through the lookup interface only: one
// "[name]" line per section, then one "name=<value>" line per key.
inline std::vector<std::string> shown(const cmIniFileA& doc)
{
    std::vector<std::string> result;
    for (const auto& [name, section] : doc.GetSections()) {
        EXPECT_EQ(name, section->GetSectionName());
        result.push_back("[" + section->GetSectionName() + "]");
        for (const auto& [keyName, key] : section->GetKeys()) {
            EXPECT_EQ(keyName, key->GetKeyName());
            result.push_back(key->GetKeyName() + "=<" + key->GetValue() + ">");
        }
    }
    return result;
}

inline std::vector<std::string> shown_text(const std::string& text)
{
    cmIniFileA doc;
    load_text(doc, text);
    return shown(doc);
}

}  // namespace ini_test
