// SPDX-License-Identifier: MIT
#include "cli/vorlink/depfile.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "cli/vorlink/console.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/words.h"
#include "util/output.h"
#include "util/text.h"

namespace vorlink_cli {

namespace {

namespace fs = std::filesystem;

// Characters make reads apart from a name unless a backslash escapes them.
bool escaped_by_make(char c)
{
    switch (c) {
    case ' ':
    case '#':
    case ':':
    case '*':
    case '?':
    case '[':
    case ']':
        return true;
    default:
        return false;
    }
}

// The path as make reads it back, or nothing when it cannot be.
std::optional<std::string> make_name(const std::string& path)
{
    if (path.empty()) return std::nullopt;
    std::string name;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        switch (c) {
        case '\n':
        case '\r':
        case ';':
        case '|':
        case '=':
            return std::nullopt;
        case '%':   // a pattern rule, in a target and in the empty rule of a prerequisite
        case '(':   // archive(member)
        case ')':
        case '\t':  // not read back as the same name
            return std::nullopt;
        case ' ':
            // make drops a trailing space however it is escaped.
            if (i + 1 == path.size()) return std::nullopt;
            name += "\\ ";
            break;
        case '\\':
            if (i + 1 == path.size() || escaped_by_make(path[i + 1]) || path[i + 1] == '\\') return std::nullopt;
            name += c;
            break;
        case '$':
            name += "$$";
            break;
        default:
            if (escaped_by_make(c)) name += '\\';
            name += c;
            break;
        }
    }
    return name;
}

// The two names lead to the same place: the same absolute path once "."
// and ".." are resolved and the symbolic links of what exists are followed.
bool same_place(const std::string& a, const std::string& b)
{
    std::error_code ea;
    std::error_code eb;
    const fs::path pa = fs::weakly_canonical(fs::absolute(a, ea), ea);
    const fs::path pb = fs::weakly_canonical(fs::absolute(b, eb), eb);
    if (ea || eb) return a == b;
    return pa == pb;
}

}  // namespace

std::optional<std::string> make_rules(const std::vector<DepRule>& rules, std::string* unnameable)
{
    const auto refused = [&](const std::string& path) {
        if (unnameable != nullptr) *unnameable = path;
        return std::nullopt;
    };
    std::string text;
    std::vector<std::string> prerequisites;
    std::set<std::string> seen;
    for (const DepRule& rule : rules) {
        if (rule.target.empty()) continue;  // a run without an output fails before it writes
        const std::optional<std::string> target = make_name(rule.target);
        if (!target) return refused(rule.target);
        text += *target + ":";
        for (const std::string& path : rule.prerequisites) {
            const std::optional<std::string> name = make_name(path);
            if (!name) return refused(path);
            text += " " + *name;
            if (seen.insert(*name).second) prerequisites.push_back(*name);
        }
        text += "\n";
    }
    if (!prerequisites.empty()) text += "\n";
    for (const std::string& name : prerequisites) text += name + ":\n";
    return text;
}

int check_depfile(const std::string& path, const std::vector<DepRule>& rules, const InputSet& inputs,
                  std::string& text)
{
    if (path.empty()) {
        say_error("Error:dependency file has an empty name");
        return status::kDepfileFailed;
    }
    std::string unnameable;
    const std::optional<std::string> rulesText = make_rules(rules, &unnameable);
    if (!rulesText) {
        say_error("Error:dependency file " + printable(path) + " cannot name " + printable(unnameable) + " for make");
        return status::kDepfileFailed;
    }
    InputSet files = inputs;
    for (const DepRule& rule : rules) {
        // An output that does not exist yet is known by where its name leads,
        // however it is spelt; one that exists by its identity as well.
        if (same_place(rule.target, path)) {
            say_error("Error:dependency file " + printable(path) + " is also an output");
            return status::kDepfileFailed;
        }
        files.add(rule.target);
        files.add(rule.prerequisites);
    }
    if (const Status apart = output_apart(path, files); !apart) {
        say_failure(apart.failure());
        return status::kDepfileFailed;
    }
    text = *rulesText;
    return 0;
}

int write_depfile(const std::string& path, const std::string& text)
{
    if (const Status written = write_output_file(path, text.data(), text.size()); !written) {
        say_failure(written.failure());
        return status::kDepfileFailed;
    }
    return 0;
}

}  // namespace vorlink_cli
