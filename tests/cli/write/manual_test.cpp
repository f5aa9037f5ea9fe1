// SPDX-License-Identifier: MIT
// The manual names every refusal: for each kind of refusal the writer has
// (every one refusal_text words, until the words it has for no kind), each
// fixed part of its words is found in the manual page as groff renders it.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/write/write.h"
#include "support/cards.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;

// The words between the values of a refusal, trimmed of spaces and the
// punctuation around values.
std::vector<std::string> fixed_parts(const std::string& words)
{
    static const std::regex kValue("SUBJECT|OTHER|CARD|swap|[0-9]+");
    std::vector<std::string> parts;
    for (std::sregex_token_iterator it(words.begin(), words.end(), kValue, -1), end; it != end; ++it) {
        std::string part = *it;
        const auto trimmed = [](char c) {
            return c == ' ' || c == ',' || c == ';' || c == ':' || c == '(' || c == ')' || c == '.';
        };
        while (!part.empty() && trimmed(part.front())) part.erase(part.begin());
        while (!part.empty() && trimmed(part.back())) part.pop_back();
        if (part.size() >= 3) parts.push_back(part);
    }
    return parts;
}

TEST(WriteManual, NamesEveryRefusal)
{
    vt::TempDir dir;
    const fs::path page = fs::path(VORLINK_SOURCE_DIR) / "doc/vorlink-write.1";
    const vt::RunResult rendered = vt::shell_in(dir.path(), "groff -man -Tascii -P-cbou -rLL=300n -rHY=0 '" + page.string() + "' 2>/dev/null");
    if (rendered.status != 0 || rendered.out.empty()) GTEST_SKIP() << "groff cannot render the manual here";
    std::string manual;
    for (const char c : rendered.out) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) {
            manual += c;
        } else if (!manual.empty() && manual.back() != ' ') {
            manual += ' ';
        }
    }

    writer::Plan plan;
    plan.writes.emplace_back();
    plan.writes[0].first = 7;
    plan.writes[0].last = 8;
    plan.cardBytes = 9;
    int kinds = 0;
    for (int kind = 0; kind < 256; ++kind) {
        for (const char* other : {"OTHER", "swap"}) {
            writer::Refusal r;
            r.kind = static_cast<writer::RefusalKind>(kind);
            r.subject = "SUBJECT";
            r.other = other;
            r.first = 1;
            r.last = 2;
            r.value = 3;
            r.region = writer::Overlap{true, inspect::TablePart::mbr, 4, 5, 6};
            r.contents = inspect::Contents{.usage = inspect::Usage::filesystem, .type = "OTHER"};
            r.write = 0;
            const std::string words = write_cli::refusal_text(r, plan, "CARD");
            if (words == "SUBJECT: refused") {
                kind = 256;  // past the last kind
                break;
            }
            SCOPED_TRACE(words);
            for (const std::string& part : fixed_parts(words)) {
                EXPECT_NE(manual.find(part), std::string::npos) << "not in the manual: '" << part << "'";
            }
        }
        if (kind < 256) ++kinds;
    }
    EXPECT_GT(kinds, 0);
}

// Each kind of refusal has a name of its own for --json, in snake_case, and
// the schema's enum of them holds each of them and nothing else.
TEST(WriteSchema, NamesEveryRefusalKind)
{
    std::ifstream in(fs::path(VORLINK_SOURCE_DIR) / "doc/vorlink-write.schema.json");
    const nlohmann::json schema = nlohmann::json::parse(in);
    const nlohmann::json& listed = schema["$defs"]["refusal_kinds"]["items"]["enum"];
    const std::set<std::string> inSchema(listed.begin(), listed.end());
    EXPECT_EQ(inSchema.size(), listed.size()) << "a kind listed twice";

    static const std::regex kSnake("[a-z]+(_[a-z]+)*");
    writer::Plan plan;
    std::set<std::string> keys;
    // The kinds run up to the first refusal_text has no words for.
    for (int kind = 0; kind < 256; ++kind) {
        writer::Refusal r;
        r.kind = static_cast<writer::RefusalKind>(kind);
        r.subject = "SUBJECT";
        if (write_cli::refusal_text(r, plan, "CARD") == "SUBJECT: refused") break;
        const std::string key = write_cli::refusal_key(r.kind);
        SCOPED_TRACE(key);
        EXPECT_TRUE(std::regex_match(key, kSnake));
        EXPECT_TRUE(keys.insert(key).second) << "two kinds share the name";
        EXPECT_EQ(inSchema.count(key), 1u) << "not in the schema";
    }
    EXPECT_EQ(keys, inSchema);
    EXPECT_STREQ(write_cli::refusal_key(writer::RefusalKind::card_missing), "card_missing");
    EXPECT_STREQ(write_cli::refusal_key(writer::RefusalKind::ranges_overlap), "ranges_overlap");
}

}  // namespace
