// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/card_words.h"
#include "cli/format_words.h"
#include "cli/results.h"
#include "cli/version.h"
#include "cli/write/write.h"
#include "util/text.h"

namespace write_cli {

namespace {

using Json = nlohmann::ordered_json;
using writer::Plan;
using writer::WriteRequest;
using cli_results::results;

constexpr const char* kProgram = "vorlink-write";

using gnu_cli::complain;
using gnu_cli::print_json;
using gnu_cli::usage_error;

using card_words::sectors_text;

// A boot block the write replaces, with the inspector's verdict on it:
// "legacy idblock at sector 64 (ok)", "... (2 problems)".
std::string replaced_text(const writer::PlannedWrite& plan)
{
    switch (*plan.replaced) {
    case writer::Replaced::zeros:
        return "zeros";
    case writer::Replaced::same:
        return "the same bytes (the card holds them already)";
    case writer::Replaced::boot_block: {
        const std::size_t n = plan.replacedProblems;
        return std::string(card_words::type_label(plan.replacedType)) + " at sector " + std::to_string(plan.first) + " (" +
               (n == 0 ? std::string("ok") : std::to_string(n) + (n == 1 ? " problem" : " problems")) + ")";
    }
    case writer::Replaced::data:
        break;
    }
    return "other data";
}

// What a partition or a card holds, as vorlink-inspect's JSON gives it;
// null for nothing.
Json contents_json(const std::optional<inspect::Contents>& contents)
{
    if (!contents) return nullptr;
    Json j{{"usage", card_words::usage_key(contents->usage)}};
    j["type"] = contents->type.empty() ? Json(nullptr) : Json(printable(contents->type));
    if (contents->label) {
        j["label"] = *contents->label;
        if (!is_utf8(*contents->label)) {
            j["label_hex"] = inspect::hex_bytes(reinterpret_cast<const std::uint8_t*>(contents->label->data()),
                                       contents->label->size());
        }
    } else {
        j["label"] = nullptr;
    }
    j["uuid"] = contents->uuid ? Json(printable(*contents->uuid)) : Json(nullptr);
    return j;
}

const char* replaced_key(writer::Replaced replaced)
{
    switch (replaced) {
    case writer::Replaced::zeros:
        return "zeros";
    case writer::Replaced::same:
        return "same";
    case writer::Replaced::boot_block:
        return "boot-block";
    case writer::Replaced::data:
        break;
    }
    return "data";
}

// The refusals in words, each with the write it belongs to (none: the card's,
// the backup's or the run's).
struct Refusals {
    std::vector<std::string> lines;
    std::vector<const char*> kinds;  // refusal_key of each
    std::vector<std::optional<std::size_t>> writes;
};

// What is written, as the plan's file line names it.
std::string file_kind_text(const Plan& plan, const writer::PlannedWrite& w)
{
    return plan.restore ? "backup" : w.raw ? "raw" : card_words::type_label(w.fileType);
}

const char* file_kind_key(const Plan& plan, const writer::PlannedWrite& w)
{
    return plan.restore ? "backup" : w.raw ? "raw" : card_words::type_key(w.fileType);
}

// The plan, as --dry-run shows it and a write prints before it starts: the
// card, then each range in the order it is written.
void print_plan(const WriteRequest& request, const Plan& plan)
{
    results() << "card: " << printable(request.card) << ", "
              << (plan.kind == writer::CardKind::disk ? "disk" : "disk image") << ", " << plan.cardBytes << " bytes ("
              << plan.cardBytes / 512 << " sectors), " << card_words::table_kind_label(plan.table.kind)
              << " partition table" << card_words::logical_sectors_text(plan.table) << "\n";
    if (plan.cardContents) {
        results() << "holds: " << card_words::contents_text(*plan.cardContents) << " on the whole card\n";
    }
    for (const inspect::Partition& p : plan.table.partitions) {
        results() << "  partition " << p.number << ": " << sectors_text(p.first, p.last);
        if (!p.name.empty()) results() << "  " << printable(p.name);
        if (p.contents) results() << "  " << card_words::contents_text(*p.contents);
        results() << "\n";
    }
    for (const writer::PlannedWrite& w : plan.writes) {
        results() << "file: " << printable(w.file) << ", " << file_kind_text(plan, w) << ", " << w.fileBytes
                  << " bytes\n";
        results() << "range: " << sectors_text(w.first, w.last) << "\n";
        if (w.overlaps.empty()) results() << "overlaps: nothing\n";
        for (const writer::Overlap& o : w.overlaps) results() << "overlaps: " << region_text(o) << "\n";
        if (w.rangeContents) {
            results() << "holds: " << card_words::contents_text(*w.rangeContents) << " from sector " << w.probedFirst
                      << ", outside every partition\n";
        }
        // Past the card's end nothing was read, and nothing is claimed.
        if (w.replaced) results() << "replaces: " << replaced_text(w) << "\n";
    }
}

// One range of the plan as --json gives it.
Json write_json(const Plan& plan, const writer::PlannedWrite& w, const std::vector<std::string>& refusals,
                const std::vector<const char*>& kinds)
{
    Json j = Json::object();
    j["file"] = printable(w.file);
    j["file_type"] = file_kind_key(plan, w);
    j["file_bytes"] = w.fileBytes;
    j["first"] = w.first;
    j["last"] = w.last;
    Json overlaps = Json::array();
    for (const writer::Overlap& o : w.overlaps) {
        const bool find = o.find != inspect::FileType::unknown;
        Json item{{"region", find ? "boot-block" : o.partition ? "partition" : card_words::part_key(o.part)},
                  {"number", o.number},
                  {"first", o.first},
                  {"last", o.last}};
        if (find) item["type"] = card_words::type_key(o.find);
        overlaps.push_back(std::move(item));
    }
    j["overlaps"] = overlaps;
    j["range_contents"] = w.rangeContents ? Json{{"first", w.probedFirst},
                                                 {"last", w.probedLast},
                                                 {"contents", contents_json(w.rangeContents)}}
                                          : Json(nullptr);
    j["replaces"] = w.replaced ? Json(replaced_key(*w.replaced)) : Json(nullptr);
    if (w.replaced == writer::Replaced::boot_block) {
        j["replaces_boot_block"] = Json{{"type", card_words::type_key(w.replacedType)},
                                        {"sector", w.first},
                                        {"problems", w.replacedProblems}};
    }
    j["refusals"] = refusals;
    j["refusal_kinds"] = kinds;
    return j;
}

// The plan as --json gives it; doc/vorlink-write.schema.json describes every
// document a run prints. The card's facts, then "writes": each range with
// its file, what it meets and its own refusals, in the order written. A run
// of one write gives that write's fields beside the card's too, as it
// always has. Fields are only ever added.
Json plan_json(const WriteRequest& request, const Plan& plan, const Refusals& refusals, const Outcome* outcome = nullptr)
{
    Json j = Json::object();
    j["card"] = printable(request.card);
    j["card_kind"] = plan.kind == writer::CardKind::disk ? "disk" : "image";
    j["card_bytes"] = plan.cardBytes;
    j["table"] = card_words::table_key(plan.table.kind);
    j["logical_sector_size"] = plan.table.sectorSize;
    Json partitions = Json::array();
    for (const inspect::Partition& p : plan.table.partitions) {
        partitions.push_back(Json{{"number", p.number},
                                  {"first", p.first},
                                  {"last", p.last},
                                  {"name", printable(p.name)},
                                  {"contents", contents_json(p.contents)}});
    }
    j["partitions"] = partitions;
    j["contents"] = contents_json(plan.cardContents);
    Json writes = Json::array();
    for (std::size_t i = 0; i < plan.writes.size(); ++i) {
        std::vector<std::string> own;
        std::vector<const char*> ownKinds;
        for (std::size_t k = 0; k < refusals.lines.size(); ++k) {
            if (refusals.writes[k] != i) continue;
            own.push_back(refusals.lines[k]);
            ownKinds.push_back(refusals.kinds[k]);
        }
        Json w = write_json(plan, plan.writes[i], own, ownKinds);
        if (outcome && i < outcome->writes.size()) {
            w.update(outcome->writes[i]);
        } else {
            w["state"] = "not-started";
            w["written"] = false;
        }
        writes.push_back(std::move(w));
    }
    if (plan.writes.size() == 1) {
        const Json one = write_json(plan, plan.writes.front(), {}, {});
        for (auto it = one.begin(); it != one.end(); ++it) {
            if (it.key() != "refusals" && it.key() != "refusal_kinds") j[it.key()] = it.value();
        }
    }
    j["writes"] = writes;
    j["refusals"] = refusals.lines;
    j["refusal_kinds"] = refusals.kinds;
    return j;
}

// Progress on standard error, once the write has taken a second, and only
// to a terminal (never with --quiet); each line drawn with one write, as
// standard error takes it unbuffered.
class ProgressLine {
public:
    explicit ProgressLine(bool shown)
        : m_shown(shown && ::isatty(STDERR_FILENO) == 1), m_start(std::chrono::steady_clock::now())
    {
    }
    ~ProgressLine()
    {
        if (m_drawn) std::fputc('\n', stderr);
    }
    void operator()(std::uint64_t done, std::uint64_t total)
    {
        if (!m_shown || std::chrono::steady_clock::now() - m_start < std::chrono::seconds(1)) return;
        m_drawn = true;
        const std::uint64_t mib = 1u << 20;
        const std::string line = std::string("\r") + kProgram + ": " + (done <= total / 2 ? "written " : "read back ") +
                                 std::to_string((done <= total / 2 ? done : done - total / 2) / mib) + " of " +
                                 std::to_string(total / 2 / mib) + " MiB";
        std::fputs(line.c_str(), stderr);
    }

private:
    bool m_shown;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
};

// The plan as a run shows it before anything is written: in text (unless
// --quiet or --json), then each refusal on standard error. The exit status
// where the run ends here (refused, or a dry run, with --json its document),
// nothing when the write goes ahead.
std::optional<int> show_plan(const Asked& asked, const Plan& plan, const Refusals& refusals)
{
    const WriteRequest& request = asked.request;
    const bool opened = plan.placed;
    if (!asked.json && !asked.quiet && opened) print_plan(request, plan);
    for (const std::string& line : refusals.lines) complain(line);
    if (!refusals.lines.empty()) {
        if (asked.json) {
            Json j = opened ? plan_json(request, plan, refusals)
                            : Json{{"card", printable(request.card)},
                                   {"refusals", refusals.lines},
                                   {"refusal_kinds", refusals.kinds}};
            j["written"] = false;
            print_json(j);
        }
        return kExitFailed;
    }
    if (!request.dryRun) return std::nullopt;
    if (asked.json) {
        Json j = plan_json(request, plan, refusals);
        j["written"] = false;
        print_json(j);
    } else if (!asked.quiet) {
        results() << "dry run: nothing written\n";
    }
    return kExitOk;
}

// What the write came to: its diagnostics, then the "written:" lines, or
// with --json the plan with the result's fields; the exit status.
int show_result(const Asked& asked, const Plan& plan, const Refusals& refusals, const Result<writer::Written>& written)
{
    const Outcome outcome = write_outcome(written, asked.request, plan);
    for (const std::string& line : outcome.err) complain(line);
    if (asked.json) {
        Json j = plan_json(asked.request, plan, refusals, &outcome);
        j.update(outcome.json);
        print_json(j);
    } else if (!asked.quiet) {
        for (const std::string& line : outcome.out) results() << line << "\n";
    }
    return outcome.status;
}

// The run: the request read, the plan made and shown, then carried out and
// its result shown. Results go to standard output unless --quiet; --json
// prints its document all the same, which is what it is asked for.
int run(int argc, char** argv)
{
    Asked asked;
    if (const std::optional<int> done = read_request(argc, argv, asked)) return *done;
    const WriteRequest& request = asked.request;
    Result<Plan> planned = writer::plan_write(request);
    if (!planned) {
        const Failure& f = planned.failure();
        return gnu_cli::io_error(f.subject.empty() ? request.file : f.subject, f.err);
    }
    Plan& plan = *planned;
    Refusals refusals;
    for (const writer::Refusal& r : plan.refusals) {
        refusals.lines.push_back(refusal_text(r, plan, request.card));
        refusals.kinds.push_back(refusal_key(r.kind));
        refusals.writes.push_back(r.write);
    }
    if (const std::optional<int> done = show_plan(asked, plan, refusals)) return *done;
    // The plan is out before the card is touched.
    results().flush();
    Result<writer::Written> written = [&] {
        ProgressLine progress(!asked.quiet);
        writer::WriteHooks hooks;
        hooks.progress = [&progress](std::uint64_t done, std::uint64_t total) { progress(done, total); };
        return writer::carry_out(plan, request, hooks);
    }();
    return show_result(asked, plan, refusals, written);
}

}  // namespace

int write_main(int argc, char** argv)
{
    return gnu_cli::run_tool(kProgram, argc, argv, [](int n, char** words) {
        const int status = run(n, words);
        // Results that standard output refused are an I/O error, as in
        // vorlink-inspect; a run that failed already keeps its own status,
        // which tells what became of the card.
        if (const int err = gnu_cli::stdout_error(); err != 0) {
            complain(std::string("standard output: ") + std::strerror(err));
            return status == kExitOk ? kExitUsage : status;
        }
        return status;
    });
}

}  // namespace write_cli
