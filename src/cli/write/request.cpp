// SPDX-License-Identifier: MIT
// vorlink-write's command line: its options, and the writes and the card
// its operands give.

#include <getopt.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/gnu.h"
#include "cli/results.h"
#include "cli/write/write.h"

namespace write_cli {

namespace {

using cli_results::results;
using gnu_cli::usage_error;
using writer::WriteRequest;

// What the command line gives in order: a --sector N, a --raw, an operand.
struct Word {
    // The kind decides what else in the word counts: a sector carries number, an operand carries
    // text, and a raw carries neither.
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
    // Everything is counted before anything is judged, since the number of --sector words picks
    // the form that the operands are read in.
    std::size_t sectors = 0;
    std::vector<std::string> operands;
    bool raw = false;
    for (const Word& w : words) {
        sectors += w.kind == Word::sector;
        raw = raw || w.kind == Word::raw;
        if (w.kind == Word::operand) operands.push_back(w.text);
    }
    // Restoring is settled first, so that a stray --sector or --raw gets its own message instead
    // of one about FILE CARD. The backup's name is already in request.file, put there by
    // read_request, which leaves one operand for the card.
    if (request.restore) {
        if (operands.size() != 1) return "--restore OLD takes one card: --restore OLD CARD";
        if (sectors != 0) return "--restore puts the bytes back where they came from: no --sector";
        if (raw) return "--restore puts back a backup: no --raw";
        if (!request.backup.empty()) return "--restore and --backup do not go together";
        request.card = operands[0];
        return {};
    }
    // Zero comes in here as well, so the operand count is checked before the missing --sector: a
    // lone card.img is told to give FILE CARD, and a.img card.img is told that --sector is
    // required.
    if (sectors <= 1) {
        if (operands.size() != 2) return "give the file to write and the card: FILE CARD";
        if (sectors == 0) return "--sector N is required: the sector the board's boot ROM reads";
        // The --sector may stand before, between or after the operands, so it is looked for rather
        // than taken from a fixed place.
        for (const Word& w : words) {
            if (w.kind == Word::sector) request.sector = w.number;
        }
        request.file = operands[0];
        request.raw = raw;
        request.card = operands[1];
        return {};
    }
    const std::string form = "several writes are given as --sector N [--raw] FILE ... CARD";
    // The --sector still waiting for its FILE. With --sector 64 a.img --sector 16384 --raw b.img
    // card.img, a.img completes the first item and b.img the second, marked raw; card.img finds
    // nothing pending and becomes the card.
    std::optional<writer::WriteItem> pending;
    for (const Word& w : words) {
        // Tested ahead of each word, so an option after CARD is refused just as a further operand
        // is.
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
                // Moving the item out leaves the optional engaged; without the reset the next
                // operand would be taken for another FILE and never for CARD.
                pending.reset();
            } else {
                request.card = w.text;
            }
            break;
        }
    }
    // Catches a last --sector that the words ran out on; the check in the loop sees only one
    // followed by another --sector.
    if (pending) return "--sector " + std::to_string(pending->sector) + " has no FILE; " + form;
    if (request.card.empty()) return form + ": no CARD";
    return {};
}

}  // namespace

// Plain settings go straight into asked as they are met, while --sector, --raw and operands are
// queued as words, because their meaning depends on order and on how many there are. After a usage
// error asked may be partly filled, so it is of use only when nothing is returned.
std::optional<int> read_request(int argc, char** argv, Asked& asked)
{
    // Starting at 256 keeps the long options clear of every character code, so none can be
    // confused with 'n', with '?' or with the 1 that marks an operand.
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
    WriteRequest& request = asked.request;
    std::vector<Word> words;
    // Silences getopt's own messages; an unknown option is reported below through usage_error.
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
            const std::optional<std::uint64_t> sector = gnu_cli::take_sector({}, optarg);
            if (!sector) return kExitUsage;
            words.push_back({.kind = Word::sector, .number = *sector});
            break;
        }
        case kRaw:
            words.push_back({.kind = Word::raw, .number = 0});
            break;
        case kQuiet:
            asked.quiet = true;
            break;
        case kSectorSize: {
            const std::optional<std::uint32_t> size = gnu_cli::take_sector_size({}, optarg);
            if (!size) return kExitUsage;
            request.sectorSize = *size;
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
            // An empty backup name means no backup to the rest of the code, so it is refused here
            // and not silently taken as the option being absent.
            if (request.backup.empty()) return usage_error("--backup needs a file name");
            break;
        case kRestore:
            request.restore = true;
            // The same field holds the FILE of a single write; request.restore tells which of the
            // two it is.
            request.file = optarg;
            break;
        case kJson:
            asked.json = true;
            break;
        // Takes effect as soon as it is met: a mistake before it is still reported, and whatever
        // follows it is not looked at.
        case kHelp:
            results() << help_text();
            return kExitOk;
        case kVersion:
            results() << gnu_cli::program() << " " << VORLINK_VERSION << "\n";
            return kExitOk;
        default:
            return usage_error(optopt != 0 ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                                           : std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // Operands among the options were already queued in the loop, so what is left from optind on
    // is what followed "--", and it is all operands even where it begins with a dash.
    for (int i = optind; i < argc; ++i) words.push_back({.kind = Word::operand, .number = 0, .text = argv[i]});
    if (const std::string wrong = writes_of(words, request); !wrong.empty()) return usage_error(wrong);
    return std::nullopt;
}

}  // namespace write_cli
