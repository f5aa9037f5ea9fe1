// SPDX-License-Identifier: MIT
// The configuration-file pack: a whole pack job, and optionally the idblock
// built from its image, described by one INI file.

#include <string>

#include "cli/vorlink/commands.h"
#include "util/text.h"
#include "cli/vorlink/config_job.h"
#include "cli/vorlink/console.h"
#include "cli/vorlink/params.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/strict.h"
#include "cli/vorlink/words.h"
#include "idblock/from_loader.h"
#include "ini/ini.h"
#include "util/host.h"
#include "util/input_guard.h"

using cm::cmIniFileA;

int config_pack(const std::string& path, bool strict)
{
    if (const int status = check_release_time(); status != 0) return status;
    if (!exist_file(path)) {
        say(printable(path) + "is not existed!");
        return status::config::kMissing;
    }
    cmIniFileA ini;
    if (!ini.Load(path, false)) {
        say("failed to load " + printable(path));
        return status::config::kUnreadable;
    }

    StrictFindings findings;
    strict = strict || strict_from_environment();
    ConfigJob config = read_config_job(ini, strict ? &findings : nullptr);
    outputs_known({config.pack.output, config.createIdb ? config.idbPath : std::string()});
    if (config.sleep471) config.pack.sleep471 = *config.sleep471;
    if (config.sleep472) config.pack.sleep472 = *config.sleep472;
    if (config.refusedLoaderName) {
        say("Error:Invalid loader name=" + printable(*config.refusedLoaderName) + ",an entry name cannot contain /");
        return status::pack::kBadLoaderName;
    }
    if (!findings.empty()) return findings.refuse();

    PackRequest& job = config.pack;
    InputSet configFile;
    configFile.add(path);
    if (const int status = check_pack_job(job); status != 0) return status;
    if (const int status = check_output_apart(job, configFile); status != 0) return status;
    if (const int status = run_pack_job(job); status != 0) return status;
    if (!config.createIdb) return 0;
    // The idblock is built from the new image: it must not replace that, an
    // entry file or the configuration file.
    InputSet idbInputs = configFile;
    add_entry_files(job, idbInputs);
    idbInputs.add(job.output);
    if (const int status = reported(Command::configIdb, output_apart(config.idbPath, idbInputs)); status != 0) {
        return status;
    }
    return reported(Command::configIdb, build_idb_from_loader(job.output, config.idbPath, say_progress()));
}
