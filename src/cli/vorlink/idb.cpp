// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/depfile.h"
#include "util/text.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/options.h"
#include "cli/vorlink/strict.h"
#include "idblock/from_files.h"
#include "idblock/layout.h"
#include "idblock/from_loader.h"
#include "idblock/new_idb.h"
#include "cli/vorlink/console.h"
#include "cli/vorlink/words.h"
#include "util/input_guard.h"

namespace vorlink_cli {

// The values n, l, o and h match the short letters in kIdbOptions, so both spellings of an option
// reach the same case. The all-null entry ends the table for getopt_long.
const option idb_long_options[] = {
    {"new", no_argument, nullptr, 'n'},
    {"loader", no_argument, nullptr, 'l'},
    {"out", required_argument, nullptr, 'o'},
    {"depfile", required_argument, nullptr, kDepfileOption},
    {"strict", no_argument, nullptr, kStrictOption},
    {"quiet", no_argument, nullptr, kQuietOption},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

int idb_command(int argc, char** argv)
{
    std::string output;
    bool newIdb = false;
    bool fromLoader = false;
    OptionReading reading;

    // No leading "-" in the option string: getopt_long moves the input files
    // behind the options, wherever they stand on the command line.
    const int firstFile = read_options(argc, argv, kIdbOptions, idb_long_options,
                                       [&](int letter, const char* arg) {
                                           switch (letter) {
                                           case 'n':
                                               say("set new idb flag ");
                                               newIdb = true;
                                               break;
                                           case 'l':
                                               say("set input file as loader ");
                                               fromLoader = true;
                                               break;
                                           case 'o':
                                               output = arg != nullptr ? arg : "";
                                               say("output file is " + printable(output));
                                               break;
                                           default:
                                               break;
                                           }
                                       },
                                       reading);
    outputs_known({output});

    // read_options counts from the command word, argv[1].
    std::vector<std::string> files;
    for (int i = firstFile; i < argc - 1; ++i) files.emplace_back(argv[1 + i]);
    check_idb_inputs(files, fromLoader, reading.findings);
    if (const int status = reading.findings.settle(strict_asked(reading)); status != 0) return status;
    if (files.empty()) {
        say_error("Error:No found any input file!");
        return status::idb::kNoInput;
    }
    say("input files:");
    for (const std::string& file : files) say(printable(file));
    InputSet inputs;
    inputs.add(files);
    std::string depText;
    if (reading.depfile) {
        const int status = check_depfile(*reading.depfile, {DepRule{output, files}}, inputs, depText);
        if (status != 0) return status;
    }

    if (fromLoader) {
        if (files.size() > 1) {
            say_error("Error:Loader source must be only 1 input file!");
            return status::idb::kLoaderNotOne;
        }
        if (const int status = reported(Command::idbFromLoader, output_apart(output, inputs)); status != 0) {
            return status;
        }
        const Status built = idblock::build_idb_from_loader(files[0], output, say_progress());
        if (const int status = reported(Command::idbFromLoader, built); status != 0) return status;
    } else if (newIdb) {
        if (files.size() > idblock::kMaxImages) {
            say_error("Error:New idblock must be no more than 4 input files");
            return status::idb::kTooManyNew;
        }
        if (const int status = reported(Command::idbNew, output_apart(output, inputs)); status != 0) return status;
        const Status built = idblock::build_nidb_from_files(files, output, say_progress());
        if (const int status = reported(Command::idbNew, built); status != 0) return status;
    } else {
        if (files.size() != 2) {
            say_failure(Failure{Fail::kIdbNotTwoFiles});
            return status::idb::kNotTwo;
        }
        if (const int status = reported(Command::idbLegacy, output_apart(output, inputs)); status != 0) return status;
        const Status built = idblock::build_idb_from_files(files, output, say_progress());
        if (const int status = reported(Command::idbLegacy, built); status != 0) return status;
    }
    say("Info:Creating idblock ok.");
    return reading.depfile ? write_depfile(*reading.depfile, depText) : 0;
}

}  // namespace vorlink_cli
