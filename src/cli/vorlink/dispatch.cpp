// SPDX-License-Identifier: MIT
#include <strings.h>

#include <cstdint>
#include <string>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/options.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/console.h"

#include "cli/version.h"
#include "util/text.h"

namespace vorlink_cli {

namespace {

// The command words, each with its job, its help and its options.
struct CommandWord {
    const char* word;  // in any letter case
    int (*run)(int argc, char** argv);
    void (*help)();
    const char* shortOptions;
    const option* longOptions;
};

const CommandWord kCommands[] = {
    {"pack", pack_command, pack_usage, kPackOptions, pack_long_options},
    {"unpack", unpack_command, unpack_usage, kUnpackOptions, unpack_long_options},
    {"idb", idb_command, idb_usage, kIdbOptions, idb_long_options},
};

int run_command(int argc, char** argv)
{
    // Until a command knows its outputs, its lines wait: one of them may be
    // standard output.
    hold_lines();
    // The version is one line for scripts (vorlink --version | head -1):
    // no banner before it.
    if (argc >= 2 && (std::string(argv[1]) == "--version" || std::string(argv[1]) == "-V")) {
        say("vorlink " VORLINK_VERSION);
        return 0;
    }
    say("********vorlink ver " VORLINK_VERSION "********");
    if (argc < 2) {
        usage();
        return status::kHelp;
    }

    const std::string first = argv[1];
    // Asked for explicitly, help and the version are answers, not failures.
    if (first == "--help" || first == "-h") {
        usage();
        return 0;
    }
    for (const CommandWord& command : kCommands) {
        if (strcasecmp(first.c_str(), command.word) != 0) continue;
        // The command word alone: its help, and nothing was done.
        if (argc == 2) {
            command.help();
            return status::kHelp;
        }
        // Asked for anywhere among its options, the help is an answer:
        // printed alone, status 0.
        if (asks_for_help(argc, argv, command.shortOptions, command.longOptions)) {
            command.help();
            return 0;
        }
        return command.run(argc, argv);
    }
    if (first.find(".ini") != std::string::npos) {
        return config_command(argc, argv);
    }

    note(printable(first) + " is not a command, and not a configuration file (its name has no .ini)");
    usage();
    return status::kHelp;
}

}  // namespace

int vorlink_main(int argc, char** argv)
{
    const int status = run_guarded([&] { return run_command(argc, argv); });
    release_lines(status);
    return status;
}

}  // namespace vorlink_cli
