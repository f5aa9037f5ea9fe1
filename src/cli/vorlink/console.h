// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlink_cli {

// Every line of a run is one line on standard output, flushed at once, unless
// an output of the run is standard output itself (-o /dev/stdout into a
// pipe): then every line goes to standard error, so that standard output
// carries the image alone. Lines said before the run knows its outputs are
// held until it does (or until the run ends).
//
// A quiet run (--quiet) prints none of its lines when it succeeds; when it
// fails it prints only the lines that say what failed (said with
// say_error), at its end, on standard error.

// A line that tells what the run does or did.
void say(std::string_view line);

// A line that says what failed: the line a quiet run still prints when it
// fails.
void say_error(std::string_view line);

// A mistake the run steps over, at once on standard error, whether quiet or
// not: "vorlink: warning: <what>, ignored (--strict refuses it)".
void warn(std::string_view what);

// Something the user should know that is no mistake strict mode refuses,
// at once on standard error: "vorlink: warning: <what>".
void note(std::string_view what);

// From the start of a run: lines are held.
void hold_lines();

// The run asked for --quiet.
void be_quiet();

// The run's outputs are known (empty paths are none): the held lines are
// written, to standard error from now on when one of them is standard
// output.
void outputs_known(const std::vector<std::string>& outputs);

// Writes whatever is still held, at the end of a run that ended with status
// (a quiet run's failure lines only when it is not 0).
void release_lines(int status);

}  // namespace vorlink_cli
