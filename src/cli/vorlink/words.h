// SPDX-License-Identifier: MIT
#pragma once

// The words of vorlink for what the library layers answer: one line for each
// kind of failure and each event, as the tool has always printed them.

#include <string>

#include "util/result.h"

// The line of one failure (its cause not included).
std::string line_of(const Failure& failure);

// The line of one event.
std::string line_of(const Event& event);

// Prints the failure's causes, first first, then its own line.
void say_failure(const Failure& failure);

// A Progress that prints each event as its line.
Progress say_progress();

// True when done; otherwise prints the failure (say_failure) and gives false.
bool reported(const Status& status);
