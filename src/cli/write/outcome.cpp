// SPDX-License-Identifier: MIT
// What a write came to, once the plan has been printed: the exit status,
// the "written:" lines, the diagnostics of the step that failed and of each
// range the run did not reach, and the fields --json gives them.

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/card_words.h"
#include "cli/gnu.h"
#include "cli/write/write.h"
#include "util/text.h"

namespace write_cli {

namespace {

using Json = nlohmann::ordered_json;
using card_words::sectors_text;
using gnu_cli::io_reason;
using writer::Plan;
using writer::WriteRequest;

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
                   ": " + io_reason(f.err) + "; nothing was written";
            break;
        case writer::WriteStage::write:
            stage = "write";
            line = "cannot write " + card + " at sector " + std::to_string(at) + ": " + io_reason(f.err) + "; " +
                   (at > w.first ? sectors_text(w.first, at - 1) + " were written, " : std::string()) +
                   sectors_text(at, w.last) + " not, or only in part; " + undo_text(request, false);
            break;
        case writer::WriteStage::sync:
        case writer::WriteStage::flush:
            stage = static_cast<writer::WriteStage>(f.part) == writer::WriteStage::sync ? "sync" : "flush";
            line = "cannot " + stage + " " + card + ": " + io_reason(f.err) + "; " + range +
                   " were written but may not all have reached the card; " + undo_text(request, false);
            break;
        case writer::WriteStage::read_back:
            stage = "read-back";
            line = (f.subject == request.card ? "cannot read back " + card + " at sector " + std::to_string(at)
                                              : "cannot read " + printable(f.subject) + " again") +
                   ": " + io_reason(f.err) + "; " + range + " were written and synced, not verified; " +
                   undo_text(request, false);
            break;
        case writer::WriteStage::file:
        default:
            stage = "file";
            line = "cannot read " + printable(f.subject) + ": " + io_reason(f.err) + "; " +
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

}  // namespace write_cli
