// SPDX-License-Identifier: MIT
#include <string>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/options.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/strict.h"
#include "cli/vorlink/console.h"
#include "cli/vorlink/words.h"
#include "loader/unpack_job.h"
#include "util/host.h"
#include "util/text.h"

namespace vorlink_cli {

const option unpack_long_options[] = {
    {"in", required_argument, nullptr, 'i'},
    {"out", required_argument, nullptr, 'o'},
    {"strict", no_argument, nullptr, kStrictOption},
    {"quiet", no_argument, nullptr, kQuietOption},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

int unpack_command(int argc, char** argv)
{
    std::string input;
    std::string outputDir;
    OptionReading reading;

    const int unread = read_options(
        argc, argv, kUnpackOptions, unpack_long_options,
        [&](int letter, const char* arg) {
        const std::string text = arg != nullptr ? arg : "";
        switch (letter) {
        case 'i':
            say("input loader is " + printable(text));
            input = text;
            break;
        case 'o':
            say("output directory is " + printable(text));
            outputDir = text;
            break;
        default:
            break;
        }
        },
        reading);
    // Its outputs are files in a directory, never standard output.
    outputs_known({});
    note_unread(argc, argv, unread, reading);
    if (const int status = reading.findings.settle(strict_asked(reading)); status != 0) return status;

    if (!exist_file(input)) {
        say_error("loader is not existed!(" + printable(input) + ")");
        return status::unpack::kNoInput;
    }
    // The directory is checked as it will be used, with "\" taken as "/".
    std::string dir = forward_slashes(outputDir);
    if (!exist_dir(dir)) {
        say_error("OutputDir is not existed!(" + printable(outputDir) + ")");
        return status::unpack::kNoOutputDir;
    }
    if (dir.back() != '/') dir += '/';

    const Result<bool> unpacked =
        loader::unpack_image(loader::UnpackRequest{.image = input, .dir = dir}, say_progress());
    if (!unpacked) return reported(Command::unpack, Status(unpacked.failure()));
    if (!*unpacked) return status::unpack::kEntryFailed;
    say("Info:Unpack loader ok.");
    return 0;
}

}  // namespace vorlink_cli
