// SPDX-License-Identifier: MIT
// vorlink-inspect: dispatch, and the list and verify commands.

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/inspect/inspect.h"
#include "cli/results.h"
#include "util/text.h"
#include "inspect/report.h"
#include "cli/inspect/view.h"
#include "idblock/layout.h"
#include "loader/chip.h"

#include "cli/version.h"

namespace inspect_cli {

using cli_results::results;

namespace {

constexpr const char* kProgram = "vorlink-inspect";

// Set once a failure to write standard output has been reported.
bool g_stdoutReported = false;

// The worse of two exit statuses.
int worse(int a, int b)
{
    return std::max(a, b);
}

// Reads each operand in turn (reports_of, with the contents probed where
// asked) and hands its partition table to `card` when it is a card with one
// or a card without one that holds something, every report to `each`, each unreadable
// operand (after its diagnostic) to `unreadable` with the reason. The worst
// status of the lot: an I/O error for a file that cannot be read, a failed
// check for a report with problems or a damaged table.
template <typename Card, typename Each, typename Unreadable>
int for_each_report(const std::vector<std::string>& paths, std::optional<std::uint64_t> sector, bool everything,
                    std::uint32_t sectorSize, bool contents, Card card, Each each, Unreadable unreadable)
{
    int status = kExitOk;
    for (const std::string& path : paths) {
        PartitionTable table;
        Result<std::vector<Report>> reports = reports_of(path, sector, &table, everything, sectorSize, contents);
        if (!reports) {
            const int err = reports.failure().err;
            status = worse(status, io_error(reports.failure().subject, err));
            unreadable(path, io_reason(err));
            continue;
        }
        if (table.kind != TableKind::none || table.contents) {
            if (table.damaged()) status = worse(status, kExitFailed);
            card(path, table, *reports);
        }
        for (const Report& report : *reports) {
            if (!report.problems.empty()) status = worse(status, kExitFailed);
            each(path, report);
        }
    }
    return status;
}

}  // namespace

void note_stdout_reported()
{
    g_stdoutReported = true;
}

Parsed parse_options(int argc, char** argv, const std::string& command, const char* shortOptions,
                     const option* longOptions, const std::function<bool(int, const char*)>& onOption)
{
    Parsed parsed;
    opterr = 0;
    optind = 0;  // start afresh, GNU style
    const std::string optstring = std::string(":") + shortOptions;
    for (;;) {
        const int c = getopt_long(argc, argv, optstring.c_str(), longOptions, nullptr);
        if (c == -1) break;
        if (c == 'h') {
            parsed.help = true;
        } else if (c == '?' || c == ':') {
            const std::string which = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            usage_error(command, c == '?' ? "unknown option '" + which + "'"
                                          : "option '" + which + "' needs an argument");
            parsed.ok = false;
            return parsed;
        } else if (!onOption(c, optarg)) {
            parsed.ok = false;
            return parsed;
        }
    }
    for (int i = optind; i < argc; ++i) parsed.operands.emplace_back(argv[i]);
    return parsed;
}

std::optional<int> settled(const Parsed& parsed, const char* help, const char* command, const char* noFile)
{
    if (!parsed.ok) return kExitUsage;
    if (parsed.help) {
        results() << help;
        return kExitOk;
    }
    if (noFile != nullptr && parsed.operands.empty()) return usage_error(command, noFile);
    return std::nullopt;
}

int list_command(int argc, char** argv)
{
    bool map = false;
    bool json = false;
    bool everything = false;
    std::optional<std::uint64_t> sector;
    std::uint32_t sectorSize = 0;
    static const option longOptions[] = {
        {"map", no_argument, nullptr, 'm'},
        {"json", no_argument, nullptr, 'j'},
        {"sector", required_argument, nullptr, 's'},
        {"sector-size", required_argument, nullptr, 'z'},
        {"all", no_argument, nullptr, 'a'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const Parsed parsed = parse_options(argc, argv, "list", "h", longOptions, [&](int c, const char* arg) {
        if (c == 'm') map = true;
        if (c == 'j') json = true;
        if (c == 'a') everything = true;
        if (c == 'z') return take_sector_size("list", arg, sectorSize);
        return c != 's' || take_sector("list", arg, sector);
    });
    if (const std::optional<int> done = settled(parsed, list_help(), "list", "no file to list")) return *done;

    JsonFiles document;
    bool first = true;
    const int status = for_each_report(
        parsed.operands, sector, everything, sectorSize, true,
        [&](const std::string& path, const PartitionTable& table, const std::vector<Report>& finds) {
            if (json) {
                document.add_card(card_json(path, table));
                return;
            }
            if (!first) results() << "\n";
            first = false;
            print_table(path, table, finds, map);
        },
        [&](const std::string&, const Report& report) {
            if (json) {
                document.add_file(report_json(report, map));
                return;
            }
            if (report.type == FileType::unknown) {
                complain(report_subject(report) + ": " + problem_text(report.problems.front()));
                return;
            }
            if (!first) results() << "\n";
            first = false;
            print_report(report, map);
        },
        [&](const std::string& path, const std::string& reason) {
            if (json) document.add_file(unreadable_json(path, reason));
        });
    if (json) document.finish(status == kExitOk);
    return status;
}

int verify_command(int argc, char** argv)
{
    bool json = false;
    bool everything = false;
    std::optional<std::uint64_t> sector;
    std::uint32_t sectorSize = 0;
    static const option longOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"sector", required_argument, nullptr, 's'},
        {"sector-size", required_argument, nullptr, 'z'},
        {"all", no_argument, nullptr, 'a'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const Parsed parsed = parse_options(argc, argv, "verify", "h", longOptions, [&](int c, const char* arg) {
        if (c == 'j') json = true;
        if (c == 'a') everything = true;
        if (c == 'z') return take_sector_size("verify", arg, sectorSize);
        return c != 's' || take_sector("verify", arg, sector);
    });
    if (const std::optional<int> done = settled(parsed, verify_help(), "verify", "no file to verify")) return *done;

    JsonFiles document;
    std::optional<std::string> unsearched;  // of the card whose reports come next
    const int status = for_each_report(
        parsed.operands, sector, everything, sectorSize, false,
        [&](const std::string& path, const PartitionTable& table, const std::vector<Report>&) {
            if (json) {
                document.add_card(card_json(path, table));
                return;
            }
            for (const std::string& line : table_lines(path, table)) results() << line << "\n";
            unsearched = unsearched_text(table);
        },
        [&](const std::string& path, const Report& report) {
            if (json) {
                document.add_file(verify_json(path, report));
            } else {
                // Nothing found on a card: where the search did not look.
                const bool nothing = !report.problems.empty() && report.problems.front().kind == ProblemKind::unknown_file;
                results() << verify_line(path, report) << (nothing && unsearched ? " (" + *unsearched + ")" : "") << "\n";
            }
            unsearched.reset();
        },
        [&](const std::string& path, const std::string& reason) {
            if (json) document.add_file(unreadable_json(path, reason));
        });
    if (json) document.finish(status == kExitOk);
    return status;
}

namespace {

// The results are only delivered once standard output has taken them: the
// end of every command flushes them and reports a failed write as an I/O
// error.
int close_stdout(int status)
{
    // extract -o - writes through stdio, which this flushes too.
    const int err = gnu_cli::stdout_error();
    if (err == 0 || g_stdoutReported) return status;
    complain(std::string("standard output: ") + std::strerror(err));
    return kExitUsage;
}

int run_inspect(int argc, char** argv)
{
    if (argc < 2) return usage_error("", "no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        results() << main_help();
        return kExitOk;
    }
    if (command == "--version" || command == "-V") {
        results() << kProgram << " " << VORLINK_VERSION << "\n";
        return kExitOk;
    }
    // The command's own arguments, starting with the command word.
    if (command == "list") return list_command(argc - 1, argv + 1);
    if (command == "verify") return verify_command(argc - 1, argv + 1);
    if (command == "extract") return extract_command(argc - 1, argv + 1);
    if (command == "recipe") return recipe_command(argc - 1, argv + 1);
    if (command == "diff") return diff_command(argc - 1, argv + 1);
    return usage_error("", "unknown command '" + command + "'");
}

}  // namespace

int inspect_main(int argc, char** argv)
{
    return gnu_cli::run_tool(kProgram, argc, argv,
                             [](int n, char** words) { return close_stdout(run_inspect(n, words)); });
}

}  // namespace inspect_cli
