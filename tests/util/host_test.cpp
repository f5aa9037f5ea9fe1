// SPDX-License-Identifier: MIT
// The host utilities: exact results, the one message get_file_size prints,
// and the hardened paths (4 GiB files, failed writes).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "support/failure_check.h"
#include "support/tool.h"
#include "util/host.h"

namespace {

namespace fs = std::filesystem;
using vt::TempDir;

// Runs the host helpers on real files in a fresh TempDir per test, and the time conversions on the
// clock and a fixed table. Tests share no state, so they can run in any order. Where silence is
// part of the expected result, standard output is captured around the calls, and each capture is
// read back before the next begins because gtest allows one at a time. Size failures are checked
// twice, by the value get_file_size returns and by the reason open_sized gives.
TEST(ExistDir, FalseOnlyForMissingPaths)
{
    TempDir dir;
    vt::write_text(dir / "file", "x");
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "locked");
    // Mode 000 blocks looking inside the directory, but a stat of it needs search rights on its
    // parent only, so it must still count as existing.
    fs::permissions(dir / "locked", fs::perms::none);

    EXPECT_FALSE(exist_dir((dir / "missing").string()));
    EXPECT_FALSE(exist_dir((dir / "missing/deeper").string()));
    EXPECT_TRUE(exist_dir((dir / "sub").string()));
    // A regular file counts too: the answer is about existence, not type.
    EXPECT_TRUE(exist_dir((dir / "file").string()));
    EXPECT_TRUE(exist_dir((dir / "locked").string()));
}

TEST(ExistFile, ReachablePathsOnly)
{
    TempDir dir;
    vt::write_text(dir / "file", "x");
    // The link itself exists but its target does not, so the false expected below shows that links
    // are followed.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(exist_file((dir / "file").string()));
    EXPECT_TRUE(exist_file(dir.path().string()));
    EXPECT_FALSE(exist_file(""));
    EXPECT_FALSE(exist_file((dir / "dangling").string()));
}

TEST(GetFileSize, SizesAndTheFailure)
{
    TempDir dir;
    vt::write_text(dir / "empty", "");
    vt::write_bytes(dir / "some", vt::pattern(3000, 1));

    testing::internal::CaptureStdout();
    EXPECT_EQ(get_file_size((dir / "empty").string()), 0u);
    EXPECT_EQ(get_file_size((dir / "some").string()), 3000u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A directory opens for reading but has no size; a device is never
    // opened. The library prints nothing: open_sized tells why.
    const std::string missing = (dir / "missing.bin").string();
    // An err of 0 marks a refusal by file type, with no errno to report.
    const struct {
        std::string path;
        Fail kind;
        int err;
    } cases[] = {
        {dir.path().string(), Fail::kOpen, EISDIR},
        {missing, Fail::kOpen, ENOENT},
        {"/dev/null", Fail::kNotRegular, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(get_file_size(c.path), kFileSizeFailed);
        vt::expect_failure(open_sized(c.path), c.kind, c.path, c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(GetFileSize, RefusesFilesOf4GiBOrMore)
{
    TempDir dir;
    // Cut to 32 bits these sizes would be 0 and 5, which look like valid small files, so a
    // truncating implementation is caught.
    for (std::uintmax_t size : {std::uintmax_t{0x100000000}, std::uintmax_t{0x100000005}}) {
        const fs::path big = dir / "big.bin";
        vt::write_text(big, "");
        fs::resize_file(big, size);  // sparse: nothing is really written
        EXPECT_EQ(get_file_size(big.string()), kFileSizeFailed);
        vt::expect_failure(open_sized(big.string()), Fail::kTooLarge, big.string());
        // The full size is still available here, so the refusal belongs to get_file_size and
        // open_sized.
        EXPECT_EQ(file_size64(big.string()), size);
    }
}

TEST(SaveBufferToFile, WritesTruncatesAndReportsFailures)
{
    TempDir dir;
    const vt::Bytes data = vt::pattern(100, 2);
    const fs::path target = dir / "out.bin";
    EXPECT_TRUE(SaveBufferToFile(target.string(), data.data(), 100));
    EXPECT_EQ(vt::read_bytes(target), data);
    // Writing zero bytes over the 100 already there must succeed and leave an empty file.
    EXPECT_TRUE(SaveBufferToFile(target.string(), data.data(), 0));
    EXPECT_EQ(fs::file_size(target), 0u);

    EXPECT_FALSE(SaveBufferToFile(target.string(), data.data(), -1));
    EXPECT_FALSE(SaveBufferToFile((dir / "no/such/dir.bin").string(), data.data(), 100));
    // Opening succeeds but the data never reaches the device.
    EXPECT_FALSE(SaveBufferToFile("/dev/full", data.data(), 100));
}

TEST(RemoveAndCreate, ResultsOnly)
{
    TempDir dir;
    testing::internal::CaptureStdout();
    EXPECT_EQ(remove_file((dir / "missing").string()), -1);
    EXPECT_EQ(create_dir((dir / "made").string()), 0);
    EXPECT_TRUE(fs::is_directory(dir / "made"));
    EXPECT_EQ(create_dir((dir / "made").string()), -1);
    // The parent "a" does not exist, and create_dir makes one level only.
    EXPECT_EQ(create_dir((dir / "a/b").string()), -1);
    // An empty directory can be removed this way as well as a file.
    EXPECT_EQ(remove_file((dir / "made").string()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(NowTime, IsTheLocalTime)
{
    const std::time_t before = std::time(nullptr);
    std::tm now = get_now_time();
    const std::time_t after = std::time(nullptr);
    // mktime reads the fields as local time, so UTC fields would miss the window in any zone with
    // an offset. Bracketing the call with two clock readings allows for a second ticking over.
    const std::time_t seen = std::mktime(&now);
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, after);
}

}  // namespace

TEST(ReleaseTime, EpochSecondsAndUtcDatesConvertBothWays)
{
    struct Case {
        const char* text;
        int year, month, day, hour, minute, second;
    };
    // The rows cover the leap day of 2000, the last second of February in 2100 (not a leap year),
    // leading zeros, and the last second of year 65535. For 1734000000, 20069 whole days leave
    // 38400 seconds, which is 10:40:00.
    const Case cases[] = {
        {"0", 1970, 1, 1, 0, 0, 0},
        {"951782400", 2000, 2, 29, 0, 0, 0},
        {"4107542399", 2100, 2, 28, 23, 59, 59},
        {"1734000000", 2024, 12, 12, 10, 40, 0},
        {"00000000001734000000", 2024, 12, 12, 10, 40, 0},
        {"2005949145599", 65535, 12, 31, 23, 59, 59},
    };
    for (const Case& c : cases) {
        const std::optional<std::tm> t = utc_time_of_epoch(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->tm_year + 1900, c.year) << c.text;
        EXPECT_EQ(t->tm_mon + 1, c.month) << c.text;
        EXPECT_EQ(t->tm_mday, c.day) << c.text;
        EXPECT_EQ(t->tm_hour, c.hour) << c.text;
        EXPECT_EQ(t->tm_min, c.minute) << c.text;
        EXPECT_EQ(t->tm_sec, c.second) << c.text;
        const auto back = epoch_of_utc_time(c.year, c.month, c.day, c.hour, c.minute, c.second);
        ASSERT_TRUE(back) << c.text;
        // stoull ignores leading zeros, so the padded row compares by value.
        EXPECT_EQ(*back, std::stoull(c.text)) << c.text;
    }
    // Only plain digits are accepted, with no sign, space or prefix. 2005949145600 is one second
    // past the last accepted row, and the 23-digit number would overflow 64 bits.
    for (const char* bad : {"", " 1", "1 ", "+1", "-1", "1e9", "0x10", "12x", "2005949145600",
                            "99999999999999999999999"}) {
        EXPECT_FALSE(utc_time_of_epoch(bad)) << bad;
    }
    // Fields that no instant from 1970 on gives.
    EXPECT_FALSE(epoch_of_utc_time(1969, 12, 31, 23, 59, 59));
    // Out-of-range fields must be refused, not carried over as mktime would, turning this date
    // into 1 March.
    EXPECT_FALSE(epoch_of_utc_time(2100, 2, 29, 0, 0, 0));
    EXPECT_FALSE(epoch_of_utc_time(2024, 13, 1, 0, 0, 0));
    EXPECT_FALSE(epoch_of_utc_time(2024, 4, 31, 0, 0, 0));
    EXPECT_FALSE(epoch_of_utc_time(2024, 1, 1, 24, 0, 0));
    EXPECT_FALSE(epoch_of_utc_time(2024, 1, 1, 0, 0, 60));
}
