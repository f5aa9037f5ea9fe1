// SPDX-License-Identifier: MIT
// End-to-end: the banner, the choice of the job by the first argument, and
// the four help texts, byte for byte.

#include <gtest/gtest.h>

#include "cli/vorlink/statuses.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

using vt::RunResult;
using vt::TempDir;

const std::string kUsage = vt::lines({
    "NAME",
    "\tvorlink - Generating loader tool",
    "SYNOPSIS",
    "\tvorlink pack [...]",
    "\tvorlink unpack [...]",
    "\tvorlink idb [...]",
    "DESCRIPTION",
    "\tThis tool can support to pack and unpack format of qx loader",
    "\tyou can input vorlink pack to get more help of pack",
    "\tyou can input vorlink unpack to get more help of unpack",
    "\tyou can input vorlink idb to get more help of idb",
    "\tvorlink FILE.ini [--strict] [--quiet] [--depfile FILE] [--input-dir DIR]",
    "\t    packs the image (and builds its idblock) as the configuration file says",
    "\tvorlink --version prints the version",
    "\tvorlink-inspect lists, verifies, extracts and compares images (vorlink-inspect --help)",
});

const std::string kPackUsage = vt::lines({
    "Function",
    "\tvorlink  - packing loader",
    "SYNOPSIS",
    "\tvorlink [-c:v:1:2:3:r:o:d:s:p:q:l:kn]",
    "OPTIONS:",
    "\t  -c\tset chip flag,flag starts with -QX",
    "\t  -v\tset loader version,format like as xx.xx",
    "\t  -1\t471 entry can set more times",
    "\t  -2\t472 entry can set more times",
    "\t  -3\tloader entry can set more times",
    "\t  -r\trc4 flag,value can be [0|1|2|3]",
    "\t    \tflag=0, enable rc4 on all entrys",
    "\t    \tflag=1, disable rc4 on loader entrys",
    "\t    \tflag=2, disable rc4 on 471 and 472 entrys",
    "\t    \tflag=3, disable rc4 on all entrys",
    "\t  -n\tnew idb flag",
    "\t  -k\tkeep the second key reserved",
    "\t  -p\tboot0 parameter binary file",
    "\t  -q\tboot1 parameter binary file",
    "\t  -l\tloader image parameter binary file",
    "\t  -d\t471 sleep ms",
    "\t  -s\t472 sleep ms",
    "\t  -o\tset output file",
    "LONG OPTIONS:",
    "\t  --chip=VALUE\tas -c",
    "\t  --ver=VALUE\tas -v",
    "\t  --471=VALUE\tas -1",
    "\t  --472=VALUE\tas -2",
    "\t  --loader=VALUE\tas -3",
    "\t  --rc4=VALUE\tas -r",
    "\t  --nidb\tas -n",
    "\t  --keep_key\tas -k",
    "\t  --boot0_param=VALUE\tas -p",
    "\t  --boot1_param=VALUE\tas -q",
    "\t  --loader_param=VALUE\tas -l",
    "\t  --471_sleep=VALUE\tas -d",
    "\t  --472_sleep=VALUE\tas -s",
    "\t  --out=VALUE\tas -o",
    "\t  --depfile=FILE\twrite what the run read as make dependencies",
    "\t  --strict\trefuse the run on any mistake it would pass over",
    "\t  --quiet\tprint nothing but what failed",
    "\t  --help\tprint this help (also -h)",
    "CHIP NAMES (-c, any letter case; another -QX or -QY name is packed from its characters):",
    "\t  -QXMOTH\t0x30",
    "\t  -QXFROND\t0x31",
    "\t  -QXE5\t0x20",
    "\t  -QXE51Y\t0x21",
    "\t  -QXOTTER\t0x22",
    "\t  -QXTOWER\t0x40",
    "\t  -QXMARLIN\t0x11",
    "\t  -QXE6\t0x50",
    "\t  -QXE62Y\t0x51",
    "\t  -QXF1\t0x60",
    "\t  -QXF1C\t0x61",
    "\t  -QXF2\t0x70",
    "\t  -QXF3\t0x80",
});

const std::string kUnpackUsage = vt::lines({
    "Function",
    "\tvorlink  - unpacking loader",
    "SYNOPSIS",
    "\tvorlink [-i:o:]",
    "OPTIONS:",
    "\t  -i\tset loader to unpack",
    "\t  -o\tset output directory for saving",
    "LONG OPTIONS:",
    "\t  --in=VALUE\tas -i",
    "\t  --out=VALUE\tas -o",
    "\t  --strict\trefuse the run on any mistake it would pass over",
    "\t  --quiet\tprint nothing but what failed",
    "\t  --help\tprint this help (also -h)",
});

const std::string kIdbUsage = vt::lines({
    "Function",
    "\tvorlink  - creating idblock binary",
    "SYNOPSIS",
    "\tvorlink [-o:nl]...",
    "OPTIONS:",
    "\t  -n\tflag to create new idblock",
    "\t  -l\tflag to tell input file is loader",
    "\t  -o\toutput file",
    "LONG OPTIONS:",
    "\t  --new\tas -n",
    "\t  --loader\tas -l",
    "\t  --out=VALUE\tas -o",
    "\t  --depfile=FILE\twrite what the run read as make dependencies",
    "\t  --strict\trefuse the run on any mistake it would pass over",
    "\t  --quiet\tprint nothing but what failed",
    "\t  --help\tprint this help (also -h)",
});

const std::string kVersion = "vorlink 1.3\n";

struct HelpCase {
    const char* label;
    std::vector<std::string> args;
    const std::string* text;
    int status = 255;
    bool banner = true;
    // Standard error: the warning before the general help, when the first
    // word is neither a command nor a configuration file.
    const char* notCommand = nullptr;
};

std::string not_a_command(const char* word)
{
    return std::string("vorlink: warning: ") + word +
           " is not a command, and not a configuration file (its name has no .ini)\n";
}

class HelpText : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpText, PrintsBannerThenText)
{
    TempDir dir;
    const RunResult run = vt::run_tool(GetParam().args, dir.path());
    EXPECT_EQ(run.out, (GetParam().banner ? std::string(vt::kBanner) : std::string()) + *GetParam().text);
    EXPECT_EQ(run.err, GetParam().notCommand != nullptr ? not_a_command(GetParam().notCommand) : "");
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, HelpText,
    testing::Values(HelpCase{"NoArgument", {}, &kUsage},
                    HelpCase{"UnknownWord", {"build"}, &kUsage, 255, true, "build"},
                    HelpCase{"UpperCaseIniIsHelp", {"build.INI"}, &kUsage, 255, true, "build.INI"},
                    HelpCase{"CfgIsNotAConfiguration", {"build.cfg"}, &kUsage, 255, true, "build.cfg"},
                    HelpCase{"PackAlone", {"pack"}, &kPackUsage},
                    HelpCase{"PackUpperCase", {"PACK"}, &kPackUsage},
                    HelpCase{"UnpackAlone", {"unpack"}, &kUnpackUsage},
                    HelpCase{"UnpackMixedCase", {"UnPack"}, &kUnpackUsage},
                    HelpCase{"IdbAlone", {"idb"}, &kIdbUsage},
                    HelpCase{"IdbMixedCase", {"Idb"}, &kIdbUsage},
                    // Asked for, help and the version succeed; near misses do not.
                    HelpCase{"LongHelp", {"--help"}, &kUsage, 0},
                    HelpCase{"ShortHelp", {"-h", "pack"}, &kUsage, 0},
                    // The version is one line, for scripts: no banner.
                    HelpCase{"LongVersion", {"--version"}, &kVersion, 0, false},
                    HelpCase{"ShortVersion", {"-V"}, &kVersion, 0, false},
                    HelpCase{"VersionIgnoresTheRest", {"--version", "pack"}, &kVersion, 0, false},
                    // A command's help asked for anywhere among its options,
                    // strict mode or not; nothing else of the command runs.
                    HelpCase{"PackLongHelp", {"pack", "--help"}, &kPackUsage, 0},
                    HelpCase{"PackHelpAfterOptions", {"pack", "-c", "-QXF3", "-o", "x.img", "-h"}, &kPackUsage, 0},
                    HelpCase{"PackHelpAbbreviated", {"pack", "--hel"}, &kPackUsage, 0},
                    HelpCase{"PackStrictHelp", {"pack", "--strict", "-x", "--help"}, &kPackUsage, 0},
                    HelpCase{"UnpackShortHelp", {"unpack", "-h"}, &kUnpackUsage, 0},
                    HelpCase{"UnpackHelpAfterStray", {"unpack", "stray", "--help"}, &kUnpackUsage, 0},
                    HelpCase{"IdbLongHelp", {"idb", "--help"}, &kIdbUsage, 0},
                    HelpCase{"IdbStrictHelp", {"idb", "--strict", "-h", "a.bin"}, &kIdbUsage, 0},
                    HelpCase{"HelpInUpperCase", {"--HELP"}, &kUsage, 255, true, "--HELP"},
                    HelpCase{"LowerCaseV", {"-v"}, &kUsage, 255, true, "-v"}),
    [](const testing::TestParamInfo<HelpCase>& info) { return info.param.label; });

TEST(Dispatch, HelpTextsEndWithOneNewlineAndNoBlankLine)
{
    for (const std::string* text : {&kUsage, &kPackUsage, &kUnpackUsage, &kIdbUsage}) {
        EXPECT_EQ(text->back(), '\n');
        EXPECT_EQ(text->find("\n\n"), std::string::npos);
    }
}

TEST(Dispatch, HelpAsAnOptionsValueIsNoHelp)
{
    TempDir dir;
    // "-h" is the output path here, as any value is.
    const RunResult run = vt::run_tool({"pack", "-o", "-h"}, dir.path());
    EXPECT_EQ(run.out, vt::with_banner({"output File is -h", "chip is blank!"}));
    EXPECT_EQ(run.status, vt::exit_of(status::pack::kNoChip));
}

TEST(Dispatch, CommandWordWithArgumentsRunsTheCommand)
{
    TempDir dir;
    // The pack command's first check speaks, not the help text.
    const RunResult run = vt::run_tool({"Pack", "-v", "1.0"}, dir.path());
    EXPECT_EQ(run.out, vt::with_banner({"version is 1.0", "chip is blank!"}));
    EXPECT_EQ(run.status, vt::exit_of(status::pack::kNoChip));
    EXPECT_EQ(run.err, "");
}

}  // namespace
