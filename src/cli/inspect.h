#pragma once

// vorlink-inspect: lists, verifies and takes apart loader images and
// idblocks, and writes the recipe that packs an image again byte for byte.
// Results go to standard output, diagnostics to standard error; the exit
// status is 0 (all well), 1 (a check failed) or 2 (usage or I/O error).

#include <string>

namespace inspect {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCheckFailed = 1;
inline constexpr int kExitUsage = 2;

// The whole run.
int inspect_main(int argc, char** argv);

// The commands; argv[0] is the command word.
int list_command(int argc, char** argv);
int verify_command(int argc, char** argv);
int extract_command(int argc, char** argv);
int recipe_command(int argc, char** argv);

// The recipe command's help text.
const char* recipe_help();

// "vorlink-inspect: " + message on standard error.
void complain(const std::string& message);
// A usage error: the message, then where to find the command's help; kExitUsage.
int usage_error(const std::string& command, const std::string& message);

}  // namespace inspect
