// SPDX-License-Identifier: MIT
#pragma once

// --depfile FILE: a make dependency file naming, for each output of a run,
// every file the run read to make it. Written like every output (complete
// or not at all) and only when the run has succeeded, so that a Makefile
// can `-include` it.

#include <optional>
#include <string>
#include <vector>

#include "util/input_guard.h"

namespace vorlink_cli {

// One output and the files it was made from.
struct DepRule {
    std::string target;
    std::vector<std::string> prerequisites;
};

// The text of the rules: "TARGET: PREREQUISITE ..." for each, then an empty
// rule for every prerequisite, so that make does not stop on one that has
// since been removed (it runs the recipe, which then says what is missing).
// Spaces, '#', ':' and make's wildcards are escaped with a backslash, '$'
// doubled. Nothing when a path cannot be written so that make reads it back
// as the same name (a newline, tab, ';', '|', '=', '%', '(' or ')' in it, a
// space at its end, a backslash before a character make escapes or at its
// end); that path is then left in *unnameable when given.
std::optional<std::string> make_rules(const std::vector<DepRule>& rules, std::string* unnameable = nullptr);

// What a run with --depfile checks before it writes anything: the rules can
// be written, and the dependency file is none of the run's inputs or
// outputs. 0 with the rules' text in text, or the status after the line
// that says why.
int check_depfile(const std::string& path, const std::vector<DepRule>& rules, const InputSet& inputs,
                  std::string& text);

// Writes the text check_depfile gave to path after a run that succeeded. 0,
// or the status after the line that says why.
int write_depfile(const std::string& path, const std::string& text);

}  // namespace vorlink_cli
