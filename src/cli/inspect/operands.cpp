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

namespace inspect {

// Opens an operand and turns it into reports for the commands. reports_of tries the whole input as
// one image first and scans it only when that fails; one_report builds on it for commands that
// need a single find. Read failures travel up as a Result with the errno, and one_report turns
// them into an exit status.
Result<InputFile> open_operand(const std::string& path)
{
    InputFile file;
    const int err = path == "-" ? file.spool(STDIN_FILENO) : file.open(path, InputFile::Kinds::withBlockDevices);
    if (err != 0) return Failure{Fail::kRead, path, err};
    return file;
}

std::optional<std::uint64_t> sector_of(const std::string& text)
{
    // The check for digits keeps out signs and spaces, which stoull would accept. The limit of 15
    // digits keeps stoull from throwing and the later product with the sector size from
    // overflowing: 999999999999999 * 512 is about 5.1e17, well inside 64 bits.
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(text);
}

Result<std::vector<Report>> reports_of(const std::string& path, std::optional<std::uint64_t> sector)
{
    Result<InputFile> file = open_operand(path);
    if (!file) return file.failure();
    std::vector<Report> reports(1);
    // The reference stays valid because the vector does not grow after this.
    Report& whole = reports.front();
    if (const Status read = analyse(file->window(0, file->size()), path, whole); !read) return read.failure();
    if (whole_file(whole)) return reports;
    Result<std::vector<Report>> finds = scan(*file, path, sector);
    if (!finds) return finds.failure();
    if (!finds->empty()) return finds;
    // Nothing found: the file (or the sector asked for) is reported as what
    // it is not.
    if (sector) whole.offset = *sector * il::kSectorSize;
    whole.type = FileType::unknown;
    // The analysis may have left heads or legacy sectors behind; they are dropped so that the
    // report says nothing beyond unknown_file.
    whole.heads.clear();
    whole.legacy.reset();
    whole.problems = {Problem{.kind = ProblemKind::unknown_file}};
    return reports;
}

bool take_sector(const char* command, const char* text, std::optional<std::uint64_t>& sector)
{
    // A null text becomes an empty string, which sector_of rejects, so it ends in the same usage
    // error.
    const std::string value = text != nullptr ? text : "";
    sector = sector_of(value);
    if (!sector) usage_error(command, "--sector must be a sector number, not '" + value + "'");
    return sector.has_value();
}

std::optional<int> one_report(const char* command, const std::string& path, std::optional<std::uint64_t> sector,
                              Report& report)
{
    Result<std::vector<Report>> reports = reports_of(path, sector);
    if (!reports) return io_error(path, reports.failure().err);
    if (reports->size() > 1) {
        std::string sectors;
        for (const Report& found : *reports) {
            // More than one report can only come from the scan, whose finds carry an offset; the
            // report on a whole file may have none.
            sectors += (sectors.empty() ? "" : ", ") + std::to_string(*found.offset / il::kSectorSize);
        }
        return usage_error(command, printable(path) + " holds " + std::to_string(reports->size()) +
                                        " loader images and idblocks (sectors " + sectors +
                                        "); choose one with --sector");
    }
    // reports_of does not return an empty list, so front() exists. It may be the unknown_file
    // report, so the caller still has to look at its problems.
    report = std::move(reports->front());
    return std::nullopt;
}

}  // namespace inspect
