// SPDX-License-Identifier: MIT
// End-to-end: the names of a pack's loader entries against what idb -l
// builds from. A pack whose loader entries are named neither FlashData nor
// FlashBoot (or lack one of them) says so, with the names its files gave and
// the rule that gave them, and packs the image as asked; --strict refuses
// it. idb -l of such an image names the entry it misses and the loader
// entries it found, before the line and the status it has always ended
// with.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::RunResult;

const char* const kByFile = "an entry is named by its file name up to the first dot";
const char* const kByKey = "an entry is named by the value of its LOADERn key";

// The finding of a pack whose loader entries lack `missing`.
std::string finding(const std::string& missing, const std::string& entries, const char* rule)
{
    return "no loader entry is named " + missing + " (entries: " + entries + "; " + rule +
           "), so idb -l cannot build an idblock of this image";
}

struct NamesCase {
    const char* name;
    std::vector<std::string> loaders;  // the -3 files; empty: the configuration file job.ini
    std::string loaderSection;         // job.ini's [LOADER_OPTION]
    std::string finding;               // empty: none
    std::vector<std::string> idbLines; // what idb -l of the image says after its layout line; empty: it builds
    bool newIdb = false;
};

const NamesCase kCases[] = {
    {"BothThere", {"FlashData.bin", "FlashBoot.bin"}, "", "", {}},
    {"FlashBootMissing", {"vendor/spl-2024.01.bin", "FlashData.bin"}, "",
     finding("FlashBoot", "spl-2024, FlashData", kByFile),
     {"no loader entry named FlashBoot (found: spl-2024, FlashData)", "Failed to create idblock,ret=-1"}},
    {"FlashDataMissing", {"FlashBoot.bin", "ddr.bin"}, "", finding("FlashData", "FlashBoot, ddr", kByFile),
     {"no loader entry named FlashData (found: FlashBoot, ddr)", "Failed to create idblock,ret=-3"}},
    {"BothMissing", {"vendor/spl-2024.01.bin"}, "", finding("FlashData or FlashBoot", "spl-2024", kByFile),
     {"no loader entry named FlashData (found: spl-2024)", "no loader entry named FlashBoot (found: spl-2024)",
      "Failed to create idblock,ret=-1"}},
    // The name ends at the file name's first dot; a directory's dots count
    // for nothing, and the letter case is idb -l's: any.
    {"DottedFileNames", {"FlashData.v2.bin", "dir.d/FlashBoot.2024.01.bin"}, "", "", {}},
    {"AnyLetterCase", {"flashdata.bin", "FLASHBOOT.bin"}, "", "", {}},
    // A new idblock is built from the FlashHead -n makes and every loader
    // entry, whatever its name.
    {"NewIdblockTakesAnyName", {"vendor/spl-2024.01.bin"}, "", "", {}, true},
    // A configuration file names each entry by its LOADERn value, whatever
    // its file is called.
    {"ConfigFileFlashBootMissing", {},
     "NUM=2\nLOADER1=FlashData\nLOADER2=Boot\nFlashData=FlashData.bin\nBoot=FlashBoot.bin\n",
     finding("FlashBoot", "FlashData, Boot", kByKey),
     {"no loader entry named FlashBoot (found: FlashData, Boot)", "Failed to create idblock,ret=-1"}},
    {"ConfigFileNamesOverFileNames", {},
     "NUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\nFlashData=vendor/spl-2024.01.bin\nFlashBoot=ddr.bin\n", "", {}},
};

class LoaderNames : public testing::TestWithParam<NamesCase> {
protected:
    vt::TempDir dir;
    const Bytes previous = vt::pattern(700, 9);

    LoaderNames()
    {
        fs::create_directories(dir / "vendor");
        fs::create_directories(dir / "dir.d");
        for (const char* name : {"ddr.bin", "FlashData.bin", "FlashBoot.bin", "vendor/spl-2024.01.bin",
                                 "FlashData.v2.bin", "dir.d/FlashBoot.2024.01.bin", "flashdata.bin", "FLASHBOOT.bin"}) {
            vt::write_bytes(dir / name, vt::pattern(3000, static_cast<std::uint32_t>(std::string(name).size())));
        }
    }

    RunResult run(const std::vector<std::string>& args) { return vt::run_tool(args, dir.path()); }

    // The pack of out.img the case asks for, with --strict or without.
    std::vector<std::string> pack_args(const NamesCase& c, bool strict)
    {
        if (c.loaders.empty()) {
            vt::write_text(dir / "job.ini", "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=out.img\n"
                                            "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\n[LOADER_OPTION]\n" +
                                                c.loaderSection);
            std::vector<std::string> args = {"job.ini"};
            if (strict) args.push_back("--strict");
            return args;
        }
        std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin"};
        if (strict) args.insert(args.begin() + 1, "--strict");
        if (c.newIdb) args.push_back("-n");
        for (const std::string& loader : c.loaders) args.insert(args.end(), {"-3", loader});
        args.insert(args.end(), {"-o", "out.img"});
        return args;
    }
};

TEST_P(LoaderNames, WarnedRefusedAndNamed)
{
    const NamesCase& c = GetParam();

    // Plain: the image is packed as asked, the finding said on standard
    // error.
    RunResult r = run(pack_args(c, false));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("Info:Pack loader ok.\n")) << r.out;
    EXPECT_EQ(r.err, c.finding.empty() ? std::string() : "vorlink: warning: " + c.finding + "\n");
    const Bytes image = vt::read_bytes(dir / "out.img");

    // idb -l of that image: built, or the entries missing named before the
    // line and the status it has always had.
    r = run({"idb", "-l", "-o", "out.idb", "out.img"});
    if (c.idbLines.empty()) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(fs::exists(dir / "out.idb"));
    } else {
        std::string expected = c.newIdb ? "creating new idblock from loader...\n" : "creating idblock from loader...\n";
        for (const std::string& line : c.idbLines) expected += line + "\n";
        EXPECT_TRUE(r.out.ends_with("\n" + expected)) << r.out;
        EXPECT_EQ(r.status, vt::exit_of(status::idb::kFromLoader));
        EXPECT_FALSE(fs::exists(dir / "out.idb"));
    }

    // --strict: refused with the finding, the previous image kept; the same
    // job without a finding packs the same image.
    vt::write_bytes(dir / "out.img", previous);
    r = run(pack_args(c, true));
    if (c.finding.empty()) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(vt::read_bytes(dir / "out.img").size(), image.size());
    } else {
        EXPECT_EQ(r.status, vt::exit_of(status::kStrictRefused)) << r.out;
        EXPECT_NE(r.out.find("\nError:strict mode: " + c.finding + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Info:"), std::string::npos) << r.out;
        EXPECT_EQ(vt::read_bytes(dir / "out.img"), previous);
    }
}

INSTANTIATE_TEST_SUITE_P(Pack, LoaderNames, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

// A pack without loader entries is no finding: the run refuses it as it
// always has, in strict mode too.
TEST_F(LoaderNames, NoLoaderEntriesAreRefusedByThePackNotByStrictMode)
{
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "--strict" : "plain");
        std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-o", "out.img"};
        if (strict) args.insert(args.begin() + 1, "--strict");
        const RunResult r = run(args);
        EXPECT_TRUE(r.out.ends_with("\nloader entry is blank\n")) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, vt::exit_of(status::pack::kNoLoaderEntry));
    }
}

// A configuration file that builds the idblock of its image too: the pack
// warns and packs, then the idblock's failure names the entry missing; the
// status is the one a failed idblock has always had.
TEST_F(LoaderNames, ConfigFileIdblockNamesTheMissingEntry)
{
    vt::write_text(dir / "job.ini", "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=out.img\n"
                                    "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\n[FLAG]\nCREATE_IDB=true\n"
                                    "[LOADER_OPTION]\nNUM=1\nLOADER1=FlashBoot\nFlashBoot=FlashBoot.bin\n");
    const RunResult r = run({"job.ini"});
    EXPECT_EQ(r.out, vt::with_banner({"Info:Pack loader ok.", "creating idblock from loader...",
                                      "no loader entry named FlashData (found: FlashBoot)",
                                      "Failed to create idblock,ret=-3"}));
    EXPECT_EQ(r.err, "vorlink: warning: " + finding("FlashData", "FlashBoot", kByKey) + "\n");
    EXPECT_EQ(r.status, vt::exit_of(status::config::kIdbFailed));
    EXPECT_TRUE(fs::exists(dir / "out.img"));
    EXPECT_FALSE(fs::exists(dir / "idblock.img"));
}

}  // namespace
