// SPDX-License-Identifier: MIT
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/card_words.h"
#include "cli/format_words.h"
#include "cli/version.h"
#include "cli/write/write.h"
#include "util/text.h"

namespace write_cli {

namespace {

using Json = nlohmann::ordered_json;
using writer::Plan;
using writer::WriteRequest;

constexpr const char* kProgram = "vorlink-write";

void complain(const std::string& message)
{
    std::cerr << kProgram << ": " << message << "\n";
}

int usage_error(const std::string& message)
{
    complain(message);
    std::cerr << "Try '" << kProgram << " --help'.\n";
    return kExitUsage;
}

std::string reason(int err)
{
    return err == EINVAL ? std::string("not a regular file") : std::string(std::strerror(err));
}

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
    std::cout << "card: " << printable(request.card) << ", "
              << (plan.kind == writer::CardKind::disk ? "disk" : "disk image") << ", " << plan.cardBytes << " bytes ("
              << plan.cardBytes / 512 << " sectors), " << card_words::table_kind_label(plan.table.kind)
              << " partition table" << card_words::logical_sectors_text(plan.table) << "\n";
    if (plan.cardContents) std::cout << "holds: " << card_words::contents_text(*plan.cardContents) << " on the whole card\n";
    for (const inspect::Partition& p : plan.table.partitions) {
        std::cout << "  partition " << p.number << ": " << sectors_text(p.first, p.last);
        if (!p.name.empty()) std::cout << "  " << printable(p.name);
        if (p.contents) std::cout << "  " << card_words::contents_text(*p.contents);
        std::cout << "\n";
    }
    for (const writer::PlannedWrite& w : plan.writes) {
        std::cout << "file: " << printable(w.file) << ", " << file_kind_text(plan, w) << ", " << w.fileBytes
                  << " bytes\n";
        std::cout << "range: " << sectors_text(w.first, w.last) << "\n";
        if (w.overlaps.empty()) std::cout << "overlaps: nothing\n";
        for (const writer::Overlap& o : w.overlaps) std::cout << "overlaps: " << region_text(o) << "\n";
        if (w.rangeContents) {
            std::cout << "holds: " << card_words::contents_text(*w.rangeContents) << " from sector " << w.probedFirst
                      << ", outside every partition\n";
        }
        // Past the card's end nothing was read, and nothing is claimed.
        if (w.replaced) std::cout << "replaces: " << replaced_text(w) << "\n";
    }
}

// One range of the plan as --json gives it.
Json write_json(const Plan& plan, const writer::PlannedWrite& w, const std::vector<std::string>& refusals)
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
        for (std::size_t k = 0; k < refusals.lines.size(); ++k) {
            if (refusals.writes[k] == i) own.push_back(refusals.lines[k]);
        }
        Json w = write_json(plan, plan.writes[i], own);
        if (outcome && i < outcome->writes.size()) {
            w.update(outcome->writes[i]);
        } else {
            w["state"] = "not-started";
            w["written"] = false;
        }
        writes.push_back(std::move(w));
    }
    if (plan.writes.size() == 1) {
        const Json one = write_json(plan, plan.writes.front(), {});
        for (auto it = one.begin(); it != one.end(); ++it) {
            if (it.key() != "refusals") j[it.key()] = it.value();
        }
    }
    j["writes"] = writes;
    j["refusals"] = refusals.lines;
    return j;
}

// Progress on standard error, once the write has taken a second, and only
// to a terminal (never with --quiet).
class ProgressLine {
public:
    explicit ProgressLine(bool shown)
        : m_shown(shown && ::isatty(STDERR_FILENO) == 1), m_start(std::chrono::steady_clock::now())
    {
    }
    ~ProgressLine()
    {
        if (m_drawn) std::cerr << "\n";
    }
    void operator()(std::uint64_t done, std::uint64_t total)
    {
        if (!m_shown || std::chrono::steady_clock::now() - m_start < std::chrono::seconds(1)) return;
        m_drawn = true;
        std::cerr << "\r" << kProgram << ": " << (done <= total / 2 ? "written " : "read back ")
                  << (done <= total / 2 ? done : done - total / 2) / (1u << 20) << " of " << total / 2 / (1u << 20)
                  << " MiB" << std::flush;
    }

private:
    bool m_shown;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
};

std::optional<std::uint64_t> parse_sector(const std::string& text)
{
    // Up to 2^64 - 1, which stoull tells by out_of_range past it.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 20) {
        return std::nullopt;
    }
    try {
        return std::stoull(text);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// What the command line gives in order: a --sector N, a --raw, an operand.
struct Word {
    enum Kind : std::uint8_t { sector, raw, operand } kind;
    std::uint64_t number = 0;  // a --sector's
    std::string text{};
};

// The writes and the card, from the words in order. With one --sector, as
// ever: FILE CARD, the options anywhere, --raw for the one FILE. With
// several: each --sector N takes the operand that follows it as its FILE
// (a --raw between them marks that pair), and the one operand left, last,
// is CARD. An empty string, or a usage error's words.
std::string writes_of(const std::vector<Word>& words, WriteRequest& request)
{
    std::size_t sectors = 0;
    std::vector<std::string> operands;
    bool raw = false;
    for (const Word& w : words) {
        sectors += w.kind == Word::sector;
        raw = raw || w.kind == Word::raw;
        if (w.kind == Word::operand) operands.push_back(w.text);
    }
    if (request.restore) {
        if (operands.size() != 1) return "--restore OLD takes one card: --restore OLD CARD";
        if (sectors != 0) return "--restore puts the bytes back where they came from: no --sector";
        if (raw) return "--restore puts back a backup: no --raw";
        if (!request.backup.empty()) return "--restore and --backup do not go together";
        request.card = operands[0];
        return {};
    }
    if (sectors <= 1) {
        if (operands.size() != 2) return "give the file to write and the card: FILE CARD";
        if (sectors == 0) return "--sector N is required: the sector the board's boot ROM reads";
        for (const Word& w : words) {
            if (w.kind == Word::sector) request.sector = w.number;
        }
        request.file = operands[0];
        request.raw = raw;
        request.card = operands[1];
        return {};
    }
    const std::string form = "several writes are given as --sector N [--raw] FILE ... CARD";
    std::optional<writer::WriteItem> pending;
    for (const Word& w : words) {
        if (!request.card.empty()) return form + ": CARD comes last";
        switch (w.kind) {
        case Word::sector:
            if (pending) return "--sector " + std::to_string(pending->sector) + " has no FILE; " + form;
            pending = writer::WriteItem{.sector = w.number, .file = {}, .raw = false};
            break;
        case Word::raw:
            if (!pending) return "--raw marks the FILE of the --sector N before it; " + form;
            pending->raw = true;
            break;
        case Word::operand:
            if (pending) {
                pending->file = w.text;
                request.items.push_back(std::move(*pending));
                pending.reset();
            } else {
                request.card = w.text;
            }
            break;
        }
    }
    if (pending) return "--sector " + std::to_string(pending->sector) + " has no FILE; " + form;
    if (request.card.empty()) return form + ": no CARD";
    return {};
}

int run(int argc, char** argv)
{
    enum : int { kSector = 256, kDryRun, kForce, kBackup, kRestore, kJson, kHelp, kVersion, kSectorSize, kRaw, kQuiet };
    static const option kOptions[] = {
        {"sector", required_argument, nullptr, kSector}, {"dry-run", no_argument, nullptr, kDryRun},
        {"force-overlap", no_argument, nullptr, kForce},  {"backup", required_argument, nullptr, kBackup},
        {"restore", required_argument, nullptr, kRestore}, {"json", no_argument, nullptr, kJson},
        {"help", no_argument, nullptr, kHelp},             {"version", no_argument, nullptr, kVersion},
        {"sector-size", required_argument, nullptr, kSectorSize},
        {"raw", no_argument, nullptr, kRaw},               {"quiet", no_argument, nullptr, kQuiet},
        {nullptr, 0, nullptr, 0},
    };
    WriteRequest request;
    std::vector<Word> words;
    bool json = false;
    bool quiet = false;
    opterr = 0;
    optind = 1;
    // "-": operands come in order among the options (as 1), so that each
    // --sector N meets its FILE; "--" ends the options.
    for (int c; (c = getopt_long(argc, argv, "-n", kOptions, nullptr)) != -1;) {
        switch (c) {
        case 1:
            words.push_back({.kind = Word::operand, .number = 0, .text = optarg});
            break;
        case kSector: {
            const std::optional<std::uint64_t> sector = parse_sector(optarg);
            if (!sector) return usage_error(std::string("--sector must be a sector number, not '") + optarg + "'");
            words.push_back({.kind = Word::sector, .number = *sector});
            break;
        }
        case kRaw:
            words.push_back({.kind = Word::raw, .number = 0});
            break;
        case kQuiet:
            quiet = true;
            break;
        case kSectorSize: {
            const std::string value = optarg;
            request.sectorSize = value == "512" ? 512 : value == "1024" ? 1024 : value == "2048" ? 2048 : value == "4096" ? 4096 : 0;
            if (request.sectorSize == 0) {
                return usage_error("--sector-size must be 512, 1024, 2048 or 4096, not '" + value + "'");
            }
            break;
        }
        case 'n':
        case kDryRun:
            request.dryRun = true;
            break;
        case kForce:
            request.forceOverlap = true;
            break;
        case kBackup:
            request.backup = optarg;
            if (request.backup.empty()) return usage_error("--backup needs a file name");
            break;
        case kRestore:
            request.restore = true;
            request.file = optarg;
            break;
        case kJson:
            json = true;
            break;
        case kHelp:
            std::cout << help_text();
            return kExitOk;
        case kVersion:
            std::cout << kProgram << " " << VORLINK_VERSION << "\n";
            return kExitOk;
        default:
            return usage_error(optopt != 0 ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                                           : std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    for (int i = optind; i < argc; ++i) words.push_back({.kind = Word::operand, .number = 0, .text = argv[i]});
    if (const std::string wrong = writes_of(words, request); !wrong.empty()) return usage_error(wrong);
    // Results on standard output unless --quiet; --json prints its document
    // all the same, which is what it is asked for.
    const bool say = !quiet;

    Result<Plan> planned = writer::plan_write(request);
    if (!planned) {
        const Failure& f = planned.failure();
        complain(printable(f.subject.empty() ? request.file : f.subject) + ": " + reason(f.err));
        return kExitUsage;
    }
    Plan& plan = *planned;
    Refusals refusals;
    for (const writer::Refusal& r : plan.refusals) {
        refusals.lines.push_back(refusal_text(r, plan, request.card));
        refusals.writes.push_back(r.write);
    }
    const bool opened = plan.placed;
    if (!json && say && opened) print_plan(request, plan);
    for (const std::string& line : refusals.lines) complain(line);
    if (!refusals.lines.empty()) {
        if (json) {
            Json j = opened ? plan_json(request, plan, refusals)
                            : Json{{"card", printable(request.card)}, {"refusals", refusals.lines}};
            j["written"] = false;
            std::cout << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
        }
        return kExitFailed;
    }
    if (request.dryRun) {
        if (json) {
            Json j = plan_json(request, plan, refusals);
            j["written"] = false;
            std::cout << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
        } else if (say) {
            std::cout << "dry run: nothing written\n";
        }
        return kExitOk;
    }
    std::cout << std::flush;

    Result<writer::Written> written = [&] {
        ProgressLine progress(say);
        writer::WriteHooks hooks;
        hooks.progress = [&progress](std::uint64_t done, std::uint64_t total) { progress(done, total); };
        return writer::carry_out(plan, request, hooks);
    }();
    const Outcome outcome = write_outcome(written, request, plan);
    for (const std::string& line : outcome.err) complain(line);
    if (json) {
        Json j = plan_json(request, plan, refusals, &outcome);
        j.update(outcome.json);
        std::cout << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else if (say) {
        for (const std::string& line : outcome.out) std::cout << line << "\n";
    }
    return outcome.status;
}

}  // namespace

namespace {

const char* signal_name(int sig)
{
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
}

// How the range is put back as it was, or that it cannot be; a restore
// that finished has put it back.
std::string undo_text(const WriteRequest& request, bool whole)
{
    if (request.restore) {
        return whole ? "they hold again what " + printable(request.file) + " kept"
                     : "they hold part of what " + printable(request.file) + " kept";
    }
    return request.backup.empty()
               ? "what they held was not kept (no --backup)"
               : "'vorlink-write --restore " + printable(request.backup) + " " + printable(request.card) +
                     "' puts back what they held";
}

// Ranges in words: "sectors 64..99", "sectors 64..99 and 1024..1059",
// "sectors 64..99, 1024..1059 and sector 16384".
std::string ranges_text(const Plan& plan, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count && i < plan.writes.size(); ++i) {
        if (i > 0) text += i + 1 == count ? " and " : ", ";
        text += sectors_text(plan.writes[i].first, plan.writes[i].last);
    }
    return text;
}

// What the result of the write the run stopped at comes to: its lines and
// the fields --json gives it, as for a run of that write alone.
Outcome range_outcome(const Result<writer::Written>& written, const WriteRequest& request, const Plan& plan,
                      const writer::PlannedWrite& w)
{
    Outcome o;
    const std::string range = sectors_text(w.first, w.last);
    if (!written) {
        const Failure& f = written.failure();
        const std::uint64_t at = static_cast<std::uint64_t>(f.value);
        const std::string card = printable(request.card);
        std::string line;
        std::string stage;
        // What the card holds after each step that can fail: before the
        // pass, the range as it was; during it, the pieces before the one
        // that failed; after it, the whole range, unsynced or unverified.
        switch (static_cast<writer::WriteStage>(f.part)) {
        case writer::WriteStage::backup:
            stage = "backup";
            line = (f.subject == request.card ? "cannot read " + card + " for the backup"
                                              : "cannot keep the backup " + printable(f.subject)) +
                   ": " + reason(f.err) + "; nothing was written";
            break;
        case writer::WriteStage::write:
            stage = "write";
            line = "cannot write " + card + " at sector " + std::to_string(at) + ": " + reason(f.err) + "; " +
                   (at > w.first ? sectors_text(w.first, at - 1) + " were written, " : std::string()) +
                   sectors_text(at, w.last) + " not, or only in part; " + undo_text(request, false);
            break;
        case writer::WriteStage::sync:
        case writer::WriteStage::flush:
            stage = static_cast<writer::WriteStage>(f.part) == writer::WriteStage::sync ? "sync" : "flush";
            line = "cannot " + stage + " " + card + ": " + reason(f.err) + "; " + range +
                   " were written but may not all have reached the card; " + undo_text(request, false);
            break;
        case writer::WriteStage::read_back:
            stage = "read-back";
            line = (f.subject == request.card ? "cannot read back " + card + " at sector " + std::to_string(at)
                                              : "cannot read " + printable(f.subject) + " again") +
                   ": " + reason(f.err) + "; " + range + " were written and synced, not verified; " +
                   undo_text(request, false);
            break;
        case writer::WriteStage::file:
        default:
            stage = "file";
            line = "cannot read " + printable(f.subject) + ": " + reason(f.err) + "; " +
                   (at > w.first ? sectors_text(w.first, at - 1) + " were written, " + sectors_text(at, w.last) +
                                       " not; " + undo_text(request, false)
                                 : std::string("nothing was written"));
            break;
        }
        o.err.push_back(line);
        o.status = kExitFailed;
        o.json["written"] = stage == "read-back";
        if (stage == "read-back") o.json["verified"] = false;
        o.json["failed"] = {{"stage", stage}};
        if (stage == "write" || stage == "sync" || stage == "flush" || stage == "read-back") {
            o.json["failed"]["sector"] = at;
        }
    } else if (written->resized) {
        o.err.push_back(printable(request.card) + ": its size changed during the write (" +
                        std::to_string(plan.cardBytes) + " bytes, now " + std::to_string(*written->resized) +
                        "): another program changed it; " + std::to_string(written->writtenBytes) + " of " +
                        std::to_string(w.fileBytes) + " bytes of " + range + " were written and nothing after; " +
                        (written->writtenBytes == 0 ? std::string("the range is as it was") : undo_text(request, false)));
        o.status = kExitFailed;
        o.json["written"] = false;
        o.json["card_bytes_now"] = *written->resized;
    } else if (written->mismatch) {
        o.err.push_back(printable(request.card) + ": read back differs from " + printable(w.file) + " at sector " +
                        std::to_string(*written->mismatch));
        o.status = kExitFailed;
        o.json["written"] = true;
        o.json["verified"] = false;
        o.json["mismatch_sector"] = *written->mismatch;
    } else {
        o.json["written"] = true;
        o.json["verified"] = true;
    }
    return o;
}

}  // namespace

Outcome write_outcome(const Result<writer::Written>& written, const WriteRequest& request, const Plan& plan)
{
    if (plan.writes.empty()) {
        Outcome none;
        none.status = kExitFailed;
        return none;
    }
    // The write the run stopped at: the one that failed, else the last.
    std::size_t stopped = plan.writes.size() - 1;
    for (std::size_t i = 0; i < plan.writes.size(); ++i) {
        if (plan.writes[i].state == writer::WriteState::failed) stopped = i;
    }
    const bool backupFailed =
        !written && static_cast<writer::WriteStage>(written.failure().part) == writer::WriteStage::backup;
    const bool ok = written && !written->resized && !written->mismatch;
    Outcome o;
    if (ok && !request.backup.empty()) {
        o.out.push_back("kept: " + printable(request.backup) + ", what " + ranges_text(plan, plan.writes.size()) + " held");
    }
    for (std::size_t i = 0; i < plan.writes.size(); ++i) {
        const writer::PlannedWrite& w = plan.writes[i];
        const bool done = ok ? i <= stopped : !backupFailed && i < stopped;
        if (done) {
            o.out.push_back("written: " + sectors_text(w.first, w.last) + " of " + printable(request.card) +
                            ", read back and the same");
            o.writes.push_back(Json{{"state", "done"}, {"written", true}, {"verified", true}});
        } else if (i == stopped && !backupFailed) {
            Outcome range = range_outcome(written, request, plan, w);
            o.status = range.status;
            o.err = std::move(range.err);
            o.json = range.json;
            o.writes.push_back(Json{{"state", "failed"}});
            o.writes.back().update(range.json);
        } else {
            if (!backupFailed) {
                o.err.push_back("not started: " + sectors_text(w.first, w.last) + " of " + printable(request.card) +
                                " (" + printable(w.file) + "), which the run did not reach");
            }
            o.writes.push_back(Json{{"state", "not-started"}, {"written", false}});
        }
    }
    if (backupFailed) {
        Outcome range = range_outcome(written, request, plan, plan.writes.front());
        o.status = range.status;
        o.err = std::move(range.err);
        o.json = range.json;
    } else if (ok) {
        o.json = Json{{"written", true}, {"verified", true}};
    } else if (stopped + 1 < plan.writes.size()) {
        // Writes were left out: the run as a whole was not written, whatever
        // the one it stopped at came to (its entry says).
        o.json["written"] = false;
        o.json.erase("verified");
        o.json.erase("mismatch_sector");
    }
    if (written && written->signal != 0) {
        // Held while the ranges were written and read back: the run stops
        // now, with them whole or as the line above says.
        const int sig = written->signal;
        if (!written->resized) {
            o.err.push_back(std::string("stopped by ") + signal_name(sig) + " once " + ranges_text(plan, stopped + 1) + " of " +
                            printable(request.card) + " were written and read back; " + undo_text(request, true));
        } else {
            o.err.push_back(std::string("stopped by ") + signal_name(sig));
        }
        o.status = 128 + sig;
        o.json["signal"] = signal_name(sig);
    }
    if (!request.backup.empty()) o.json["backup"] = printable(request.backup);
    return o;
}

int write_main(int argc, char** argv)
{
    try {
        const int status = run(argc, argv);
        std::cout.flush();
        if (!std::cout || std::fflush(stdout) != 0) {
            complain(std::string("write error on standard output: ") + std::strerror(errno));
            return status == kExitOk ? kExitUsage : status;
        }
        return status;
    } catch (const std::bad_alloc&) {
        std::fputs("vorlink-write: out of memory\n", stderr);
        return kExitUsage;
    } catch (...) {
        std::fputs("vorlink-write: unexpected failure\n", stderr);
        return kExitUsage;
    }
}

}  // namespace write_cli
