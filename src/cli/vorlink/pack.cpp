// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/depfile.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/options.h"
#include "cli/vorlink/pack_job.h"
#include "cli/vorlink/strict.h"
#include "loader/packer.h"
#include "cli/vorlink/console.h"
#include "util/text.h"

namespace vorlink_cli {

// Gathers the options of one pack run into a PackRequest, checks it and hands it to run_pack_job.
// The table gives a long option the letter of its short form, so one switch serves both;
// --depfile, --strict and --quiet have values above any letter and are taken by read_options
// before that switch. After reading, control runs straight down through findings, job checks,
// dependency rule, parameter files, pack and dependency file, and the first non-zero status ends
// the run.
const option pack_long_options[] = {
    {"chip", required_argument, nullptr, 'c'},
    {"ver", required_argument, nullptr, 'v'},
    {"471", required_argument, nullptr, '1'},
    {"472", required_argument, nullptr, '2'},
    {"loader", required_argument, nullptr, '3'},
    {"rc4", required_argument, nullptr, 'r'},
    {"nidb", no_argument, nullptr, 'n'},
    {"keep_key", no_argument, nullptr, 'k'},
    {"boot0_param", required_argument, nullptr, 'p'},
    {"boot1_param", required_argument, nullptr, 'q'},
    {"loader_param", required_argument, nullptr, 'l'},
    {"471_sleep", required_argument, nullptr, 'd'},
    {"472_sleep", required_argument, nullptr, 's'},
    {"out", required_argument, nullptr, 'o'},
    {"depfile", required_argument, nullptr, kDepfileOption},
    {"strict", no_argument, nullptr, kStrictOption},
    {"quiet", no_argument, nullptr, kQuietOption},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

int pack_command(int argc, char** argv)
{
    idblock::PackJob pack;
    loader::PackRequest& job = pack.request;
    std::string boot0File;
    std::string boot1File;
    std::string loaderParamFile;
    OptionReading reading;
    reading.repeatable = "123";

    const int unread = read_options(argc, argv, kPackOptions, pack_long_options,
                 [&](int letter, const char* arg) {
                     const std::string text = arg != nullptr ? arg : "";
                     switch (letter) {
                     case 'c':
                         say("chip is " + printable(text));
                         job.chip = text;
                         break;
                     case 'v':
                         say("version is " + printable(text));
                         job.version = text;
                         break;
                     case '1':
                         say("471 entry is " + printable(text));
                         job.entries471.push_back(loader::PackEntry::file(forward_slashes(text)));
                         break;
                     case '2':
                         say("472 entry is " + printable(text));
                         job.entries472.push_back(loader::PackEntry::file(forward_slashes(text)));
                         break;
                     case '3':
                         say("loader entry is " + printable(text));
                         job.entriesLoader.push_back(loader::PackEntry::file(forward_slashes(text)));
                         break;
                     case 'r':
                         say("rc4 flag is " + printable(text));
                         job.rc4 = loader::Rc4Flag::from_bits(static_cast<std::uint32_t>(read_decimal(text)));
                         check_rc4_flag_text("rc4 flag ", text, reading.findings);
                         break;
                     case 'n':
                         say("new idb flag is set");
                         job.newIdb = true;
                         break;
                     case 'k':
                         say("keep key flag is set");
                         pack.keepKey = true;
                         break;
                     case 'p':
                         say("boot0 param file is " + printable(text));
                         boot0File = forward_slashes(text);
                         break;
                     case 'q':
                         say("boot1 param file is " + printable(text));
                         boot1File = forward_slashes(text);
                         break;
                     case 'l':
                         say("loader param file is " + printable(text));
                         loaderParamFile = forward_slashes(text);
                         break;
                     case 'd':
                         say("471 sleep is " + printable(text));
                         job.sleep471 = read_decimal(text);
                         check_delay_text("471 sleep ", text, reading.findings);
                         break;
                     case 's':
                         say("472 sleep is " + printable(text));
                         job.sleep472 = read_decimal(text);
                         check_delay_text("472 sleep ", text, reading.findings);
                         break;
                     case 'o':
                         say("output File is " + printable(text));
                         job.output = text;
                         break;
                     default:
                         break;
                     }
                 },
                 reading);
    outputs_known({job.output});

    // Strict mode refuses a job the options did not say exactly, and warns
    // of it otherwise; the last version given is the one packed.
    note_unread(argc, argv, unread, reading);
    if (!job.version.empty()) check_version_text("version ", job.version, reading.findings);
    check_chip_text(job.chip, reading.findings);
    check_pack_entries(job.files(), reading.findings);
    check_loader_entry_names(job.entriesLoader, job.newIdb, kNamedByFile, reading.findings);
    if (!job.newIdb) {
        for (const char letter : {'k', 'p', 'q', 'l'}) {
            if (reading.given.count(letter) != 0) {
                reading.findings.add(std::string("option -") + letter + " has no effect without -n");
            }
        }
    }
    if (const int status = reading.findings.settle(strict_asked(reading)); status != 0) return status;
    PackPipeline run{pack, {}, reading.depfile, {}};
    DepRule rule{job.output, job.files()};
    for (const std::string* file : {&boot0File, &boot1File, &loaderParamFile}) {
        if (file->empty()) continue;
        run.others.add(*file);
        rule.prerequisites.push_back(*file);
    }
    run.rules = {rule};
    run.beforePack = [&]() {
        if (!boot0File.empty() && !fill_buffer_from_file(boot0File, pack.params.boot0, idblock::kHeadBoot0Words)) {
            return status::pack::kBoot0Param;
        }
        if (!boot1File.empty() && !fill_buffer_from_file(boot1File, pack.params.boot1, idblock::kHeadBoot1Words)) {
            return status::pack::kBoot1Param;
        }
        if (!loaderParamFile.empty() &&
            !fill_buffer_from_file(loaderParamFile, pack.params.loader, idblock::kLoaderParamWords)) {
            return status::pack::kLoaderParam;
        }
        return 0;
    };
    return run_pack_pipeline(run);
}

}  // namespace vorlink_cli
