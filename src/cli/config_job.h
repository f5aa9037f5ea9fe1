#pragma once

// The job a configuration file describes, read from its parsed document
// without touching the disk: what the configuration-file pack then copies,
// packs and builds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/params.h"
#include "ini/ini.h"

// A loader file whose name differs from the entry name asked for: it is
// packed from a copy that bears that name.
struct LoaderCopy {
    std::string source;
    std::string destination;
};

struct ConfigJob {
    PackJob pack;
    std::string idbPath;
    bool createIdb = false;
    // New values for g_471_sleep_ms / g_472_sleep_ms, when the file sets them.
    std::optional<std::int32_t> sleep471;
    std::optional<std::int32_t> sleep472;
    // Copies to make before packing, in order; each destination is also in
    // pack.entriesLoader.
    std::vector<LoaderCopy> copies;
    // A LOADERn name that cannot become a file name (it holds "/"): reading
    // stopped there and the job must not run.
    std::optional<std::string> refusedLoaderName;
};

// Reads every key the configuration-file pack uses. programDir (no trailing
// "/") is where the copies of renamed loader files go.
ConfigJob read_config_job(const cm::cmIniFileA& ini, const std::string& programDir);
