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
std::string replaced_text(const Plan& plan)
{
    switch (*plan.replaced) {
    case writer::Replaced::zeros:
        return "zeros";
    case writer::Replaced::same:
        return "the same bytes (the card holds them already)";
    case writer::Replaced::boot_block: {
        const std::size_t n = plan.replacedProblems;
        return std::string(inspect::type_label(plan.replacedType)) + " at sector " + std::to_string(plan.first) + " (" +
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

// The plan, as --dry-run shows it and a write prints before it starts.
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
    std::cout << "file: " << printable(request.file) << ", "
              << (request.restore ? "backup" : inspect::type_label(plan.fileType)) << ", " << plan.fileBytes
              << " bytes\n";
    std::cout << "range: " << sectors_text(plan.first, plan.last) << "\n";
    if (plan.overlaps.empty()) std::cout << "overlaps: nothing\n";
    for (const writer::Overlap& o : plan.overlaps) std::cout << "overlaps: " << region_text(o) << "\n";
    if (plan.rangeContents) {
        std::cout << "holds: " << card_words::contents_text(*plan.rangeContents) << " from sector " << plan.probedFirst
                  << ", outside every partition\n";
    }
    // Past the card's end nothing was read, and nothing is claimed.
    if (plan.replaced) std::cout << "replaces: " << replaced_text(plan) << "\n";
}

// The plan as --json gives it; doc/vorlink-write.schema.json describes every
// document a run prints. Fields are only ever added.
Json plan_json(const WriteRequest& request, const Plan& plan, const std::vector<std::string>& refusals)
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
    j["file"] = printable(request.file);
    j["file_type"] = request.restore ? "backup" : inspect::type_key(plan.fileType);
    j["file_bytes"] = plan.fileBytes;
    j["first"] = plan.first;
    j["last"] = plan.last;
    Json overlaps = Json::array();
    for (const writer::Overlap& o : plan.overlaps) {
        const bool find = o.find != inspect::FileType::unknown;
        Json item{{"region", find ? "boot-block" : o.partition ? "partition" : card_words::part_key(o.part)},
                  {"number", o.number},
                  {"first", o.first},
                  {"last", o.last}};
        if (find) item["type"] = inspect::type_key(o.find);
        overlaps.push_back(std::move(item));
    }
    j["overlaps"] = overlaps;
    j["range_contents"] = plan.rangeContents ? Json{{"first", plan.probedFirst},
                                                    {"last", plan.probedLast},
                                                    {"contents", contents_json(plan.rangeContents)}}
                                             : Json(nullptr);
    j["replaces"] = plan.replaced ? Json(replaced_key(*plan.replaced)) : Json(nullptr);
    if (plan.replaced == writer::Replaced::boot_block) {
        j["replaces_boot_block"] = Json{{"type", inspect::type_key(plan.replacedType)},
                                        {"sector", plan.first},
                                        {"problems", plan.replacedProblems}};
    }
    j["refusals"] = refusals;
    return j;
}

// Progress on standard error, once the write has taken a second, and only
// to a terminal.
class ProgressLine {
public:
    ProgressLine() : m_shown(::isatty(STDERR_FILENO) == 1), m_start(std::chrono::steady_clock::now()) {}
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

int run(int argc, char** argv)
{
    enum : int { kSector = 256, kDryRun, kForce, kBackup, kRestore, kJson, kHelp, kVersion, kSectorSize };
    static const option kOptions[] = {
        {"sector", required_argument, nullptr, kSector}, {"dry-run", no_argument, nullptr, kDryRun},
        {"force-overlap", no_argument, nullptr, kForce},  {"backup", required_argument, nullptr, kBackup},
        {"restore", required_argument, nullptr, kRestore}, {"json", no_argument, nullptr, kJson},
        {"help", no_argument, nullptr, kHelp},             {"version", no_argument, nullptr, kVersion},
        {"sector-size", required_argument, nullptr, kSectorSize},
        {nullptr, 0, nullptr, 0},
    };
    WriteRequest request;
    std::optional<std::uint64_t> sector;
    bool json = false;
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "+n", kOptions, nullptr)) != -1;) {
        switch (c) {
        case kSector:
            sector = parse_sector(optarg);
            if (!sector) return usage_error(std::string("--sector must be a sector number, not '") + optarg + "'");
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
    const std::vector<std::string> operands(argv + optind, argv + argc);
    if (request.restore) {
        if (operands.size() != 1) return usage_error("--restore OLD takes one card: --restore OLD CARD");
        if (sector) return usage_error("--restore puts the bytes back where they came from: no --sector");
        if (!request.backup.empty()) return usage_error("--restore and --backup do not go together");
        request.card = operands[0];
    } else {
        if (operands.size() != 2) return usage_error("give the file to write and the card: FILE CARD");
        if (!sector) return usage_error("--sector N is required: the sector the board's boot ROM reads");
        request.file = operands[0];
        request.card = operands[1];
        request.sector = *sector;
    }

    Result<Plan> planned = writer::plan_write(request);
    if (!planned) {
        const Failure& f = planned.failure();
        complain(printable(f.subject.empty() ? request.file : f.subject) + ": " + reason(f.err));
        return kExitUsage;
    }
    Plan& plan = *planned;
    std::vector<std::string> refusals;
    for (const writer::Refusal& r : plan.refusals) refusals.push_back(refusal_text(r, plan, request.card));
    const bool opened = plan.placed;
    if (!json && opened) print_plan(request, plan);
    for (const std::string& line : refusals) complain(line);
    if (!refusals.empty()) {
        if (json) {
            Json j = opened ? plan_json(request, plan, refusals) : Json{{"card", printable(request.card)}, {"refusals", refusals}};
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
        } else {
            std::cout << "dry run: nothing written\n";
        }
        return kExitOk;
    }
    std::cout << std::flush;

    Result<writer::Written> written = [&] {
        ProgressLine progress;
        writer::WriteHooks hooks;
        hooks.progress = [&progress](std::uint64_t done, std::uint64_t total) { progress(done, total); };
        return writer::carry_out(plan, request, hooks);
    }();
    const Outcome outcome = write_outcome(written, request, plan);
    for (const std::string& line : outcome.err) complain(line);
    if (json) {
        Json j = plan_json(request, plan, refusals);
        j.update(outcome.json);
        std::cout << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    } else {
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

}  // namespace

Outcome write_outcome(const Result<writer::Written>& written, const WriteRequest& request, const Plan& plan)
{
    Outcome o;
    const std::string range = sectors_text(plan.first, plan.last);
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
                   (at > plan.first ? sectors_text(plan.first, at - 1) + " were written, " : std::string()) +
                   sectors_text(at, plan.last) + " not, or only in part; " + undo_text(request, false);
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
                   (at > plan.first ? sectors_text(plan.first, at - 1) + " were written, " + sectors_text(at, plan.last) +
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
                        std::to_string(plan.fileBytes) + " bytes of " + range +
                        " were written and nothing after; " +
                        (written->writtenBytes == 0 ? std::string("the range is as it was") : undo_text(request, false)));
        o.status = kExitFailed;
        o.json["written"] = false;
        o.json["card_bytes_now"] = *written->resized;
    } else if (written->mismatch) {
        o.err.push_back(printable(request.card) + ": read back differs from " + printable(request.file) +
                        " at sector " + std::to_string(*written->mismatch));
        o.status = kExitFailed;
        o.json["written"] = true;
        o.json["verified"] = false;
        o.json["mismatch_sector"] = *written->mismatch;
    } else {
        if (!request.backup.empty()) {
            o.out.push_back("kept: " + printable(request.backup) + ", what " + range + " held");
        }
        o.out.push_back("written: " + range + " of " + printable(request.card) + ", read back and the same");
        o.json["written"] = true;
        o.json["verified"] = true;
    }
    if (written && written->signal != 0) {
        // Held while the range was written and read back: the run stops now,
        // with the range whole or as the line above says.
        const int sig = written->signal;
        if (!written->resized) {
            o.err.push_back(std::string("stopped by ") + signal_name(sig) + " once " + range + " of " +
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
