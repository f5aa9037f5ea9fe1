// SPDX-License-Identifier: MIT
#pragma once

// vorlink-inspect: lists, verifies and takes apart loader images and
// idblocks, and writes the recipe that packs an image again byte for byte.
// Results go to standard output, diagnostics to standard error; the exit
// status is 0 (all well), 1 (a check failed) or 2 (usage or I/O error).

#include <getopt.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/gnu.h"
#include "inspect/partitions.h"
#include "inspect/report.h"
#include "util/input_file.h"
#include "util/result.h"

// The front end's own names; the library's (Report, Problem, scan, ...) are
// used as they are.
namespace inspect_cli {

using namespace ::inspect;

// The exit statuses, diagnostics and usage errors of both GNU-style tools.
using gnu_cli::complain;
using gnu_cli::io_error;
using gnu_cli::io_reason;
using gnu_cli::kExitFailed;
using gnu_cli::kExitOk;
using gnu_cli::kExitUsage;
using gnu_cli::usage_error;

// The whole run.
int inspect_main(int argc, char** argv);

// The commands; argv[0] is the command word.
int list_command(int argc, char** argv);
int verify_command(int argc, char** argv);
int extract_command(int argc, char** argv);
int recipe_command(int argc, char** argv);
int diff_command(int argc, char** argv);

// The help texts: the general one and each command's.
const char* main_help();
const char* list_help();
const char* verify_help();
const char* extract_help();
const char* recipe_help();

// Notes that a failure to write standard output has been reported, so that
// it is not reported again when standard output is closed.
void note_stdout_reported();

// An operand opened for reading: "-" is standard input (spooled to an
// unnamed temporary file when it is no regular file), a block device is read
// as it is. Fails with kRead and the errno.
Result<InputFile> open_operand(const std::string& path);

// The last sector an offset in bytes of 64 bits reaches: the inspector
// tells a find's offset as well as its sector.
inline constexpr std::uint64_t kLastSector = ~std::uint64_t{0} / 512;

// The value of --sector: decimal digits, a sector no further than kLastSector.
inline std::optional<std::uint64_t> sector_of(std::string_view text)
{
    return gnu_cli::sector_of(text, kLastSector);
}

// What a command looks at in one operand (open_operand, then the library's
// reports_of; the card's partition table in *table when given; everything:
// --all, the partitions of a card searched too; sectorSize: --sector-size,
// 0 where not given; contents: what each partition of a card holds, or a
// card without a table whole, probed into *table too, probe_card). Fails with
// kRead and the errno.
Result<std::vector<Report>> reports_of(const std::string& path, std::optional<std::uint64_t> sector,
                                       PartitionTable* table = nullptr, bool everything = false,
                                       std::uint32_t sectorSize = 0, bool contents = false);

// reports_of for a command that takes one report of path: the exit status
// after the diagnostic when path cannot be read or holds more than one find
// (--sector chooses), nothing when report holds the one.
std::optional<int> one_report(const char* command, const std::string& path, std::optional<std::uint64_t> sector,
                              Report& report);
// The same on the reports of path already read: the one of them moved into
// report, or the exit status after the diagnostic.
std::optional<int> the_one(const char* command, const std::string& path, std::vector<Report>& reports, Report& report);

// Takes the value of --sector for command; false after the usage error.
bool take_sector(const char* command, const char* text, std::optional<std::uint64_t>& sector);
// The value of --sector-size: 512, 1024, 2048 or 4096; false after the usage
// diagnostic for anything else.
bool take_sector_size(const char* command, const char* text, std::uint32_t& size);

// The result of reading a command's options.
struct Parsed {
    bool help = false;
    bool ok = true;
    std::vector<std::string> operands;
};

// Reads options anywhere after the command word (getopt_long permutes), with
// on_option for each recognised one; on_option returns false after it has
// reported a bad value. -h sets help; an unknown option or a missing value is
// reported as a usage error of command.
Parsed parse_options(int argc, char** argv, const std::string& command, const char* shortOptions,
                     const option* longOptions, const std::function<bool(int, const char*)>& onOption);

// What a command does once its options are read, before its own work: a
// usage error, or the help, ends the run with its status; so does a missing
// file operand when noFile names the complaint. Nothing when the command
// goes on.
std::optional<int> settled(const Parsed& parsed, const char* help, const char* command = nullptr,
                           const char* noFile = nullptr);

}  // namespace inspect_cli
