// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

// Every message of the tool is one line on standard output, flushed at once so
// that it interleaves correctly with anything a child process prints.
void say(std::string_view line);
