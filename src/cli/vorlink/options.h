// SPDX-License-Identifier: MIT
#pragma once

// Option reading shared by the pack, unpack and idb commands.

#include <getopt.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "cli/vorlink/strict.h"

namespace vorlink_cli {

// The long options every command has beyond its own: the values they have
// in the option tables (next to kStrictOption).
inline constexpr int kQuietOption = 0x101;
inline constexpr int kDepfileOption = 0x102;
// --input-dir DIR of a configuration-file run.
inline constexpr int kInputDirOption = 0x103;

// The long option tables of the three commands and of the configuration-file
// run (their rows end with --strict, --quiet, and --help where the run has
// help).
extern const option pack_long_options[];
extern const option unpack_long_options[];
extern const option idb_long_options[];
extern const option config_long_options[];

// The value -h and --help have in the option strings and tables.
inline constexpr int kHelpOption = 'h';

// The option strings of the commands, -h among them.
inline constexpr const char* kPackOptions = "-:c:v:1:2:3:r:o:d:s:p:q:l:nkh";
inline constexpr const char* kUnpackOptions = "-:i:o:h";
inline constexpr const char* kIdbOptions = ":o:nlh";

// True when the options hold -h or --help. Reads a copy of the arguments
// with the command's own option string and table, printing nothing, so that
// an option's value ("-o -h") is never taken for it.
bool asks_for_help(int argc, char** argv, const char* short_options, const option* long_options);

struct OptionReading {
    // Set before reading.
    // Print the lines a command prints for an unknown option, a missing
    // value and a stray argument (the configuration-file run prints none).
    bool echo = true;
    // Options whose values add up (pack's entries); any other option names
    // one value, and a second, different one is a mistake.
    std::string repeatable;

    // Found.
    bool strict = false;  // --strict (or VORLINK_STRICT, see strict_asked)
    std::optional<std::string> depfile;
    std::set<int> given;  // every option seen, by its value in the tables
    StrictFindings findings;
};

// Reads the options of a command with getopt_long, scanning from the argument
// after the command word (argv[1]). Every recognised option of the command
// is handed to on_option with its short letter and its argument (null for a
// flag). A missing argument prints "Missing option for <optopt>", an unknown
// option "Unknown option <optopt>", and a non-option argument returned in
// place (code 1) "regular argument <text>"; none of these stops the reading.
// --strict, --quiet (be_quiet) and --depfile are taken here.
//
// Returns the index, counted in the vector that starts at the command word, of
// the first argument left over after the options (GNU permutation moves the
// non-option arguments there when the option string does not begin with "-").
//
// Every mistake strict mode knows is recorded in the findings, naming the
// word as it was typed: an unknown option, a missing or empty value, a
// non-option argument, an option of one value given again with another.
int read_options(int argc, char** argv, const char* short_options, const option* long_options,
                 const std::function<void(int letter, const char* argument)>& on_option, OptionReading& reading);

// Arguments from index first on (counted as read_options counts) are what
// followed "--" where nothing reads them: each is a finding.
void note_unread(int argc, char** argv, int first, OptionReading& reading);

// True when the run is strict: --strict, or VORLINK_STRICT.
bool strict_asked(const OptionReading& reading);

}  // namespace vorlink_cli
