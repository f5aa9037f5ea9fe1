// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every line of a run is one line on standard output, flushed at once, unless
// an output of the run is standard output itself (-o /dev/stdout into a
// pipe): then every line goes to standard error, so that standard output
// carries the image alone. Lines said before the run knows its outputs are
// held until it does (or until the run ends).
void say(std::string_view line);

// From the start of a run: lines are held.
void hold_lines();

// The run's outputs are known (empty paths are none): the held lines are
// written, to standard error from now on when one of them is standard
// output.
void outputs_known(const std::vector<std::string>& outputs);

// Writes whatever is still held, at the end of a run.
void release_lines();
