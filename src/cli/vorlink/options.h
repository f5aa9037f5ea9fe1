// SPDX-License-Identifier: MIT
#pragma once

// Option reading shared by the pack, unpack and idb commands.

#include <getopt.h>

#include <functional>

#include "cli/vorlink/strict.h"

// Reads the options of a command with getopt_long, scanning from the argument
// after the command word (argv[1]). Every recognised option is handed to
// on_option with its short letter and its argument (null for a flag). A
// missing argument prints "Missing option for <optopt>", an unknown option
// "Unknown option <optopt>", and a non-option argument returned in place (code
// 1) "regular argument <text>"; none of these stops the reading.
//
// Returns the index, counted in the vector that starts at the command word, of
// the first argument left over after the options (GNU permutation moves the
// non-option arguments there when the option string does not begin with "-").
//
// `strict` is set when --strict (kStrictOption in long_options) was given,
// and every unknown option, missing value and non-option argument is also
// recorded in `findings`, naming the word as it was typed, for strict mode.
// The long option tables of the three commands (their rows end with --strict
// and --help).
namespace main {
extern const option pack_long_options[];
extern const option unpack_long_options[];
extern const option idb_long_options[];
}  // namespace main

// The value -h and --help have in the option strings and tables.
inline constexpr int kHelpOption = 'h';

// True when the options hold -h or --help. Reads a copy of the arguments
// with the command's own option string and table, printing nothing, so that
// an option's value ("-o -h") is never taken for it.
bool asks_for_help(int argc, char** argv, const char* short_options, const option* long_options);

struct OptionReading {
    bool strict = false;
    StrictFindings findings;
};
int read_options(int argc, char** argv, const char* short_options, const option* long_options,
                 const std::function<void(int letter, const char* argument)>& on_option, OptionReading& reading);
