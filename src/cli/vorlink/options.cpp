// SPDX-License-Identifier: MIT
#include "cli/vorlink/options.h"

#include <string>
#include <vector>

#include "cli/vorlink/console.h"

bool asks_for_help(int argc, char** argv, const char* short_options, const option* long_options)
{
    // getopt_long may move the arguments around: it gets a copy.
    std::vector<char*> vector(argv + 1, argv + argc);
    vector.push_back(nullptr);
    opterr = 0;
    optind = 0;
    bool help = false;
    for (;;) {
        const int code = getopt_long(argc - 1, vector.data(), short_options, long_options, nullptr);
        if (code == -1) break;
        help = help || code == kHelpOption;
    }
    optind = 0;
    return help;
}

int read_options(int argc, char** argv, const char* short_options, const option* long_options,
                 const std::function<void(int letter, const char* argument)>& on_option, OptionReading& reading)
{
    // The command word stands where a program name would stand.
    const int count = argc - 1;
    char** vector = argv + 1;

    opterr = 0;  // never let getopt print on standard error
    optind = 0;  // full re-initialisation, also when called more than once
    for (;;) {
        const int code = getopt_long(count, vector, short_options, long_options, nullptr);
        if (code == -1) break;
        // The word getopt has just read, as typed.
        const std::string word = optind >= 1 && optind <= count ? vector[optind - 1] : std::string();
        switch (code) {
        case ':':
            say("Missing option for " + std::to_string(optopt));
            reading.findings.add("option " + word + " needs a value");
            break;
        case '?':
            say("Unknown option " + std::to_string(optopt));
            // A short option among others ("-xn") is named alone.
            reading.findings.add("unknown option " +
                                 (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : word));
            break;
        case 1:
            say(std::string("regular argument ") + optarg);
            reading.findings.add(std::string("stray argument ") + optarg);
            break;
        case kStrictOption:
            reading.strict = true;
            break;
        default:
            on_option(code, optarg);
            break;
        }
    }
    return optind;
}
