// SPDX-License-Identifier: MIT
// The configuration-file pack: a whole pack job, and optionally the idblock
// built from its image, described by one INI file.

#include <string>
#include <variant>
#include <vector>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/depfile.h"
#include "cli/vorlink/options.h"
#include "util/text.h"
#include "cli/vorlink/config_job.h"
#include "cli/vorlink/console.h"
#include "cli/vorlink/pack_job.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/strict.h"
#include "cli/vorlink/words.h"
#include "idblock/from_loader.h"
#include "ini/ini.h"
#include "util/host.h"
#include "util/input_guard.h"

namespace vorlink_cli {

using cm::cmIniFileA;

namespace {

// dir/file, without doubling a slash dir ends with.
std::string join_path(const std::string& dir, const std::string& file)
{
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

}  // namespace

// No help here: the first argument is the configuration file, whatever
// follows.
const option config_long_options[] = {
    {"depfile", required_argument, nullptr, kDepfileOption},
    {"strict", no_argument, nullptr, kStrictOption},
    {"quiet", no_argument, nullptr, kQuietOption},
    {"input-dir", required_argument, nullptr, kInputDirOption},
    {nullptr, 0, nullptr, 0},
};

int config_command(int argc, char** argv)
{
    const std::string path = argv[1];
    // The further arguments are the run's own options; nothing is echoed.
    OptionReading reading;
    reading.echo = false;
    std::string inputDir;
    const int unread = read_options(
        argc, argv, "-:", config_long_options,
        [&](int code, const char* arg) {
            if (code == kInputDirOption && arg != nullptr) inputDir = arg;
        },
        reading);
    note_unread(argc, argv, unread, reading);
    const bool strict = strict_asked(reading);
    if (const int status = reading.findings.settle(strict); status != 0) return status;

    if (const int status = check_release_time(); status != 0) return status;
    if (!exist_file(path)) {
        say_error(printable(path) + "is not existed!");
        return status::config::kMissing;
    }
    cmIniFileA ini;
    if (!ini.Load(path, false)) {
        say_error("failed to load " + printable(path));
        return status::config::kUnreadable;
    }

    StrictFindings findings;
    ConfigJob config = read_config_job(ini, &findings);
    outputs_known({config.pack.request.output, config.createIdb ? config.idbPath : std::string()});
    if (config.sleep471) config.pack.request.sleep471 = *config.sleep471;
    if (config.sleep472) config.pack.request.sleep472 = *config.sleep472;
    if (config.refusedLoaderName) {
        say_error("Error:Invalid loader name=" + printable(*config.refusedLoaderName) +
                  ",an entry name cannot contain /");
        return status::pack::kBadLoaderName;
    }
    loader::PackRequest& job = config.pack.request;
    // --input-dir: the entries' relative paths are read from there; the
    // outputs stay where the file puts them, relative to here.
    if (!inputDir.empty()) {
        for (std::vector<loader::PackEntry>* entries : {&job.entries471, &job.entries472, &job.entriesLoader}) {
            for (loader::PackEntry& entry : *entries) {
                std::string* file = std::get_if<std::string>(&entry.source);
                if (file != nullptr && !file->empty() && file->front() != '/') *file = join_path(inputDir, *file);
            }
        }
    }
    check_chip_text(job.chip, findings);
    check_pack_entries(job.files(), findings);
    check_loader_entry_names(job.entriesLoader, job.newIdb, kNamedByLoaderKey, findings);
    if (const int status = findings.settle(strict); status != 0) return status;

    PackPipeline run{config.pack, {}, reading.depfile, {}};
    run.others.add(path);
    // The image and the idblock are made from the configuration file and the
    // entry files. The image the idblock is built from is this run's own
    // output, no prerequisite of it.
    DepRule image{job.output, {path}};
    for (const std::string& file : job.files()) image.prerequisites.push_back(file);
    run.rules = {image};
    if (config.createIdb) {
        run.rules.push_back(DepRule{config.idbPath, image.prerequisites});
        run.afterPack = [&]() {
            // The idblock is built from the new image: it must not replace
            // that, an entry file or the configuration file.
            InputSet idbInputs = run.others;
            add_entry_files(job, idbInputs);
            idbInputs.add(job.output);
            if (const int status = reported(Command::configIdb, output_apart(config.idbPath, idbInputs));
                status != 0) {
                return status;
            }
            const Status built = idblock::build_idb_from_loader(job.output, config.idbPath, say_progress());
            return reported(Command::configIdb, built);
        };
    }
    return run_pack_pipeline(run);
}

}  // namespace vorlink_cli
