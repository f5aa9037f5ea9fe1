// SPDX-License-Identifier: MIT
// vorlink-inspect recipe: writes the recipe of an image (inspect/recipe.h)
// into a directory. Every file there is named by the image or the recipe,
// so a link already at one of their paths is replaced, never written through.

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/inspect/inspect.h"
#include "cli/results.h"
#include "util/device.h"
#include "util/text.h"
#include "inspect/extract.h"
#include "inspect/format.h"
#include "util/input_guard.h"
#include "cli/inspect/view.h"
#include "inspect/recipe.h"

namespace inspect_cli {

using cli_results::results;

namespace {

// Whether the recipe packs the file (from its entries) rather than builds it.
bool packs(const Report& report)
{
    const inspect::Format* format = inspect::format_of(report.type);
    return format != nullptr && format->holds == inspect::Holds::entries;
}

// Makes dir (one level) unless it is there. A link is followed for the
// directory the user names, refused (ELOOP) for one the recipe names.
int ensure_dir(const std::string& dir, LinkAtPath links)
{
    struct stat st {};
    if (links == LinkAtPath::replace && lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // Never among the device nodes, however the path reaches them.
    if (disk_output(dir) != DiskOutput::none) return EPERM;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

namespace {

// Why the image cannot be rebuilt, each reason once in the order found, on
// standard error; kExitFailed.
int cannot_rebuild(const Report& report, const Recipe& plan)
{
    std::vector<std::string> reasons;
    for (const Problem& problem : plan.problems) reasons.push_back(problem_text(problem));
    for (const Unrebuildable& obstacle : plan.obstacles) reasons.push_back(obstacle_text(obstacle));
    std::vector<std::string> said;
    for (const std::string& reason : reasons) {
        if (std::find(said.begin(), said.end(), reason) != said.end()) continue;
        said.push_back(reason);
        complain("cannot rebuild " + report_subject(report) + ": " + reason);
    }
    return kExitFailed;
}

// The directory and the folders of entries that share a name, all before
// any file is written, so that a refusal leaves nothing half done; nothing
// may replace the image being read. The exit status after the diagnostic
// where one cannot be made.
std::optional<int> make_dirs(const std::string& dir, const std::string& root, const Report& report,
                             const Recipe& plan)
{
    InputSet inputs;
    inputs.add(report.image.file());
    for (const Planned& file : plan.files) {
        if (inputs.holds(root + file.relative)) {
            complain(printable(root + file.relative) + ": is the image being read; choose another directory");
            return kExitUsage;
        }
    }
    if (const int err = ensure_dir(dir, LinkAtPath::follow); err != 0) {
        complain(printable(dir) + ": " + std::strerror(err));
        return kExitUsage;
    }
    for (const Planned& file : plan.files) {
        const std::size_t slash = file.relative.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string sub = root + file.relative.substr(0, slash);
        if (const int err = ensure_dir(sub, LinkAtPath::replace); err != 0) {
            complain(printable(sub) + ": " +
                     (err == ELOOP ? std::string("a symbolic link is there; nothing is written through it")
                                   : std::string(std::strerror(err))));
            return kExitUsage;
        }
    }
    return std::nullopt;
}

// Each file of the recipe under root; the exit status after the diagnostic
// of the first that cannot be written.
std::optional<int> write_files(const std::string& root, const Report& report, const Recipe& plan)
{
    for (const Planned& file : plan.files) {
        const std::string path = root + file.relative;
        // Every file here is named by the image or by the recipe: a link
        // already at its path is replaced, never written through.
        const Status wrote = write_copy(path, report.image.file(), report.path, LinkAtPath::replace,
                                        [&](const Sink& sink) {
            if (file.entry != nullptr) return report.image.copy_entry(*file.entry, true, sink);
            if (file.payload) return copy_payload(report, *file.payload, sink);
            return sink(file.bytes.data(), file.bytes.size());
        });
        // The file the image is read from is never written over.
        const int err = wrote ? 0 : wrote.failure().kind == Fail::kOutputIsInput ? EINVAL : wrote.failure().err;
        if (err != 0) {
            complain(printable(path) + ": " + std::strerror(err));
            return kExitUsage;
        }
    }
    return std::nullopt;
}

}  // namespace

int recipe_command(int argc, char** argv)
{
    std::string dir;
    std::optional<std::uint64_t> sector;
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"sector", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const Parsed parsed = parse_options(argc, argv, "recipe", "ho:", longOptions, [&](int c, const char* arg) {
        if (c == 'o') dir = arg;
        return c != 's' || take_sector("recipe", arg, sector);
    });
    if (const std::optional<int> done = settled(parsed, recipe_help())) return *done;
    if (dir.empty()) return usage_error("recipe", "no output directory given (-o DIR)");
    if (parsed.operands.size() != 1) {
        return usage_error("recipe", parsed.operands.empty() ? "no image given" : "too many arguments");
    }
    const std::string& imagePath = parsed.operands[0];

    Report report;
    if (const std::optional<int> done = one_report("recipe", imagePath, sector, report)) return *done;
    const Recipe plan = plan_recipe(report, imagePath);
    if (!plan.problems.empty() || !plan.obstacles.empty()) return cannot_rebuild(report, plan);
    std::string root = dir;
    if (root.back() != '/') root += '/';
    if (const std::optional<int> done = make_dirs(dir, root, report, plan)) return *done;
    if (const std::optional<int> done = write_files(root, report, plan)) return *done;
    results() << "wrote " << plan.files.size() << " files to " << printable(dir) << "; run 'sh " << kRecipeScript
              << "' there to " << (packs(report) ? "pack " : "build ") << report_subject(report)
              << " again\n";
    return kExitOk;
}

}  // namespace inspect_cli
