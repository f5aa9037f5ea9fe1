// SPDX-License-Identifier: MIT
// End-to-end: strict mode. Every mistake that a run otherwise reports and
// steps over refuses the run under --strict and under VORLINK_STRICT, with
// status -17, an "Error:strict mode:" line naming it, and no output written
// (a previous one kept byte for byte); without strict mode the same runs
// behave as they always have.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "support/pack_inputs.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::RunResult;

constexpr int kRefused = status::kStrictRefused;

// A configuration file that packs out.img from the example inputs, with
// `lines` added at the end.
std::string ini_with(const std::string& lines)
{
    return "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\nMINOR=2\n[OUTPUT]\nPATH=out.img\n"
           "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\n"
           "[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
           "FlashData=FlashData.bin\nFlashBoot=FlashBoot.bin\n" +
           lines;
}

class Strict : public testing::Test {
protected:
    vt::TempDir dir;
    const Bytes previous = vt::pattern(700, 9);

    Strict()
    {
        vt::write_pack_inputs(dir.path(), vt::kCommandLineInputs);
        vt::write_bytes(dir / "param.bin", vt::pattern(8, 5));
        setenv("SOURCE_DATE_EPOCH", "1734000000", 1);
    }
    ~Strict() override
    {
        unsetenv("SOURCE_DATE_EPOCH");
        unsetenv("VORLINK_STRICT");
    }

    RunResult run(const std::vector<std::string>& args) { return vt::run_tool(args, dir.path()); }
};

// A pack of out.img with extra options; the chip and the version of the base
// job give way to extra's, so that neither is given twice.
std::vector<std::string> pack_with(std::vector<std::string> extra)
{
    const std::vector<std::string> base = {"-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin",
                                           "-3", "FlashBoot.bin"};
    std::vector<std::string> args = {"pack"};
    for (std::size_t i = 0; i < base.size(); i += 2) {
        const bool replaced = i < 4 && std::find(extra.begin(), extra.end(), base[i]) != extra.end();
        if (!replaced) args.insert(args.end(), {base[i], base[i + 1]});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", "out.img"});
    return args;
}

const std::vector<std::string> kPackJob = {"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin",
                                           "-3", "FlashBoot.bin"};

struct Mistake {
    const char* name;
    std::vector<std::string> args;  // empty: the configuration file job.ini
    std::string ini;                // what job.ini adds
    std::string finding;            // the line strict mode prints, the warning without it
    bool writesWithoutStrict;       // the run packs out.img when strict mode is off
    std::vector<std::string> after = {};  // further arguments of a configuration-file run
    bool taken = false;  // the run goes on with it as given: the warning says so, without "ignored"
};

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more)
{
    args.insert(args.end(), more);
    return args;
}

const Mistake kMistakes[] = {
    {"LongOptionTypo", pack_with({"--nibd"}), "", "unknown option --nibd", true},
    {"ShortOptionUnknown", pack_with({"-x"}), "", "unknown option -x", true},
    {"StrayArgument", pack_with({"-3", "FlashData.bin", "FlashBoot.bin"}), "", "stray argument FlashBoot.bin",
     true},
    {"VersionNotANumber", pack_with({"-v", "abc"}), "", "version abc is not MAJOR or MAJOR.MINOR (decimal, 0-255 each)",
     true},
    {"VersionThreeParts", pack_with({"-v", "1.2.3"}), "",
     "version 1.2.3 is not MAJOR or MAJOR.MINOR (decimal, 0-255 each)", true},
    {"VersionMajorJustTooLarge", pack_with({"-v", "256"}), "",
     "version 256 is not MAJOR or MAJOR.MINOR (decimal, 0-255 each)", true},
    {"VersionMinorJustTooLarge", pack_with({"-v", "1.256"}), "",
     "version 1.256 is not MAJOR or MAJOR.MINOR (decimal, 0-255 each)", true},
    {"VersionMinorTooLarge", pack_with({"-v", "1.999"}), "",
     "version 1.999 is not MAJOR or MAJOR.MINOR (decimal, 0-255 each)", true},
    {"Rc4FlagFour", pack_with({"-r", "4"}), "", "rc4 flag 4 is not 0, 1, 2 or 3", true},
    {"Rc4FlagFive", pack_with({"-r", "5"}), "", "rc4 flag 5 is not 0, 1, 2 or 3", true},
    {"Rc4FlagNegative", pack_with({"-r", "-1"}), "", "rc4 flag -1 is not 0, 1, 2 or 3", true},
    {"DelayWithUnit", pack_with({"-d", "10ms"}), "",
     "471 sleep 10ms is not a whole number of milliseconds (decimal, signed 32-bit)", true},
    {"DelayNotANumber", pack_with({"-s", "abc"}), "",
     "472 sleep abc is not a whole number of milliseconds (decimal, signed 32-bit)", true},
    {"DelayTooLarge", pack_with({"-d", "4294967297"}), "",
     "471 sleep 4294967297 is not a whole number of milliseconds (decimal, signed 32-bit)", true},
    {"MissingValue", {"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin", "-o"}, "",
     "option -o needs a value", false},
    {"UnpackStray", {"unpack", "-i", "img.bin", "-o", "parts", "extra"}, "", "stray argument extra", false},
    {"UnpackUnknown", {"unpack", "--input", "img.bin", "-o", "parts"}, "", "unknown option --input", false},
    {"IdbUnknown", {"idb", "-l", "--output", "out.img", "img.bin"}, "", "unknown option --output", false},
    {"SectionTypo", {}, "[SYTEM]\nNEWIDB=true\n", "section [SYTEM] is not one vorlink reads", true},
    {"FlagNotTrueOrFalse", {}, "[SYSTEM]\nNEWIDB=yes\n", "[SYSTEM] NEWIDB=yes is not true or false", true},
    {"NumberedKeyMissing", {}, "[CODE472_OPTION]\nNUM=2\nPath1=usb.bin\nPath3=usb.bin\n",
     "[CODE472_OPTION] Path2 is missing (NUM=2)", true},
    {"NumberedKeyBeyondNum", {}, "[CODE472_OPTION]\nNUM=1\nPath1=usb.bin\nPath2=usb.bin\n",
     "[CODE472_OPTION] Path2 is not a key vorlink reads", true},
    {"SleepWithUnit", {}, "[CODE472_OPTION]\nNUM=1\nPath1=usb.bin\nSleep=10ms\n",
     "[CODE472_OPTION] Sleep=10ms is not a whole number of milliseconds (decimal, signed 32-bit)", true},
    {"NumNotANumber", {}, "[CODE472_OPTION]\nNUM=1x\nPath1=usb.bin\n",
     "[CODE472_OPTION] NUM=1x is not a whole decimal number", true},
    {"LoadAddressTooLong", {}, "[LOADER1_PARAM]\nLOAD_ADDR=0x100200000\n",
     "[LOADER1_PARAM] LOAD_ADDR=0x100200000 is not an unsigned 32-bit number", true},
    {"LoadAddressTrailingLetter", {}, "[LOADER1_PARAM]\nLOAD_ADDR=0x20000x\n",
     "[LOADER1_PARAM] LOAD_ADDR=0x20000x is not an unsigned 32-bit number", true},
    {"WordNegative", {}, "[BOOT0_PARAM]\nWORD_9=-1\n", "[BOOT0_PARAM] WORD_9=-1 is not an unsigned 32-bit number",
     true},
    {"UnknownKey", {}, "[OUTPUT]\nPATH=out.img\nIDBPATH=x.img\n", "[OUTPUT] IDBPATH is not a key vorlink reads",
     true},
    // Further arguments of a configuration-file run.
    {"ConfigRunOtherOutput", {}, "", "unknown option -o", true, {"-o", "other.img"}},
    {"ConfigRunStrayArgument", {}, "", "stray argument other.img", true, {"-o", "other.img"}},
    {"ConfigRunStrictMisspelt", {}, "", "unknown option --stirct", true, {"--stirct"}},
    {"ConfigRunAfterDoubleDash", {}, "", "argument x after -- is not read", true, {"--", "x"}},
    // What follows "--" is no input of pack or unpack.
    {"PackAfterDoubleDash", with(kPackJob, {"-o", "out.img", "--", "FlashBoot.bin"}), "",
     "argument FlashBoot.bin after -- is not read", true},
    {"UnpackAfterDoubleDash", {"unpack", "-i", "img.bin", "-o", "parts", "--", "extra"}, "",
     "argument extra after -- is not read", false},
    // Lines of the configuration file that the reader drops or merges.
    {"LineWithoutEquals", {}, "[SYSTEM]\nNEWIDB true\n", "line 18 \"NEWIDB true\" is skipped, read as neither [section] nor key=value",
     true},
    {"EqualsOnlyInAComment", {}, "[SYSTEM]\nNEWIDB # =true\n",
     "line 18 \"NEWIDB # =true\" is skipped, read as neither [section] nor key=value", true},
    {"EmptyNumberedValue", {}, "[CODE472_OPTION]\nNUM=2\nPath1=usb.bin\nPath2=\n", "[CODE472_OPTION] Path2 is empty",
     true},
    {"EmptyFlag", {}, "[FLAG]\nCREATE_IDB=\n", "[FLAG] CREATE_IDB is empty", true},
    {"KeyTwice", {}, "[SYSTEM]\nNEWIDB=true\nnewidb=false\n", "[SYSTEM] NEWIDB is given twice (lines 18 and 19)",
     true},
    {"SectionTwice", {}, "[OUTPUT]\nIDB_PATH=x.img\n", "section [OUTPUT] is given twice (lines 6 and 17)", true},
    // Options.
    {"OptionTwiceDifferent", with(kPackJob, {"-o", "a.img", "--out", "out.img"}), "",
     "option -o is given twice, as a.img and as out.img", true},
    {"ChipTwiceDifferent", pack_with({"-c", "-QXF3", "-c", "-QXF4"}), "", "option -c is given twice, as -QXF3 and as -QXF4",
     true},
    {"KeepKeyWithoutNewIdb", pack_with({"-k"}), "", "option -k has no effect without -n", true},
    {"ParamFileWithoutNewIdb", pack_with({"-q", "param.bin"}), "", "option -q has no effect without -n", true},
    {"EmptyParamPath", pack_with({"-n", "-p", ""}), "", "option -p has an empty value", true},
    {"EmptyEntryPath", pack_with({"-2", ""}), "", "option -2 has an empty value", false},
    // What a file or a command line holds is named escaped, never raw.
    {"ValueWithNul", {}, std::string("[CODE472_OPTION]\nNUM=1\nPath1=usb.bin\0junk\n", 42),
     "[CODE472_OPTION] Path1=usb.bin\\x00junk holds a NUL byte", true, {}, true},
    {"SectionWithControlBytes", {}, "[E\x1b]0;T\x07]\nk=v\n", "section [E\\x1b]0;T\\x07] is not one vorlink reads",
     true},
    {"KeyWithEscape", {}, "[FLAG]\nX\x1bY=1\n", "[FLAG] X\\x1bY is not a key vorlink reads", true},
    {"ValueWithEscape", {}, "[SYSTEM]\nNEWIDB=y\x1b[31m\n", "[SYSTEM] NEWIDB=y\\x1b[31m is not true or false", true},
    // The wrong chip or the wrong input.
    {"ChipNotInTheTable", pack_with({"-c", "-QXF33"}), "",
     "chip -QXF33 is not a chip name vorlink knows; packed from its characters as 0x46333300", true, {}, true},
    {"IdbInputIsALoaderImage", {"idb", "-o", "out.img", "img.bin", "ddr.bin"}, "",
     "input img.bin is a loader image: did you mean -l?", true, {}, true},
    {"IdbFromLoaderNotALoaderImage", {"idb", "-l", "-o", "out.img", "ddr.bin"}, "",
     "input ddr.bin is not a loader image", false, {}, true},
    {"PackEntryIsALoaderImage", pack_with({"-3", "img.bin"}), "",
     "entry img.bin is a loader image, packed inside this one as it is", true, {}, true},
    {"ConfigEntryIsALoaderImage", {}, "[CODE472_OPTION]\nNUM=1\nPath1=img.bin\n",
     "entry img.bin is a loader image, packed inside this one as it is", true, {}, true},
    {"VersionWithNewline", pack_with({"-v", "1\n2"}), "",
     "version 1\\x0a2 is not MAJOR or MAJOR.MINOR (decimal, 0-255 each)", true},
};

class StrictMistakes : public Strict, public testing::WithParamInterface<Mistake> {};

TEST_P(StrictMistakes, RefusedOnlyInStrictMode)
{
    const Mistake& m = GetParam();
    ASSERT_EQ(run({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-3", "FlashData.bin", "-3",
                   "FlashBoot.bin", "-o", "img.bin"})
                  .status,
              0);
    fs::create_directory(dir / "parts");
    const bool config = m.args.empty();
    if (config) vt::write_text(dir / "job.ini", ini_with(m.ini));
    std::vector<std::string> plain = config ? with({"job.ini"}, {}) : m.args;
    plain.insert(plain.end(), m.after.begin(), m.after.end());
    // After the command word, or after the configuration file.
    std::vector<std::string> flagged = plain;
    flagged.insert(flagged.begin() + 1, "--strict");

    for (const int how : {0, 1}) {
        SCOPED_TRACE(how == 0 ? "--strict" : "VORLINK_STRICT=1");
        vt::write_bytes(dir / "out.img", previous);
        if (how == 1) setenv("VORLINK_STRICT", "1", 1);
        const RunResult r = run(how == 0 ? flagged : plain);
        unsetenv("VORLINK_STRICT");
        EXPECT_EQ(r.status, vt::exit_of(kRefused)) << r.out;
        EXPECT_NE(r.out.find("\nError:strict mode: " + m.finding + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Info:"), std::string::npos);
        EXPECT_EQ(vt::read_bytes(dir / "out.img"), previous);
        EXPECT_TRUE(fs::is_empty(dir / "parts"));
    }

    // Off: "0" and "" are no request; the run goes as it always has, and
    // says the mistake on standard error.
    const std::string warning =
        "vorlink: warning: " + m.finding + (m.taken ? "\n" : ", ignored (--strict refuses it)\n");
    for (const char* value : {"0", ""}) {
        fs::remove(dir / "out.img");
        setenv("VORLINK_STRICT", value, 1);
        const RunResult r = run(plain);
        unsetenv("VORLINK_STRICT");
        EXPECT_EQ(r.out.find("strict"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
        // --quiet does not silence it.
        std::vector<std::string> quietly = plain;
        quietly.insert(quietly.begin() + 1, "--quiet");
        const RunResult quiet = run(quietly);
        EXPECT_NE(quiet.err.find(warning), std::string::npos) << quiet.err;
        if (m.writesWithoutStrict) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(fs::exists(dir / "out.img"));
        } else {
            EXPECT_NE(r.status, vt::exit_of(kRefused)) << r.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Strict, StrictMistakes, testing::ValuesIn(kMistakes),
                         [](const testing::TestParamInfo<Mistake>& info) { return std::string(info.param.name); });

// A run without mistakes packs the same bytes in strict mode as without;
// --strict is no unknown option, also abbreviated.
TEST_F(Strict, CorrectRunsAreUnchanged)
{
    const std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.2", "-r", "1", "-d", "-5",
                                           "-1", "ddr.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin",
                                           "-o", "plain.img"};
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> strict = args;
    strict.back() = "strict.img";
    strict.insert(strict.begin() + 1, "--str");
    r = run(strict);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Unknown option"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vt::read_bytes(dir / "strict.img"), vt::read_bytes(dir / "plain.img"));

    vt::write_text(dir / "job.ini", ini_with("# [old]\n[SYSTEM]\nNEWIDB=TRUE\nKEEPCERT=false\n[FLAG]\nCREATE_IDB=false\n"
                                             "[LOADER1_PARAM]\nLOAD_ADDR=0x00200000\nFLAG=010\n"));
    r = run({"job.ini"});
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes plainImage = vt::read_bytes(dir / "out.img");
    r = run({"job.ini", "--strict"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    // An unambiguous abbreviation is --strict, as in the commands.
    r = run({"job.ini", "--str"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vt::read_bytes(dir / "out.img"), plainImage);
}

// A configuration run's own arguments are judged before its file is looked
// for: a missing file does not hide a mistyped option.
TEST_F(Strict, ConfigurationRunArgumentsComeFirst)
{
    RunResult r = run({"none.ini", "--stirct"});
    EXPECT_EQ(r.status, vt::exit_of(status::config::kMissing));
    EXPECT_EQ(r.out, vt::with_banner({"none.iniis not existed!"}));
    EXPECT_EQ(r.err, "vorlink: warning: unknown option --stirct, ignored (--strict refuses it)\n");

    r = run({"none.ini", "--strict", "--bogus"});
    EXPECT_EQ(r.status, vt::exit_of(kRefused));
    EXPECT_EQ(r.out, vt::with_banner({"Error:strict mode: unknown option --bogus"}));
}

// An idblock given to idb as a payload is named, in either layout; a chip
// of the table in any letter case, and a -QX name with no code, are no
// finding (the latter fails as it always has).
TEST_F(Strict, IdblocksAsPayloadsAndChipNames)
{
    ASSERT_EQ(run({"idb", "-o", "legacy.idb", "ddr.bin", "usb.bin"}).status, 0);
    ASSERT_EQ(run({"idb", "-n", "-o", "new.idb", "ddr.bin"}).status, 0);
    for (const char* idb : {"legacy.idb", "new.idb"}) {
        const RunResult r = run({"idb", "--strict", "-o", "out.img", idb, "ddr.bin"});
        EXPECT_EQ(r.status, vt::exit_of(kRefused));
        EXPECT_EQ(r.out.substr(r.out.rfind("Error:")),
                  "Error:strict mode: input " + std::string(idb) + " is an idblock already, not a payload\n");
    }
    RunResult r = run(with(pack_with({"-c", "-qxf3"}), {"--strict"}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    r = run(pack_with({"-c", "-QX"}));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.status, 0);
}

// A mistake found twice is named once; a key before any section is named by
// its line.
TEST_F(Strict, FindingsAreNamedOnceWithTheirPlace)
{
    RunResult r = run(pack_with({"-x", "--nibd", "-x"}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "vorlink: warning: unknown option -x, ignored (--strict refuses it)\n"
                     "vorlink: warning: unknown option --nibd, ignored (--strict refuses it)\n");
    vt::write_text(dir / "job.ini", "K=V\n" + ini_with(""));
    r = run({"job.ini", "--strict"});
    EXPECT_EQ(r.status, vt::exit_of(kRefused));
    EXPECT_EQ(r.out, vt::with_banner({"Error:strict mode: line 1 \"K=V\" stands before any [section]"}));
}

// The largest values each check takes are taken, in strict mode too.
TEST_F(Strict, BoundaryValuesAreAccepted)
{
    const std::vector<std::vector<std::string>> accepted = {
        {"-v", "255.255"}, {"-v", "0"},        {"-r", "3"},           {"-r", "0"},
        {"-d", "00000000010"},  // eleven digits, zero-padded
        {"-d", "-2147483648"}, {"-s", "2147483647"}, {"-s", "+7"},
        {"-v", "0000000255.0000000001"},  // ten digits each, zero-padded
        {"-d", "5", "-d", "5"},           // the same value twice
    };
    for (const std::vector<std::string>& extra : accepted) {
        SCOPED_TRACE(extra[0] + " " + extra[1]);
        std::vector<std::string> args = pack_with(extra);
        args.insert(args.begin() + 1, "--strict");
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("Error:"), std::string::npos) << r.out;
    }
}

}  // namespace
