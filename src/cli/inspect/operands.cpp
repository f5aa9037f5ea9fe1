// SPDX-License-Identifier: MIT
// What the inspector's commands read: a file, standard input ("-") or a
// block device; one loader image or idblock, or whatever a scan finds in a
// whole disk image.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/inspect/inspect.h"
#include "inspect/scan.h"
#include "util/text.h"

namespace inspect_cli {

Result<InputFile> open_operand(const std::string& path)
{
    InputFile file;
    std::string spoolDir;
    const int err =
        path == "-" ? file.spool(STDIN_FILENO, &spoolDir) : file.open(path, InputFile::Kinds::withBlockDevices);
    // Standard input could not be kept: the fault is the spool's directory's.
    if (err != 0) return Failure{Fail::kRead, spoolDir.empty() ? path : "TMPDIR " + spoolDir, err};
    return file;
}

Result<std::vector<Report>> reports_of(const std::string& path, std::optional<std::uint64_t> sector,
                                       PartitionTable* table, bool everything, std::uint32_t sectorSize,
                                       bool contents)
{
    Result<InputFile> file = open_operand(path);
    if (!file) return file.failure();
    Result<std::vector<Report>> reports = ::inspect::reports_of(*file, path, sector, table, everything, sectorSize);
    // Only a card has its table read: one loader image or idblock, taken
    // whole, is no card to probe.
    if (reports && contents && table != nullptr && table->read) {
        if (const Status probed = probe_card(*file, path, *table); !probed) return probed.failure();
    }
    return reports;
}

bool take_sector_size(const char* command, const char* text, std::uint32_t& size)
{
    const std::optional<std::uint32_t> taken = gnu_cli::take_sector_size(command, text);
    if (taken) size = *taken;
    return taken.has_value();
}

bool take_sector(const char* command, const char* text, std::optional<std::uint64_t>& sector)
{
    sector = gnu_cli::take_sector(command, text, kLastSector);
    return sector.has_value();
}

std::optional<int> one_report(const char* command, const std::string& path, std::optional<std::uint64_t> sector,
                              Report& report)
{
    Result<std::vector<Report>> reports = reports_of(path, sector);
    if (!reports) return io_error(reports.failure().subject, reports.failure().err);
    return the_one(command, path, *reports, report);
}

std::optional<int> the_one(const char* command, const std::string& path, std::vector<Report>& reports, Report& report)
{
    // The marker of a search that stopped is no find: with finds before it,
    // the search did not see the whole input, so one must be chosen too.
    const bool stopped = is_stop_marker(reports.back()) && reports.back().offset;
    const std::size_t finds = reports.size() - (stopped ? 1 : 0);
    if (finds > 1 || (stopped && finds > 0)) {
        std::string sectors;
        for (std::size_t i = 0; i < finds; ++i) {
            sectors += (sectors.empty() ? "" : ", ") + std::to_string(*reports[i].offset / idblock::kSectorSize);
        }
        std::string what = printable(path) + " holds " +
                           (finds == 1 ? std::string("1 loader image or idblock (sector ")
                                       : std::to_string(finds) + " loader images and idblocks (sectors ") +
                           sectors + ")";
        if (stopped) {
            what += " before the search stopped at sector " + std::to_string(*reports.back().offset / idblock::kSectorSize);
        }
        return usage_error(command, what + "; choose one with --sector");
    }
    report = std::move(reports.front());
    return std::nullopt;
}

}  // namespace inspect_cli
