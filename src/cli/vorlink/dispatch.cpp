// SPDX-License-Identifier: MIT
#include <strings.h>

#include <cstdint>
#include <string>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/console.h"

#include "cli/version.h"
#include "util/text.h"

namespace {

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
    if (strcasecmp(first.c_str(), "pack") == 0) {
        if (argc == 2) {
            pack_usage();
            return status::kHelp;
        }
        return pack_command(argc, argv);
    }
    if (strcasecmp(first.c_str(), "unpack") == 0) {
        if (argc == 2) {
            unpack_usage();
            return status::kHelp;
        }
        return unpack_command(argc, argv);
    }
    if (strcasecmp(first.c_str(), "idb") == 0) {
        if (argc == 2) {
            idb_usage();
            return status::kHelp;
        }
        return idb_command(argc, argv);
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
