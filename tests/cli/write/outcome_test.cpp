// SPDX-License-Identifier: MIT
// What vorlink-write makes of a write's result, from results made by hand:
// a failed write, sync or backup, a failed read-back and a mismatch each
// exit 1 with their own words and "written"/"verified" in the JSON; only a
// write read back the same exits 0.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "cli/write/write.h"

namespace {

using Json = nlohmann::ordered_json;

// Gives write_outcome results built by hand, together with a request and a plan, and compares the
// status, output lines, diagnostics and JSON it returns; no card or file is touched. The small
// builders make the results, and two tables pair them with what is expected: cases() for a plan of
// one write, several_cases() for a plan of three. A parameterized test replays each table,
// building its plan in the test body or in three_writes. The sectors and sizes quoted in a table
// therefore have to agree with the plan built elsewhere, and a change to one needs the other
// changed too.
struct OutcomeCase {
    const char* name;
    // Holding a Written does not mean success: a mismatch, a stop signal and a resize all arrive
    // in a Written, while a step that failed arrives as a Failure.
    Result<writer::Written> written;
    // Copied into the request. It decides whether a diagnostic ends with the restore command or
    // with the note that nothing was kept.
    std::string backup;             // --backup's file, or none
    int status;
    std::vector<std::string> out;   // standard output without --json
    std::vector<std::string> err;   // the diagnostics
    // Compared as dumped text, so the fields must be listed in the order write_outcome adds them.
    Json json;                      // the fields added to the plan's
};

// The sector is counted on the card, not from the start of the range: 70 is the seventh sector of
// 64..99. The other fields keep their defaults, so the mismatch alone has to turn the status into
// 1.
writer::Written mismatch_at(std::uint64_t sector)
{
    writer::Written w;
    w.mismatch = sector;
    return w;
}

// Serves two kinds of early end. With a signal and no new size, the range was finished before the
// run stopped; with signal 0 and a new size, the write was cut short after the given number of
// bytes.
writer::Written stopped_by(int sig, std::optional<std::uint64_t> resized = std::nullopt, std::uint64_t written = 0)
{
    writer::Written w;
    // The expected statuses are 128 plus the signal's number: 129 for SIGHUP, 130 for SIGINT and
    // 143 for SIGTERM.
    w.signal = sig;
    w.resized = resized;
    w.writtenBytes = written;
    return w;
}

// A failure of carry_out's step stage at sector.
Result<writer::Written> failed(Fail kind, const std::string& subject, int err, writer::WriteStage stage,
                               std::int64_t sector = 0)
{
    // The sector travels in the failure's general value field. Failures of the backup can leave it
    // at 0, as their expected words and JSON name no sector.
    Failure f{kind, subject, err, sector};
    // The stage goes in part as a plain int. The kind alone would not do: a failed write, sync,
    // flush and backup can all be kOutputWrite, yet each has its own words and its own statement
    // of what the card now holds.
    f.part = static_cast<int>(stage);
    return f;
}

using Stage = writer::WriteStage;

std::vector<OutcomeCase> cases()
{
    // For a write, the failing sector splits the range 64..99. At 80, sectors 64..79 were written
    // and 80..99 are in doubt; at 64 there is no written part to name; at 99 the doubtful part is
    // the single sector 99. A sync or flush failure carries sector 64 but puts the whole range in
    // doubt. The "kept:" line is expected only beside ranges read back the same, while the JSON
    // names the backup after a failure as well.
    return {
        {"Written", writer::Written{}, "", 0, {"written: sectors 64..99 of card.img, read back and the same"}, {},
         Json{{"written", true}, {"verified", true}}},
        {"WrittenWithBackup", writer::Written{}, "old.bak", 0,
         {"kept: old.bak, what sectors 64..99 held", "written: sectors 64..99 of card.img, read back and the same"}, {},
         Json{{"written", true}, {"verified", true}, {"backup", "old.bak"}}},
        // Each step that fails says what the range holds after it.
        {"WriteFailed", failed(Fail::kOutputWrite, "card.img", EFBIG, Stage::write, 80), "old.bak", 1, {},
         {"cannot write card.img at sector 80: File too large; sectors 64..79 were written, sectors 80..99 not, or "
          "only in part; 'vorlink-write --restore old.bak card.img' puts back what they held"},
         Json{{"written", false}, {"failed", {{"stage", "write"}, {"sector", 80}}}, {"backup", "old.bak"}}},
        {"FirstPieceFailed", failed(Fail::kOutputWrite, "card.img", EIO, Stage::write, 64), "", 1, {},
         {"cannot write card.img at sector 64: Input/output error; sectors 64..99 not, or only in part; what they "
          "held was not kept (no --backup)"},
         Json{{"written", false}, {"failed", {{"stage", "write"}, {"sector", 64}}}}},
        {"LastSectorFailed", failed(Fail::kOutputWrite, "card.img", EIO, Stage::write, 99), "", 1, {},
         {"cannot write card.img at sector 99: Input/output error; sectors 64..98 were written, sector 99 not, or "
          "only in part; what they held was not kept (no --backup)"},
         Json{{"written", false}, {"failed", {{"stage", "write"}, {"sector", 99}}}}},
        {"SyncFailed", failed(Fail::kOutputWrite, "card.img", EIO, Stage::sync, 64), "old.bak", 1, {},
         {"cannot sync card.img: Input/output error; sectors 64..99 were written but may not all have reached the "
          "card; 'vorlink-write --restore old.bak card.img' puts back what they held"},
         Json{{"written", false}, {"failed", {{"stage", "sync"}, {"sector", 64}}}, {"backup", "old.bak"}}},
        {"FlushFailed", failed(Fail::kOutputWrite, "card.img", EIO, Stage::flush, 64), "", 1, {},
         {"cannot flush card.img: Input/output error; sectors 64..99 were written but may not all have reached the "
          "card; what they held was not kept (no --backup)"},
         Json{{"written", false}, {"failed", {{"stage", "flush"}, {"sector", 64}}}}},
        {"BackupFailed", failed(Fail::kOutputWrite, "old.bak", ENOSPC, Stage::backup), "old.bak", 1, {},
         {"cannot keep the backup old.bak: No space left on device; nothing was written"},
         Json{{"written", false}, {"failed", {{"stage", "backup"}}}, {"backup", "old.bak"}}},
        {"BackupNotMade", failed(Fail::kOutputCreate, "old.bak", EACCES, Stage::backup), "old.bak", 1, {},
         {"cannot keep the backup old.bak: Permission denied; nothing was written"},
         Json{{"written", false}, {"failed", {{"stage", "backup"}}}, {"backup", "old.bak"}}},
        {"CardUnreadForTheBackup", failed(Fail::kRead, "card.img", EIO, Stage::backup, 64), "old.bak", 1, {},
         {"cannot read card.img for the backup: Input/output error; nothing was written"},
         Json{{"written", false}, {"failed", {{"stage", "backup"}}}, {"backup", "old.bak"}}},
        {"FileUnreadMidway", failed(Fail::kRead, "legacy.idb", EIO, Stage::file, 70), "", 1, {},
         {"cannot read legacy.idb: Input/output error; sectors 64..69 were written, sectors 70..99 not; what they "
          "held was not kept (no --backup)"},
         Json{{"written", false}, {"failed", {{"stage", "file"}}}}},
        {"FileUnreadFirst", failed(Fail::kRead, "legacy.idb", EIO, Stage::file, 64), "", 1, {},
         {"cannot read legacy.idb: Input/output error; nothing was written"},
         Json{{"written", false}, {"failed", {{"stage", "file"}}}}},
        {"ReadBackFailed", failed(Fail::kRead, "card.img", EIO, Stage::read_back, 96), "", 1, {},
         {"cannot read back card.img at sector 96: Input/output error; sectors 64..99 were written and synced, not "
          "verified; what they held was not kept (no --backup)"},
         Json{{"written", true}, {"verified", false}, {"failed", {{"stage", "read-back"}, {"sector", 96}}}}},
        {"Mismatch", mismatch_at(70), "", 1, {}, {"card.img: read back differs from legacy.idb at sector 70"},
         Json{{"written", true}, {"verified", false}, {"mismatch_sector", 70}}},
        {"MismatchAtTheFirstSector", mismatch_at(64), "old.bak", 1, {},
         {"card.img: read back differs from legacy.idb at sector 64"},
         Json{{"written", true}, {"verified", false}, {"mismatch_sector", 64}, {"backup", "old.bak"}}},

        // A stop signal held to the end of the range: the range is whole, the
        // run says so, how to undo it, and exits as the signal asks.
        {"StoppedBySigterm", stopped_by(SIGTERM), "old.bak", 143,
         {"kept: old.bak, what sectors 64..99 held", "written: sectors 64..99 of card.img, read back and the same"},
         {"stopped by SIGTERM once sectors 64..99 of card.img were written and read back; 'vorlink-write --restore "
          "old.bak card.img' puts back what they held"},
         Json{{"written", true}, {"verified", true}, {"signal", "SIGTERM"}, {"backup", "old.bak"}}},
        {"StoppedBySigintWithoutABackup", stopped_by(SIGINT), "", 130,
         {"written: sectors 64..99 of card.img, read back and the same"},
         {"stopped by SIGINT once sectors 64..99 of card.img were written and read back; what they held was not kept "
          "(no --backup)"},
         Json{{"written", true}, {"verified", true}, {"signal", "SIGINT"}}},
        {"StoppedBySighupAfterAMismatch", [] {
             writer::Written w = stopped_by(SIGHUP);
             // Both are set, which neither builder does alone. Both diagnostics are expected, the
             // mismatch first, and the status is the signal's 129 rather than the mismatch's 1.
             w.mismatch = 70;
             return Result<writer::Written>(w);
         }(), "", 129, {},
         {"card.img: read back differs from legacy.idb at sector 70",
          "stopped by SIGHUP once sectors 64..99 of card.img were written and read back; what they held was not kept "
          "(no --backup)"},
         Json{{"written", true}, {"verified", false}, {"mismatch_sector", 70}, {"signal", "SIGHUP"}}},

        // An image another program resized during the write: no success.
        {"ImageCut", stopped_by(0, 1u << 20, 8192), "old.bak", 1, {},
         {"card.img: its size changed during the write (4194304 bytes, now 1048576): another program changed it; "
          "8192 of 18432 bytes of sectors 64..99 were written and nothing after; 'vorlink-write --restore old.bak "
          "card.img' puts back what they held"},
         Json{{"written", false}, {"card_bytes_now", 1u << 20}, {"backup", "old.bak"}}},
    };
}

// Adds nothing to the base; it gives TEST_P and the instantiation below a common suite name and
// parameter type.
class WriteOutcome : public testing::TestWithParam<OutcomeCase> {};

// A restore a signal stopped once the range was whole has put it back; one
// an image's resize cut short has not.
TEST(WriteOutcomeRestore, SaysWhatTheRangeHolds)
{
    writer::WriteRequest request;
    request.file = "old.bak";
    request.card = "card.img";
    // Restoring is marked in the request and in the plan alike. The file written is then the
    // backup itself, so the words say how much of it is back instead of offering a restore
    // command.
    request.restore = true;
    writer::Plan plan;
    plan.restore = true;
    // 1048576 bytes, the size the messages below give as the one before the change; 1u << 19 is
    // the 524288 they give as the new one.
    plan.cardBytes = 1u << 20;
    plan.writes.emplace_back();
    plan.writes[0].file = "old.bak";
    plan.writes[0].first = 64;
    plan.writes[0].last = 71;
    // Eight sectors, 64 to 71, of 512 bytes each.
    plan.writes[0].fileBytes = 4096;
    write_cli::Outcome o = write_cli::write_outcome(stopped_by(SIGTERM), request, plan);
    EXPECT_EQ(o.status, 143);
    // The signal came after the range was whole, so the backup's contents are all back even though
    // the status is 143.
    EXPECT_EQ(o.err, std::vector<std::string>{"stopped by SIGTERM once sectors 64..71 of card.img were written and read "
                                              "back; they hold again what old.bak kept"});
    // Signal 0 stands for no signal, so the new size alone makes this status 1. With 2048 of 4096
    // bytes written, the range holds only part of the backup.
    o = write_cli::write_outcome(stopped_by(0, 1u << 19, 2048), request, plan);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, std::vector<std::string>{"card.img: its size changed during the write (1048576 bytes, now 524288): "
                                              "another program changed it; 2048 of 4096 bytes of sectors 64..71 were "
                                              "written and nothing after; they hold part of what old.bak kept"});
    // Cut before the first piece: nothing of the range changed.
    o = write_cli::write_outcome(stopped_by(0, 1u << 19, 0), request, plan);
    // Zero bytes written gets an ending of its own, since calling the range partly restored would
    // be untrue.
    EXPECT_EQ(o.err, std::vector<std::string>{"card.img: its size changed during the write (1048576 bytes, now 524288): "
                                              "another program changed it; 0 of 4096 bytes of sectors 64..71 were "
                                              "written and nothing after; the range is as it was"});
}

// Each case of the table is judged against this one request and plan, so the sectors a case names
// have to lie within 64..99.
TEST_P(WriteOutcome, StatusWordsAndJson)
{
    const OutcomeCase& c = GetParam();
    writer::WriteRequest request;
    request.file = "legacy.idb";
    request.card = "card.img";
    request.sector = 64;
    request.backup = c.backup;
    writer::Plan plan;
    // The old size quoted by the ImageCut case, whose result reports 1048576 as the new one.
    plan.cardBytes = 4194304;
    plan.writes.emplace_back();
    plan.writes[0].file = "legacy.idb";
    plan.writes[0].first = 64;
    plan.writes[0].last = 99;
    // 36 sectors of 512 bytes, which fill 64..99 exactly. ImageCut's 8192 bytes are the first 16
    // of them.
    plan.writes[0].fileBytes = 18432;

    const write_cli::Outcome o = write_cli::write_outcome(c.written, request, plan);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    // Comparing the dumps checks the order of the fields as well as their values, and a failing
    // case prints both as readable text.
    EXPECT_EQ(o.json.dump(), c.json.dump());
}

// The case's name becomes the end of the test's name, so it must be unique in the table and hold
// no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Write, WriteOutcome, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// Names are printed escaped in the words and the JSON alike.
TEST(WriteOutcomeNames, AreEscaped)
{
    writer::WriteRequest request;
    // The dot ends the hex escape, so the name holds the single byte 0x01 before it.
    request.file = "legacy\x01.idb";
    request.card = "card\n.img";
    writer::Plan plan;
    plan.writes.emplace_back();
    // The words take the file's name from the plan or the request; giving both the same one keeps
    // the expectation independent of which.
    plan.writes[0].file = request.file;
    plan.writes[0].first = 64;
    // A range of one sector is worded "sector 64" in the singular, not "sectors 64..64".
    plan.writes[0].last = 64;
    EXPECT_EQ(write_cli::write_outcome(mismatch_at(64), request, plan).err,
              std::vector<std::string>{"card\\x0a.img: read back differs from legacy\\x01.idb at sector 64"});
    // The failing sector is both the first and the last of the range, so no written part is named
    // before the doubtful one.
    EXPECT_EQ(write_cli::write_outcome(failed(Fail::kOutputWrite, request.card, EIO, Stage::write, 64), request, plan).err,
              std::vector<std::string>{"cannot write card\\x0a.img at sector 64: Input/output error; sector 64 not, or "
                                       "only in part; what they held was not kept (no --backup)"});
    // Set only now, because the failure above expects the words for a run without a backup.
    request.backup = "old\t.bak";
    const write_cli::Outcome o = write_cli::write_outcome(writer::Written{}, request, plan);
    EXPECT_EQ(o.out, (std::vector<std::string>{"kept: old\\x09.bak, what sector 64 held",
                                               "written: sector 64 of card\\x0a.img, read back and the same"}));
    // The value itself already holds the backslash and the digits. A raw tab left for the JSON
    // writer to escape would fail here.
    EXPECT_EQ(o.json["backup"], "old\\x09.bak");
}

}  // namespace

namespace {

// A plan of three writes by hand: legacy.idb at 64 and 1024, second.itb raw
// at 16384, with the states carry_out left them in.
writer::Plan three_writes(std::vector<writer::WriteState> states)
{
    writer::Plan plan;
    // 16 MiB is 32768 sectors, so the last range, ending at 18841, fits.
    plan.cardBytes = 16u << 20;
    // The third size is no multiple of 512: 1258291 bytes take 2457 full sectors and part of
    // another, 2458 in all, so the range ends at 16384 + 2458 - 1 = 18841. The other two are 36
    // full sectors each.
    const struct {
        const char* file;
        std::uint64_t first, last, bytes;
    } ranges[] = {{"legacy.idb", 64, 99, 18432}, {"legacy.idb", 1024, 1059, 18432}, {"second.itb", 16384, 18841, 1258291}};
    for (std::size_t i = 0; i < 3; ++i) {
        // The reference is used only within this pass, as the next emplace_back may move the
        // elements.
        writer::PlannedWrite& w = plan.writes.emplace_back();
        w.file = ranges[i].file;
        w.first = ranges[i].first;
        w.last = ranges[i].last;
        w.fileBytes = ranges[i].bytes;
        w.raw = i == 2;
        // Read without a bounds check, so a caller has to give three states, in the order of the
        // ranges.
        w.state = states[i];
    }
    return plan;
}

using State = writer::WriteState;

// One run over three ranges. The result carries a single failure or mismatch for the whole run,
// and the states tell what became of each range.
struct SeveralCase {
    const char* name;
    Result<writer::Written> written;
    std::vector<State> states;
    std::string backup;
    int status;
    std::vector<std::string> out;
    std::vector<std::string> err;
    Json json;                 // added to the plan's
    // One entry for each range, in plan order, whereas json above speaks for the run as a whole.
    std::vector<Json> writes;  // added to each write's
};

const Json kDone{{"state", "done"}, {"written", true}, {"verified", true}};
// Has no "verified" field, as a range that was not written has nothing to read back.
const Json kNotStarted{{"state", "not-started"}, {"written", false}};

std::vector<SeveralCase> several_cases()
{
    // A failure is worded within its own range: sector 1040 splits 1024..1059 into 1024..1039
    // written and 1040..1059 in doubt, while 64..99 stays done. A mismatch changes the run's own
    // fields with its place. In the last range, all three have been written, so the run says
    // written but not verified and names the sector; in an earlier one, ranges remain unstarted
    // and the run says not written.
    return {
        {"AllWritten", writer::Written{}, {State::done, State::done, State::done}, "old.bak", 0,
         {"kept: old.bak, what sectors 64..99, sectors 1024..1059 and sectors 16384..18841 held",
          "written: sectors 64..99 of card.img, read back and the same",
          "written: sectors 1024..1059 of card.img, read back and the same",
          "written: sectors 16384..18841 of card.img, read back and the same"},
         {}, Json{{"written", true}, {"verified", true}, {"backup", "old.bak"}}, {kDone, kDone, kDone}},
        {"TheSecondFailed", failed(Fail::kOutputWrite, "card.img", EIO, Stage::write, 1040),
         {State::done, State::failed, State::not_started}, "old.bak", 1,
         {"written: sectors 64..99 of card.img, read back and the same"},
         {"cannot write card.img at sector 1040: Input/output error; sectors 1024..1039 were written, sectors "
          "1040..1059 not, or only in part; 'vorlink-write --restore old.bak card.img' puts back what they held",
          "not started: sectors 16384..18841 of card.img (second.itb), which the run did not reach"},
         Json{{"written", false}, {"failed", {{"stage", "write"}, {"sector", 1040}}}, {"backup", "old.bak"}},
         {kDone, Json{{"state", "failed"}, {"written", false}, {"failed", {{"stage", "write"}, {"sector", 1040}}}},
          kNotStarted}},
        // The first read back different: the run as a whole was not written;
        // the range's own entry says what it came to.
        {"TheFirstReadBackDifferent", mismatch_at(70), {State::failed, State::not_started, State::not_started}, "", 1,
         {},
         {"card.img: read back differs from legacy.idb at sector 70",
          "not started: sectors 1024..1059 of card.img (legacy.idb), which the run did not reach",
          "not started: sectors 16384..18841 of card.img (second.itb), which the run did not reach"},
         Json{{"written", false}},
         {Json{{"state", "failed"}, {"written", true}, {"verified", false}, {"mismatch_sector", 70}}, kNotStarted,
          kNotStarted}},
        {"TheSecondReadBackDifferent", mismatch_at(1030), {State::done, State::failed, State::not_started}, "", 1,
         {"written: sectors 64..99 of card.img, read back and the same"},
         {"card.img: read back differs from legacy.idb at sector 1030",
          "not started: sectors 16384..18841 of card.img (second.itb), which the run did not reach"},
         Json{{"written", false}},
         {kDone, Json{{"state", "failed"}, {"written", true}, {"verified", false}, {"mismatch_sector", 1030}},
          kNotStarted}},
        {"TheLastReadBackDifferent", mismatch_at(16390), {State::done, State::done, State::failed}, "", 1,
         {"written: sectors 64..99 of card.img, read back and the same",
          "written: sectors 1024..1059 of card.img, read back and the same"},
         {"card.img: read back differs from second.itb at sector 16390"},
         Json{{"written", true}, {"verified", false}, {"mismatch_sector", 16390}},
         {kDone, kDone, Json{{"state", "failed"}, {"written", true}, {"verified", false}, {"mismatch_sector", 16390}}}},
        {"TheBackupFailed", failed(Fail::kOutputWrite, "old.bak", ENOSPC, Stage::backup),
         {State::not_started, State::not_started, State::not_started}, "old.bak", 1, {},
         {"cannot keep the backup old.bak: No space left on device; nothing was written"},
         Json{{"written", false}, {"failed", {{"stage", "backup"}}}, {"backup", "old.bak"}},
         {kNotStarted, kNotStarted, kNotStarted}},
        {"StoppedBySigtermAfterAll", stopped_by(SIGTERM), {State::done, State::done, State::done}, "", 143,
         {"written: sectors 64..99 of card.img, read back and the same",
          "written: sectors 1024..1059 of card.img, read back and the same",
          "written: sectors 16384..18841 of card.img, read back and the same"},
         {"stopped by SIGTERM once sectors 64..99, sectors 1024..1059 and sectors 16384..18841 of card.img were "
          "written and read back; what they held was not kept (no --backup)"},
         Json{{"written", true}, {"verified", true}, {"signal", "SIGTERM"}}, {kDone, kDone, kDone}},
    };
}

// A separate fixture, because its parameter is a SeveralCase and a suite has one parameter type.
class WriteOutcomeSeveral : public testing::TestWithParam<SeveralCase> {};

TEST_P(WriteOutcomeSeveral, SaysWhichWereDone)
{
    const SeveralCase& c = GetParam();
    // The request's own file and sector are left unset: the names and ranges expected in the words
    // come from the plan's writes.
    writer::WriteRequest request;
    request.card = "card.img";
    request.backup = c.backup;
    const writer::Plan plan = three_writes(c.states);
    const write_cli::Outcome o = write_cli::write_outcome(c.written, request, plan);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.json.dump(), c.json.dump());
    // Stops the test on a difference in length, since the loop below indexes both lists and would
    // otherwise read past the end of a shorter one.
    ASSERT_EQ(o.writes.size(), c.writes.size());
    for (std::size_t i = 0; i < c.writes.size(); ++i) EXPECT_EQ(o.writes[i].dump(), c.writes[i].dump()) << i;
}

// Names must be unique within this table only; the suite name keeps them apart from those of the
// single-write cases.
INSTANTIATE_TEST_SUITE_P(Write, WriteOutcomeSeveral, testing::ValuesIn(several_cases()),
                         [](const testing::TestParamInfo<SeveralCase>& info) { return std::string(info.param.name); });

}  // namespace
