// SPDX-License-Identifier: MIT
#include "cli/vorlink/words.h"

#include "cli/vorlink/console.h"
#include "cli/vorlink/statuses.h"

namespace {

std::string err_of(const Failure& f)
{
    return std::to_string(f.err);
}

std::string value_of(const Failure& f)
{
    return std::to_string(f.value);
}

}  // namespace

std::string line_of(const Failure& f)
{
    const std::string& s = f.subject;
    switch (f.kind) {
    case Fail::kOutputIsInput:
        return "Error:output " + s + " is also an input";
    case Fail::kNotRegular:
        return "Error:" + s + " is not a regular file";
    case Fail::kOpen:
        return "Error:open " + s + " failed,err=" + err_of(f);
    case Fail::kRead:
        return "Error:read " + s + " failed,err=" + err_of(f);
    case Fail::kTooLarge:
        return "Error:file " + s + " is too large";
    case Fail::kOutputCreate:
        return "Error:create " + s + " failed,err=" + err_of(f);
    case Fail::kOutputWrite:
        return "Error:write " + s + " failed,err=" + err_of(f);
    case Fail::kChipNotFamily:
        return "Error:Chip is invalid,must be started with -QX or -QY!";
    case Fail::kChipUnknown:
        return "Error:Chip = " + s + "is invalid!";
    case Fail::kLoaderCreate:
        return "create loader failed,err=" + err_of(f);
    case Fail::kLoaderWrite:
        return "Error:write loader failed,err=" + err_of(f);
    case Fail::kTooManyEntries:
        return "Error:too many " + s + " entries(" + value_of(f) + "),at most 255 are allowed";
    case Fail::kEntryTooLarge:
        return "Error:entry " + s + " is too large for a loader image";
    case Fail::kImageTooLarge:
        return "Error:loader image would be " + value_of(f) + " bytes,it must stay below 4 GiB";
    case Fail::kEntryChanged:
        return "Error:entry " + s + " changed while packing,its data does not match its record";
    case Fail::kEntryResized:
        return "Error:entry " + s + " was finished at another size than its record";
    case Fail::kIdbCreate:
        return "Error:create " + s + "failed,err=" + err_of(f);
    case Fail::kIdbWrite:
        return "Error:write " + s + " failed,err=" + err_of(f);
    case Fail::kIdbNotTwoFiles:
        return "Error:idblock must be 2 input files";
    case Fail::kPayloadTooLarge:
        return "Error:file " + s + " is too large for an idblock";
    case Fail::kPayloadsTooLarge:
        return "Error:idblock payloads take more than " + value_of(f) + " sectors";
    case Fail::kTooManyImages:
        return "Error:New idblock takes at most " + value_of(f) + " images";
    case Fail::kImagesPastSector:
        return "Error:images end past sector " + value_of(f);
    case Fail::kHeadTooManyImages:
        return "failed to create " + s + " for new idb,images is too more";
    case Fail::kHeadFailed:
        return "failed to create " + s + " for new idb";
    case Fail::kImageOpen:
        return "Error:Failed to open " + s + ",err=" + err_of(f);
    case Fail::kImageRead:
        return "Error:Failed to read " + s + ",err=" + err_of(f);
    case Fail::kImageBad:
        return "Error:Failed to init boot object,err=" + value_of(f) + "!";
    case Fail::kIdbOutputCreate:
        return "Error:Failed to create " + s + ",err=" + err_of(f);
    case Fail::kLoaderEntryTooLarge:
        return "Error:loader entry " + s + " is too large for an idblock";
    case Fail::kLoaderEntryEmpty:
        return "Error:loader entry " + s + " is empty";
    case Fail::kIdbBuild:
        return "Failed to create idblock,ret=" + value_of(f);
    }
    return "Error:unexpected failure";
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
        return "idblock binary saving at " + event.subject;
    }
    return {};
}

std::string line_of(Command command, const Failure& failure)
{
    // unpack has always worded an image too large for the format its own way.
    if (command == Command::unpackOpen && failure.kind == Fail::kTooLarge) {
        return "Error:loader " + failure.subject + " is too large";
    }
    return line_of(failure);
}

void say_failure(const Failure& failure)
{
    if (failure.cause) say_failure(*failure.cause);
    say(line_of(failure));
}

Progress say_progress()
{
    return [](const Event& event) { say(line_of(event)); };
}

int reported(Command command, const Status& status)
{
    if (status) return 0;
    const Failure& failure = status.failure();
    if (failure.cause) say_failure(*failure.cause);
    say(line_of(command, failure));
    return status_of(command, failure);
}
