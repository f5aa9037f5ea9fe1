// SPDX-License-Identifier: MIT
#pragma once

// The words of vorlink for what the library layers answer: one line for each
// kind of failure and each event, as the tool has always printed them.

#include <string>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "util/result.h"

namespace vorlink_cli {

// The line of one failure (its cause not included).
std::string line_of(const Failure& failure);

// The line of a failure of a command's step, where the command words it its
// own way.
std::string line_of(Command command, const Failure& failure);

// Names as a line lists them: "a, b", each escaped; "none" for none.
std::string names_text(const std::vector<std::string>& names);

// The line of one event.
std::string line_of(const Event& event);

// Prints the failure's causes, first first, then its own line.
void say_failure(const Failure& failure);

// A Progress that prints each event as its line.
Progress say_progress();

// 0 when done; otherwise prints the failure (say_failure) and gives the
// status the command ends with (status_of).
int reported(Command command, const Status& status);

}  // namespace vorlink_cli
