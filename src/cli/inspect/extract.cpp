// SPDX-License-Identifier: MIT
// vorlink-inspect extract: one entry's data, unscrambled, to a file or to
// standard output.

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/inspect/inspect.h"
#include "cli/inspect/view.h"
#include "inspect/extract.h"
#include "inspect/format.h"
#include "inspect/payloads.h"
#include "inspect/report.h"
#include "util/text.h"

namespace inspect_cli {

namespace {

// What writing the extracted bytes to a file came to, worded: the exit status.
int written(const Status& status, const std::string& output)
{
    if (status) return kExitOk;
    const Failure& failure = status.failure();
    if (failure.kind == Fail::kOutputIsInput) {
        complain(printable(output) + ": is the image being read; choose another output");
        return kExitUsage;
    }
    return io_error(failure.subject, failure.err);
}

// Writes the unscrambled data of one selected item, an entry of a loader image or a payload of an
// idblock, to a file or standard output. extract_command checks the selection and first tries
// extract_in_one_pass where that can apply; an empty result from it means nothing has been
// reported yet and the full analysis by one_report must run. Both routes pick loader entries
// through candidates_in, so a name, kind or index means the same in each. An output file is
// opened, written and then committed, and commit is reached only after the whole copy has
// succeeded.
std::optional<ENUM_QXBOOTENTRY> kind_of(const std::string& text)
{
    if (text == "471") return ENTRY471;
    if (text == "472") return ENTRY472;
    if (text == "loader") return ENTRYLOADER;
    return std::nullopt;
}

// Accepts one to three decimal digits with a value up to 254: "007" gives 7, while "255", "0254",
// "-1" and an empty text give nothing.
std::optional<unsigned> index_of(const std::string& text)
{
    // The digit test comes before std::stoul because that function would skip leading blanks, take
    // a sign and ignore trailing text. The length limit keeps it from throwing on a number out of
    // range.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return std::nullopt;
    }
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value > 254) return std::nullopt;
    return value;
}

// Writes what copy gives to output ("-": standard output), never over the
// image the command reads: the exit status, the failure worded.
int write_out(const std::string& path, const std::string& output, const InputFile& image, const Copy& copy)
{
    if (output == "-") {
        errno = 0;
        if (!copy([](const std::uint8_t* data, std::size_t n) { return std::fwrite(data, 1, n, stdout) == n; }) ||
            std::fflush(stdout) != 0) {
            note_stdout_reported();
            return io_error("standard output", errno != 0 ? errno : EIO);
        }
        return kExitOk;
    }
    return written(write_copy(output, image, path, LinkAtPath::follow, copy), output);
}

// One payload of an idblock, chosen by its name or its index.
int extract_payload(const Report& report, const std::string& output, const Selection& selection)
{
    const std::optional<std::string>& name = selection.name;
    const std::optional<unsigned>& index = selection.index;
    if (selection.kind) return usage_error("extract", "--kind is for the entries of a loader image; an idblock's payloads go by name or --index");
    const std::vector<Payload> payloads = payloads_of(report);
    const Payload* chosen = selected_payload(payloads, selection);
    if (chosen == nullptr) {
        std::string known;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            known += (known.empty() ? "" : ", ") + std::to_string(i) + " " + payloads[i].name;
        }
        complain(report_subject(report) + ": no payload " +
                 (name ? "named '" + printable(*name) + "'" : "at index " + std::to_string(*index)) + " (" +
                 (known.empty() ? std::string("it holds none") : "it holds " + known) + ")");
        return kExitUsage;
    }
    return write_out(report.path, output, report.image.file(),
                     [&](const Sink& sink) { return copy_payload(report, *chosen, sink); });
}

}  // namespace

namespace {

// What extract is asked: its output, the entry chosen, the sector of a
// find, and the image.
struct ExtractAsked {
    std::string output;
    std::string path;
    std::optional<std::uint64_t> sector;
    Selection selection;
};

// The options and operands of extract; the exit status where the run ends
// there (the help, or after a usage error), nothing when it goes on. Kept
// out of line: inlined into extract_command, g++ 12 for s390x takes the
// release of the operands' list for a release of the caller's own object
// (-Wfree-nonheap-object).
[[gnu::noinline]] std::optional<int> read_extract(int argc, char** argv, ExtractAsked& asked)
{
    bool haveOutput = false;
    Selection& selection = asked.selection;
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"kind", required_argument, nullptr, 'k'},
        {"index", required_argument, nullptr, 'i'},
        {"sector", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const Parsed parsed = parse_options(argc, argv, "extract", "ho:", longOptions, [&](int c, const char* arg) {
        const std::string text = arg != nullptr ? arg : "";
        if (c == 'o') {
            asked.output = text;
            haveOutput = true;
        } else if (c == 'k') {
            selection.kind = kind_of(text);
            if (!selection.kind) {
                usage_error("extract", "--kind must be 471, 472 or loader, not '" + text + "'");
                return false;
            }
        } else if (c == 'i') {
            selection.index = index_of(text);
            if (!selection.index) {
                usage_error("extract", "--index must be a number from 0 to 254, not '" + text + "'");
                return false;
            }
        } else if (c == 's') {
            return take_sector("extract", arg, asked.sector);
        }
        return true;
    });
    if (const std::optional<int> done = settled(parsed, extract_help())) return *done;
    if (!haveOutput || asked.output.empty()) {
        return usage_error("extract", "no output given (-o FILE, or -o - for standard output)");
    }
    if (parsed.operands.empty()) return usage_error("extract", "no image given");
    if (parsed.operands.size() > 2) return usage_error("extract", "too many arguments");
    if (parsed.operands.size() == 2) selection.name = parsed.operands[1];
    if (!selection.name && !selection.index) return usage_error("extract", "name the entry, or give --kind and --index");
    asked.path = parsed.operands[0];
    return std::nullopt;
}

// The one entry of a loader image the selection names, in *entry; the exit
// status after the diagnostic where it names none, or several.
std::optional<int> one_entry(const std::string& path, const Report& report, const Selection& selection,
                             const Entry*& entry)
{
    const std::vector<const Entry*> candidates = selected_entries(report.image, selection);
    if (candidates.empty()) {
        std::string what = selection.name ? "no entry named '" + printable(*selection.name) + "'" : std::string("no entry");
        if (selection.kind) what += std::string(" of kind ") + loader::kind_label(*selection.kind);
        if (selection.index) what += " at index " + std::to_string(*selection.index);
        complain(printable(path) + ": " + what);
        return kExitUsage;
    }
    if (candidates.size() > 1) {
        std::string list;
        for (const Entry* e : candidates) {
            list += (list.empty() ? "" : ", ") + std::string(loader::kind_label(e->record.kind)) + " " +
                    std::to_string(e->record.index);
        }
        // Formatted, not appended: an appended literal of known length is
        // copied in pieces, one of which ("entries are nam") reads as a
        // misspelling to the package's checks.
        char many[64];
        std::snprintf(many, sizeof(many), "%zu entries are named '", candidates.size());
        complain(printable(path) + ": " + many + printable(*selection.name) + "' (" + list +
                 "); choose one with --kind and --index");
        return kExitUsage;
    }
    entry = candidates.front();
    return std::nullopt;
}

}  // namespace

int extract_command(int argc, char** argv)
{
    ExtractAsked asked;
    if (const std::optional<int> done = read_extract(argc, argv, asked)) return *done;
    const std::string& path = asked.path;
    const std::string& output = asked.output;
    const Selection& selection = asked.selection;
    if (output != "-" && path != "-" && !asked.sector) {
        if (const std::optional<Status> done = extract_in_one_pass(path, output, selection)) {
            return written(*done, output);
        }
    }

    Report report;
    if (const std::optional<int> done = one_report("extract", path, asked.sector, report)) return *done;
    const inspect::Format* format = inspect::format_of(report.type);
    if (format != nullptr && format->holds == inspect::Holds::payloads) return extract_payload(report, output, selection);
    if (format == nullptr) {
        complain(report_subject(report) + ": " + problem_text(report.problems.front()));
        return kExitFailed;
    }
    if (!selection.name && !selection.kind) return usage_error("extract", "name the entry, or give --kind and --index");
    // As unpack: only an image the reader accepts gives its entries.
    if (const int code = report.image.accept_code(report.crcOk); code != 0) {
        complain(printable(path) + ": " + (report.problems.empty() ? std::string("refused") : problem_text(report.problems.front())));
        return kExitFailed;
    }
    const Entry* entry = nullptr;
    if (const std::optional<int> done = one_entry(path, report, selection, entry)) return *done;
    return write_out(path, output, report.image.file(),
                     [&](const Sink& sink) { return report.image.copy_entry(*entry, true, sink); });
}

}  // namespace inspect_cli
