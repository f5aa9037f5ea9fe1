// SPDX-License-Identifier: MIT
#pragma once

// The job a configuration file describes, read from its parsed document
// without touching the disk: what the configuration-file pack then packs
// and builds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/vorlink/pack_job.h"
#include "idblock/head_entries.h"
#include "cli/vorlink/strict.h"
#include "ini/ini.h"

namespace vorlink_cli {

struct ConfigJob {
    idblock::PackJob pack;
    std::string idbPath;
    bool createIdb = false;
    // New values for g_471_sleep_ms / g_472_sleep_ms, when the file sets them.
    std::optional<std::int32_t> sleep471;
    std::optional<std::int32_t> sleep472;
    // A LOADERn name that no entry may bear (it holds "/"): reading stopped
    // there and the job must not run.
    std::optional<std::string> refusedLoaderName;
};

// Reads every key the configuration-file pack uses. With findings (strict
// mode), each value that is not of its form, each numbered key missing below
// its NUM and each section or key that nothing reads is recorded there.
ConfigJob read_config_job(const cm::cmIniFileA& ini, StrictFindings* findings = nullptr);

}  // namespace vorlink_cli
