#include "cli/options.h"

#include <string>

#include "util/console.h"

int read_options(int argc, char** argv, const char* short_options, const option* long_options,
                 const std::function<void(int letter, const char* argument)>& on_option)
{
    // The command word stands where a program name would stand.
    const int count = argc - 1;
    char** vector = argv + 1;

    opterr = 0;  // never let getopt print on standard error
    optind = 0;  // full re-initialisation, also when called more than once
    for (;;) {
        const int code = getopt_long(count, vector, short_options, long_options, nullptr);
        if (code == -1) break;
        switch (code) {
        case ':':
            say("Missing option for " + std::to_string(optopt));
            break;
        case '?':
            say("Unknown option " + std::to_string(optopt));
            break;
        case 1:
            say(std::string("regular argument ") + optarg);
            break;
        default:
            on_option(code, optarg);
            break;
        }
    }
    return optind;
}
