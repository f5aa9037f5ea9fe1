// SPDX-License-Identifier: MIT
#include "cli/vorlink/words.h"

#include "cli/vorlink/console.h"
#include "cli/vorlink/statuses.h"
#include "loader/image_layout.h"
#include "util/text.h"

#include <cstddef>

namespace vorlink_cli {

namespace {

// The line of each kind of failure: %s stands for its subject, %e for its
// errno, %v for its number, %p for its part, %b for its bound, %n for its
// names ("a, b", or "none").
struct Wording {
    // Not used for looking up a line, since line_of indexes by position. It lets in_kind_order
    // check that each row stands where its kind's number says.
    Fail kind;
    const char* line;
};

constexpr Wording kWordings[] = {
    {Fail::kOutputIsInput, "Error:output %s is also an input"},
    {Fail::kNotRegular, "Error:%s is not a regular file"},
    {Fail::kOpen, "Error:open %s failed,err=%e"},
    {Fail::kRead, "Error:read %s failed,err=%e"},
    {Fail::kTooLarge, "Error:file %s is too large"},
    {Fail::kOutputCreate, "Error:create %s failed,err=%e"},
    {Fail::kOutputWrite, "Error:write %s failed,err=%e"},
    {Fail::kChipNotFamily, "Error:Chip is invalid,must be started with -QX or -QY!"},
    {Fail::kChipUnknown, "Error:Chip = %sis invalid!"},
    {Fail::kLoaderCreate, "create loader failed,err=%e"},
    {Fail::kLoaderWrite, "Error:write loader failed,err=%e"},
    {Fail::kTooManyEntries, "Error:too many %s entries(%v),at most 255 are allowed"},
    {Fail::kEntryTooLarge, "Error:entry %s is too large for a loader image"},
    {Fail::kImageTooLarge, "Error:loader image would be %v bytes,it must stay below 4 GiB"},
    {Fail::kEntryChanged, "Error:entry %s changed while packing,its data does not match its record"},
    {Fail::kEntryResized, "Error:entry %s was finished at another size than its record"},
    {Fail::kIdbCreate, "Error:create %sfailed,err=%e"},
    {Fail::kIdbWrite, "Error:write %s failed,err=%e"},
    {Fail::kIdbNotTwoFiles, "Error:idblock must be 2 input files"},
    {Fail::kPayloadTooLarge, "Error:file %s is too large for an idblock"},
    {Fail::kPayloadsTooLarge, "Error:idblock payloads take more than %v sectors"},
    {Fail::kTooManyImages, "Error:New idblock takes at most %v images"},
    {Fail::kImagesPastSector, "Error:images end past sector %v"},
    {Fail::kHeadTooManyImages, "failed to create %s for new idb,images is too more"},
    {Fail::kHeadFailed, "failed to create %s for new idb"},
    {Fail::kImageOpen, "Error:Failed to open %s,err=%e"},
    {Fail::kImageRead, "Error:Failed to read %s,err=%e"},
    {Fail::kImageBad, "Error:Failed to init boot object,err=%v!"},
    {Fail::kIdbOutputCreate, "Error:Failed to create %s,err=%e"},
    {Fail::kLoaderEntryTooLarge, "Error:loader entry %s is too large for an idblock"},
    {Fail::kLoaderEntryEmpty, "Error:loader entry %s is empty"},
    {Fail::kIdbBuild, "Failed to create idblock,ret=%v"},
    {Fail::kLoaderEntryMissing, "no loader entry named %s (found: %n)"},
    {Fail::kEntriesTooLarge, "Error:entries of %s would write %v bytes,more than %p times its %b bytes"},
    {Fail::kEntryNameInvalid, "Error:Invalid entry name=%s,skipped"},
    {Fail::kEntrySave, "Error:Failed to save %s,err=%e"},
    {Fail::kOutputIsDisk, "Error:output %s is a block device,write boot blocks to a card with vorlink-write"},
    {Fail::kOutputInDev, "Error:output %s is no device,and no file is made under /dev"},
};

// Every kind has its line, in the order of the kinds.
constexpr bool in_kind_order()
{
    std::size_t i = 0;
    for (const Wording& w : kWordings) {
        // Compares the row's kind with its position and then advances, so a missing, doubled or
        // swapped row fails: kinds 0, 1, 3 stop at position 2.
        if (static_cast<std::size_t>(w.kind) != i++) return false;
    }
    // The loop alone would accept a table that ends early, so the count must also reach the last
    // kind: if that is number 5, i has to be 6.
    return i == static_cast<std::size_t>(Fail::kLastKind) + 1;
}
// line_of indexes the table without a range check and relies on this.
static_assert(in_kind_order(), "kWordings lists every Fail kind, in order");

}  // namespace

std::string names_text(const std::vector<std::string>& names)
{
    if (names.empty()) return "none";
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += printable(name);
    }
    return text;
}

namespace {

std::string fill(const char* pattern, const Failure& f)
{
    std::string line;
    for (const char* c = pattern; *c != '\0'; ++c) {
        if (*c != '%' || c[1] == '\0') {
            line += *c;
            continue;
        }
        switch (*++c) {
        case 's':
            line += printable(f.subject);
            break;
        case 'e':
            line += std::to_string(f.err);
            break;
        case 'v':
            line += std::to_string(f.value);
            break;
        case 'p':
            line += std::to_string(f.part);
            break;
        case 'b':
            line += std::to_string(f.bound);
            break;
        case 'n':
            line += names_text(f.names);
            break;
        default:
            line += '%';
            line += *c;
            break;
        }
    }
    return line;
}

}  // namespace

std::string line_of(const Failure& f)
{
    return fill(kWordings[static_cast<std::size_t>(f.kind)].line, f);
}

std::string line_of(const Event& event)
{
    switch (event.step) {
    case Step::kIdbFromFiles:
        return "Creating new idblock from files...";
    case Step::kNewIdbFromLoader:
        return "creating new idblock from loader...";
    case Step::kLegacyIdbFromLoader:
        return "creating idblock from loader...";
    case Step::kIdbSaved:
        return "idblock binary saving at " + printable(event.subject);
    case Step::kEntryExtracting:
        return std::string("extracting entry=") + loader::kind_label(static_cast<ENUM_QXBOOTENTRY>(event.part)) +
               ",file=" + printable(event.subject) + ".bin";
    case Step::kEntryNotWritten:
        return event.failure ? line_of(*event.failure) : std::string();
    }
    return {};
}

std::string line_of(Command command, const Failure& failure)
{
    // unpack has always worded an image too large for the format its own way.
    if (command == Command::unpack && failure.kind == Fail::kTooLarge) {
        return "Error:loader " + printable(failure.subject) + " is too large";
    }
    return line_of(failure);
}

void say_failure(const Failure& failure)
{
    // Recurses before printing, so for A caused by B caused by C the lines come out as C, B, A.
    if (failure.cause) say_failure(*failure.cause);
    say_error(line_of(failure));
}

Progress say_progress()
{
    return [](const Event& event) {
        if (event.failure) {
            say_failure(*event.failure);
        } else {
            say(line_of(event));
        }
    };
}

int reported(Command command, const Status& status)
{
    // The failure is read only after this test, since a status that is done has none.
    if (status) return 0;
    const Failure& failure = status.failure();
    // The causes take the general wording, while the failure itself is worded for the command.
    // Calling say_failure on the whole failure would lose that special line.
    if (failure.cause) say_failure(*failure.cause);
    say_error(line_of(command, failure));
    return status_of(command, failure);
}

}  // namespace vorlink_cli
