// SPDX-License-Identifier: MIT
#include "cli/vorlink/options.h"

#include <map>

#include <string>
#include <vector>

#include "cli/vorlink/console.h"
#include "util/text.h"

namespace vorlink_cli {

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

namespace {

// An option as the findings name it: its short form, or its long one when it
// has none.
std::string option_name(int code, const option* long_options)
{
    if (code < 0x100) return std::string("-") + static_cast<char>(code);
    for (const option* row = long_options; row->name != nullptr; ++row) {
        if (row->val == code) return std::string("--") + row->name;
    }
    return "--?";
}

}  // namespace

int read_options(int argc, char** argv, const char* short_options, const option* long_options,
                 const std::function<void(int letter, const char* argument)>& on_option, OptionReading& reading)
{
    // The command word stands where a program name would stand.
    const int count = argc - 1;
    char** vector = argv + 1;
    // The first value of each option of one value.
    std::map<int, std::string> values;

    opterr = 0;  // never let getopt print on standard error
    optind = 0;  // full re-initialisation, also when called more than once
    for (;;) {
        const int code = getopt_long(count, vector, short_options, long_options, nullptr);
        if (code == -1) break;
        // The word getopt has just read, as typed.
        const std::string word = optind >= 1 && optind <= count ? vector[optind - 1] : std::string();
        switch (code) {
        case ':':
            if (reading.echo) say("Missing option for " + std::to_string(optopt));
            reading.findings.add("option " + printable(word) + " needs a value");
            continue;
        case '?':
            if (reading.echo) say("Unknown option " + std::to_string(optopt));
            // A short option among others ("-xn") is named alone.
            reading.findings.add("unknown option " +
                                 (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : printable(word)));
            continue;
        case 1:
            if (reading.echo) say("regular argument " + printable(optarg));
            reading.findings.add("stray argument " + printable(optarg));
            continue;
        default:
            break;
        }
        reading.given.insert(code);
        if (optarg != nullptr) {
            const std::string name = option_name(code, long_options);
            if (*optarg == '\0') reading.findings.add("option " + name + " has an empty value");
            const bool repeatable = code < 0x100 && reading.repeatable.find(static_cast<char>(code)) != std::string::npos;
            if (!repeatable) {
                const auto [first, added] = values.emplace(code, optarg);
                if (!added && first->second != optarg) {
                    reading.findings.add("option " + name + " is given twice, as " + printable(first->second) +
                                         " and as " + printable(optarg));
                }
            }
        }
        switch (code) {
        case kStrictOption:
            reading.strict = true;
            break;
        case kQuietOption:
            be_quiet();
            break;
        case kDepfileOption:
            reading.depfile = optarg;
            break;
        default:
            on_option(code, optarg);
            break;
        }
    }
    return optind;
}

void note_unread(int argc, char** argv, int first, OptionReading& reading)
{
    for (int i = first; i < argc - 1; ++i) {
        reading.findings.add("argument " + printable(argv[1 + i]) + " after -- is not read");
    }
}

bool strict_asked(const OptionReading& reading)
{
    return reading.strict || strict_from_environment();
}

}  // namespace vorlink_cli
