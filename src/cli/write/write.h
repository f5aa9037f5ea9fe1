// SPDX-License-Identifier: MIT
#pragma once

// vorlink-write: puts an idblock or a loader image (or any file, --raw) on a
// card (a disk image or a whole disk) at the sector given, or several such
// writes planned together, after checking the card, the files and where
// they land, and reads each back. Results go to standard output,
// diagnostics to standard error; the exit status is 0 (written and read back
// the same, or a dry run with nothing refused), 1 (refused, or the write or
// the read-back failed) or 2 (usage, a file that cannot be opened or read,
// or results standard output refused in a run that was otherwise 0).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/gnu.h"
#include "util/result.h"
#include "writer/writer.h"

namespace write_cli {

using gnu_cli::kExitFailed;
using gnu_cli::kExitOk;
using gnu_cli::kExitUsage;

// The whole run.
int write_main(int argc, char** argv);

// What the command line asks for: the writes and the card, --json, --quiet.
struct Asked {
    writer::WriteRequest request{};
    bool json = false;
    bool quiet = false;
};
// Reads the command line into asked: nothing when the run goes on, else its
// exit status (--help, --version, or after a usage error).
std::optional<int> read_request(int argc, char** argv, Asked& asked);

const char* help_text();

// A refusal in words, without the program's name: "card.img: sectors
// 2040..2075 would overwrite partition 1 (sectors 2048..43007)".
std::string refusal_text(const writer::Refusal& refusal, const writer::Plan& plan, const std::string& card);

// The name --json gives a refusal's kind, for a script to match: the
// snake_case name of its RefusalKind ("card_missing", "range_holds", ...).
const char* refusal_key(writer::RefusalKind kind);

// A region the range overlaps: "partition 1 (sectors 2048..4095)", "legacy
// idblock at sector 64 (sectors 64..99)".
std::string region_text(const writer::Overlap& region);

// What a run's result comes to once the plan has been printed: the exit
// status, the lines for standard output without --json (a "written:" line
// for each range read back the same), the diagnostics (without the
// program's name: the step that failed, and each range the run did not
// reach), the fields --json adds to the plan's ("written", "verified",
// "mismatch_sector", "backup", ...: of the run as a whole) and to each of its
// writes ("state": done, failed or not-started, and that range's own
// "written", "verified", "failed", ...).
struct Outcome {
    int status = kExitOk;
    std::vector<std::string> out;
    std::vector<std::string> err;
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    std::vector<nlohmann::ordered_json> writes{};
};
Outcome write_outcome(const Result<writer::Written>& written, const writer::WriteRequest& request,
                      const writer::Plan& plan);

}  // namespace write_cli
