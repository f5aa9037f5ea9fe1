// SPDX-License-Identifier: MIT
// End-to-end: SOURCE_DATE_EPOCH fixes the release time of the pack command
// and of the configuration-file pack, in UTC whatever the local time zone, so
// that packing the same inputs twice gives the same bytes; a value that is no
// decimal number of seconds, or past the 16-bit year, is refused before
// anything is opened.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "cli/vorlink/statuses.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;

class ReleaseTime : public testing::Test {
protected:
    vt::TempDir work;
    vt::TempDir programDir;
    fs::path exe = vt::copy_tool_into(programDir.path());

    ReleaseTime()
    {
        vt::write_bytes(work / "a.bin", vt::pattern(3000, 1));
        vt::write_bytes(work / "c.bin", vt::pattern(100, 2));
        // Far from UTC, so that a local time would show.
        setenv("TZ", "UTC-9", 1);
    }
    ~ReleaseTime() override
    {
        unsetenv("SOURCE_DATE_EPOCH");
        unsetenv("TZ");
    }

    vt::RunResult pack(const std::string& out)
    {
        return vt::run_tool({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "a.bin", "-3", "c.bin", "-o", out},
                            work.path(), exe);
    }
};

TEST_F(ReleaseTime, SameEpochGivesTheSameBytesAndTheUtcTime)
{
    setenv("SOURCE_DATE_EPOCH", "1734000000", 1);
    ASSERT_EQ(pack("one.img").status, 0);
    ASSERT_EQ(pack("two.img").status, 0);
    const Bytes one = vt::read_bytes(work / "one.img");
    EXPECT_TRUE(one == vt::read_bytes(work / "two.img"));
    // 2024-12-12 10:40:00 UTC (19:40 local): year, month, day, hour, minute, second.
    EXPECT_EQ(Bytes(one.begin() + 14, one.begin() + 21), (Bytes{0xE8, 0x07, 12, 12, 10, 40, 0}));

    setenv("SOURCE_DATE_EPOCH", "0", 1);
    ASSERT_EQ(pack("epoch.img").status, 0);
    const Bytes epoch = vt::read_bytes(work / "epoch.img");
    EXPECT_EQ(Bytes(epoch.begin() + 14, epoch.begin() + 21), (Bytes{0xB2, 0x07, 1, 1, 0, 0, 0}));
}

TEST_F(ReleaseTime, BadValuesAreRefusedBeforeAnythingIsOpened)
{
    vt::write_text(work / "build.ini",
                   "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=cfg.img\n"
                   "[CODE471_OPTION]\nNUM=1\nPath1=a.bin\n"
                   "[LOADER_OPTION]\nNUM=1\nLOADER1=FlashData\nFlashData=c.bin\n");
    for (const char* bad : {"", "abc", "-1", "+5", " 5", "12x", "1.5", "2005949145600", "99999999999999999999999"}) {
        setenv("SOURCE_DATE_EPOCH", bad, 1);
        const std::string error = std::string("Error:SOURCE_DATE_EPOCH is invalid(") + bad +
                                  "),it must be decimal seconds from 0 to 2005949145599";
        const vt::RunResult run = pack("out.img");
        EXPECT_EQ(run.status, vt::exit_of(status::pack::kBadSourceDateEpoch)) << bad;
        EXPECT_EQ(run.out, vt::with_banner({"chip is -QXF3", "version is 1.2", "471 entry is a.bin",
                                            "loader entry is c.bin", "output File is out.img", error}))
            << bad;
        EXPECT_FALSE(fs::exists(work / "out.img")) << bad;

        const vt::RunResult config = vt::run_tool({"build.ini"}, work.path(), exe);
        EXPECT_EQ(config.status, vt::exit_of(status::pack::kBadSourceDateEpoch)) << bad;
        EXPECT_EQ(config.out, vt::with_banner({error})) << bad;
        EXPECT_FALSE(fs::exists(work / "cfg.img")) << bad;
        // The loader file was not copied into the program's directory either.
        EXPECT_FALSE(fs::exists(programDir / "FlashData.bin")) << bad;
    }
}

}  // namespace
