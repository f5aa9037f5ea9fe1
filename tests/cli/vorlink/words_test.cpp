// SPDX-License-Identifier: MIT
// vorlink's words for what the library layers answer: a failure after its
// causes, the command that words a failure its own way, every kind worded,
// and the status each step of a command ends with.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "cli/vorlink/words.h"
#include "loader/format.h"

using namespace vorlink_cli;

namespace {

// Checks, on failures and events built by hand, the text and exit status vorlink makes of them.
// line_of turns one into a line without a newline, and takes a command where the words depend on
// it. say_failure prints a failure to standard output after its causes; reported prints the same
// and returns the status, which status_of gives without printing. The loops over Fail cast the
// numbers from 0 to kLastKind, so a kind placed after kLastKind would not be checked.
TEST(Words, AFailureIsSaidAfterItsCauses)
{
    // The open failure is attached as the cause with after, so it is printed first although it is
    // the inner value; ENOENT appears as err=2.
    const Failure failure =
        Failure{Fail::kHeadFailed, "usbhead.bin"}.after(Failure{Fail::kOpen, "missing.bin", ENOENT});
    testing::internal::CaptureStdout();
    say_failure(failure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error:open missing.bin failed,err=2\nfailed to create usbhead.bin for new idb\n");

    testing::internal::CaptureStdout();
    // The status is that of the outer kHeadFailed, not of the open failure that caused it.
    EXPECT_EQ(reported(Command::pack, failure), loader::kPackHeadFailed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error:open missing.bin failed,err=2\nfailed to create usbhead.bin for new idb\n");
}

TEST(Words, EveryKindIsWordedWithItsValues)
{
    for (std::size_t k = 0; k <= static_cast<std::size_t>(Fail::kLastKind); ++k) {
        const std::string line = line_of(Failure{static_cast<Fail>(k), "SUBJECT", 42, 77});
        SCOPED_TRACE(line);
        EXPECT_FALSE(line.empty());
        // A percent sign left in the line would be a placeholder that got no value.
        EXPECT_EQ(line.find('%'), std::string::npos);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    EXPECT_EQ(line_of(Failure{Fail::kTooManyEntries, "472", 0, 256}),
              "Error:too many 472 entries(256),at most 255 are allowed");
    EXPECT_EQ(line_of(Failure{Fail::kIdbBuild, {}, 0, -3}), "Failed to create idblock,ret=-3");
}

// A name that could end a line, drive a terminal or pass for an escape is
// printed escaped in every line a failure or an event makes, for every
// command: no line can skip the one escaping.
TEST(Words, EveryLineEscapesTheNameItHolds)
{
    const std::string hostile = "a\nb\x1b[31m\\c";
    // Each such byte becomes \x and two hex digits, so \x0ab is the newline followed by the letter
    // b. The backslash is escaped too, or a name holding the text \x0a would look the same as one
    // holding a newline.
    const std::string shown = "a\\x0ab\\x1b[31m\\x5cc";
    std::vector<std::string> lines;
    for (std::size_t k = 0; k <= static_cast<std::size_t>(Fail::kLastKind); ++k) {
        Failure failure{static_cast<Fail>(k), hostile, 2, 7};
        // Put in names as well as in the subject, so that wording which takes its name from either
        // place is tried.
        failure.names = {"plain", hostile};
        for (const Command command : {Command::pack, Command::configIdb, Command::unpack, Command::idbFromLoader,
                                      Command::idbNew, Command::idbLegacy}) {
            lines.push_back(line_of(command, failure));
        }
    }
    for (const Step step : {Step::kIdbFromFiles, Step::kNewIdbFromLoader, Step::kLegacyIdbFromLoader, Step::kIdbSaved}) {
        lines.push_back(line_of(Event{step, hostile}));
    }
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        // Searching again from at + 1 visits each backslash in turn; one at the very end of the
        // line fails too, as no x follows it.
        for (std::size_t at = line.find('\\'); at != std::string::npos; at = line.find('\\', at + 1)) {
            EXPECT_EQ(line.compare(at, 2, "\\x"), 0) << "a backslash that is no escape";
        }
        // A line that shows the start of the name must show all of it; a line without the name is
        // passed over.
        if (line.find("a\\x0a") != std::string::npos) {
            EXPECT_NE(line.find(shown), std::string::npos);
        }
    }
    EXPECT_EQ(line_of(Event{Step::kIdbSaved, hostile}), "idblock binary saving at " + shown);
    EXPECT_EQ(line_of(Command::unpack, Failure{Fail::kTooLarge, hostile}), "Error:loader " + shown + " is too large");
}

TEST(Words, UnpackWordsATooLargeImageItsOwnWay)
{
    const Failure tooLarge{Fail::kTooLarge, "huge.bin"};
    EXPECT_EQ(line_of(tooLarge), "Error:file huge.bin is too large");
    EXPECT_EQ(line_of(Command::unpack, tooLarge), "Error:loader huge.bin is too large");
    EXPECT_EQ(line_of(Command::idbFromLoader, tooLarge), "Error:file huge.bin is too large");
}

TEST(Words, StatusOfEachStep)
{
    // The status depends on the command and, for pack, on the failed part too: kOutputIsInput ends
    // pack with a status of its own but configIdb with kIdbFailed, and kOpen ends pack with
    // kPackLoaderFailed when part is ENTRYLOADER.
    const struct {
        Command command;
        Failure failure;
        int status;
    } cases[] = {
        {Command::pack, Failure{Fail::kOutputIsInput, "x"}, status::pack::kOutputIsInput},
        {Command::pack, Failure{Fail::kChipUnknown, "-QX"}, loader::kPackBadChip},
        {Command::pack, Failure{Fail::kLoaderWrite}, loader::kPackWriteFailed},
        {Command::pack, Failure{Fail::kImageTooLarge}, loader::kPackUnrepresentable},
        {Command::pack, [] { Failure f{Fail::kEntryChanged, "b"}; f.part = ENTRY472; return f; }(), loader::kPack472Failed},
        {Command::pack, [] { Failure f{Fail::kOpen, "c"}; f.part = ENTRYLOADER; return f; }(), loader::kPackLoaderFailed},
        {Command::configIdb, Failure{Fail::kOutputIsInput, "x"}, status::config::kIdbFailed},
        {Command::unpack, Failure{Fail::kImageOpen, "x"}, status::unpack::kReadFailed},
        {Command::idbFromLoader, Failure{Fail::kIdbWrite, "x"}, status::idb::kFromLoader},
        {Command::idbNew, Failure{Fail::kOpen, "x"}, status::idb::kNew},
        {Command::idbLegacy, Failure{Fail::kPayloadsTooLarge}, status::idb::kLegacy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(line_of(c.failure));
        EXPECT_EQ(status_of(c.command, c.failure), c.status);
    }
}

TEST(Words, Events)
{
    EXPECT_EQ(line_of(Event{Step::kIdbFromFiles}), "Creating new idblock from files...");
    EXPECT_EQ(line_of(Event{Step::kNewIdbFromLoader}), "creating new idblock from loader...");
    EXPECT_EQ(line_of(Event{Step::kLegacyIdbFromLoader}), "creating idblock from loader...");
    EXPECT_EQ(line_of(Event{Step::kIdbSaved, "out.img"}), "idblock binary saving at out.img");
}

}  // namespace
