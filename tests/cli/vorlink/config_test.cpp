// SPDX-License-Identifier: MIT
// End-to-end: whole pack jobs described by a configuration file. The tool
// runs as a copy in a program directory of its own, which no job may touch.

#include <gtest/gtest.h>
#include <utility>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cli/vorlink/statuses.h"
#include "support/pack_inputs.h"
#include "support/idb_head.h"
#include "support/idblock_check.h"
#include "support/image_reader.h"
#include "support/tool.h"

using namespace vorlink_cli;

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::RunResult;
using vt::TempDir;

class ConfigPack : public testing::Test {
protected:
    ConfigPack()
    {
        exe = vt::copy_tool_into(programDir.path());
        vt::PackInputBytes inputs = vt::write_pack_inputs(work.path(), vt::kConfigInputs);
        ddr = std::move(inputs.ddr);
        usb = std::move(inputs.usb);
        data = std::move(inputs.data);
        boot = std::move(inputs.boot);
    }

    RunResult run(const std::string& ini, const std::string& name = "build.ini")
    {
        vt::write_text(work / name, ini);
        return vt::run_tool({name}, work.path(), exe);
    }

    // Nothing but the tool itself may be left in its directory.
    void expect_program_dir_clean()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(programDir.path())) names.push_back(entry.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"vorlink"});
    }

    static std::string complete(const std::string& extra = "")
    {
        return "[CHIP_NAME]\nNAME=QXF3\n"
               "[VERSION]\nMAJOR=1\nMINOR=5\n"
               "[OUTPUT]\nPATH=out.img\n"
               "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\nSleep=30\n"
               "[CODE472_OPTION]\nNUM=1\nPath1=usb.bin\nSleep=-4\n"
               "[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
               "FlashData=bin\\FlashData.bin\nFlashBoot=bin/boot_v2.bin\n" +
               extra;
    }

    TempDir work;
    TempDir programDir;
    fs::path exe;
    Bytes ddr, usb, data, boot;
};

TEST_F(ConfigPack, PacksTheJobWithoutTouchingTheProgramDirectory)
{
    const RunResult r = run(complete());
    EXPECT_EQ(r.out, vt::with_banner({"Info:Pack loader ok."}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_program_dir_clean();

    const vt::LoaderImage img = vt::read_packed_image(vt::read_bytes(work / "out.img"));
    EXPECT_EQ(img.tag, "BOOT");
    EXPECT_EQ(img.version, 0x0105u);
    EXPECT_EQ(img.chip, 0x80u);
    ASSERT_EQ(img.e471().size(), 1u);
    ASSERT_EQ(img.e472().size(), 1u);
    ASSERT_EQ(img.loader().size(), 2u);
    EXPECT_EQ(img.e471()[0].name, "ddr");
    EXPECT_EQ(img.e471()[0].delay, 30);
    EXPECT_EQ(img.e472()[0].delay, -4);
    // The second loader file was packed from boot_v2.bin under its LOADER name.
    EXPECT_EQ(img.loader()[0].name, "FlashData");
    EXPECT_EQ(img.loader()[1].name, "FlashBoot");
    EXPECT_EQ(img.plain(img.loader()[1]), vt::padded_image(boot));
    EXPECT_EQ(img.plain(img.e471()[0]), vt::padded_image(ddr));
}

TEST_F(ConfigPack, GivesTheSameImageAsThePackCommand)
{
    ASSERT_EQ(run(complete("[FLAG]\n471_RC4_OFF=true\n")).status, 0);
    const Bytes fromIni = vt::read_bytes(work / "out.img");
    fs::copy_file(work / "bin/boot_v2.bin", work / "bin/FlashBoot.bin");
    const RunResult r = vt::run_tool({"pack", "-c", "-QXF3", "-v", "1.5", "-r", "2", "-d", "30", "-s", "-4", "-1",
                                      "ddr.bin", "-2", "usb.bin", "-3", "bin/FlashData.bin", "-3", "bin/FlashBoot.bin",
                                      "-o", "cmd.img"},
                                     work.path(), exe);
    ASSERT_EQ(r.status, 0) << r.out;
    Bytes fromCmd = vt::read_bytes(work / "cmd.img");
    ASSERT_EQ(fromCmd.size(), fromIni.size());
    // Everything but the release time and the trailer that covers it.
    std::copy(fromIni.begin() + 14, fromIni.begin() + 21, fromCmd.begin() + 14);
    EXPECT_TRUE(std::equal(fromCmd.begin(), fromCmd.end() - 4, fromIni.begin()));
}

struct StatusCase {
    const char* label;
    std::string ini;
    std::string line;
    int status;
};

class ConfigStatus : public ConfigPack, public testing::WithParamInterface<StatusCase> {};

TEST_P(ConfigStatus, ChecksInOrder)
{
    const StatusCase& c = GetParam();
    const RunResult r = run(c.ini);
    EXPECT_EQ(r.out, vt::with_banner({c.line}));
    EXPECT_EQ(r.status, vt::exit_of(c.status));
    // A failing job leaves no output, not even when the packer got as far as
    // opening it.
    EXPECT_FALSE(fs::exists(work / "out.img"));
    expect_program_dir_clean();
}

const std::string kOutput = "[OUTPUT]\nPATH=out.img\n";
const std::string kLoaders = "[LOADER_OPTION]\nNUM=1\nLOADER1=FlashBoot\nFlashBoot=bin/boot_v2.bin\n";
const std::string kCode471 = "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\n";

INSTANTIATE_TEST_SUITE_P(
    ConfigPack, ConfigStatus,
    testing::Values(
        StatusCase{"NoChip", "[VERSION]\nMAJOR=1\n" + kOutput + kLoaders + kCode471, "chip is blank!", status::pack::kNoChip},
        StatusCase{"EmptyChipName", "[CHIP_NAME]\nNAME=\n[VERSION]\nMAJOR=1\n" + kOutput + kLoaders + kCode471,
                   "chip is blank!", status::pack::kNoChip},
        StatusCase{"NoVersion", "[CHIP_NAME]\nNAME=QXF3\n" + kOutput + kLoaders + kCode471, "version is blank!", status::pack::kNoVersion},
        StatusCase{"NoOutput", "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n" + kLoaders + kCode471,
                   "output is blank", status::pack::kNoOutput},
        StatusCase{"NoLoaderKey",
                   "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n" + kOutput + "[LOADER_OPTION]\nNUM=1\n" + kCode471,
                   "loader entry is blank", status::pack::kNoLoaderEntry},
        StatusCase{"No471AfterARenamedLoader",
                   "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n" + kOutput + kLoaders + "[CODE471_OPTION]\nNUM=0\nPath1=ddr.bin\n",
                   "471 entry is blank", status::pack::kNo471Entry},
        StatusCase{"NegativeCountReadsNothing",
                   "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n" + kOutput + kLoaders + "[CODE471_OPTION]\nNUM=-3\nPath1=ddr.bin\n",
                   "471 entry is blank", status::pack::kNo471Entry},
        StatusCase{"ChipWithItsOwnDash", "[CHIP_NAME]\nNAME=-QXF3\n[VERSION]\nMAJOR=1\n" + kOutput + kLoaders + kCode471,
                   "Error:Chip is invalid,must be started with -QX or -QY!", loader::kPackBadChip},
        StatusCase{"PackerFailsOnAMissing471File",
                   "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n" + kOutput + kLoaders + "[CODE471_OPTION]\nNUM=1\nPath1=gone.bin\n",
                   "Error:open gone.bin failed,err=2", loader::kPack471Failed},
        StatusCase{"LoaderNameWithASlash",
                   "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n" + kOutput + kCode471 +
                       "[LOADER_OPTION]\nNUM=2\nLOADER1=FlashBoot\nFlashBoot=bin/boot_v2.bin\nLOADER2=../FlashData\n"
                       "../FlashData=bin/FlashData.bin\n",
                   "Error:Invalid loader name=../FlashData,an entry name cannot contain /", -14}),
    [](const testing::TestParamInfo<StatusCase>& info) { return info.param.label; });

TEST_F(ConfigPack, MissingAndUnreadableConfigurationFiles)
{
    RunResult r = vt::run_tool({"missing.ini"}, work.path(), exe);
    EXPECT_EQ(r.out, vt::with_banner({"missing.iniis not existed!"}));
    EXPECT_EQ(r.status, vt::exit_of(status::config::kMissing));

    // A socket exists but cannot be opened as a file, even by root.
    const fs::path socketPath = work / "sock.ini";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    r = vt::run_tool({"sock.ini"}, work.path(), exe);
    close(fd);
    EXPECT_EQ(r.out, vt::with_banner({"failed to load sock.ini"}));
    EXPECT_EQ(r.status, vt::exit_of(status::config::kUnreadable));

    // Any argument holding ".ini" is a configuration path; the rest are ignored.
    vt::write_text(work / "b.ini.old", complete());
    r = vt::run_tool({"b.ini.old", "ignored", "-x"}, work.path(), exe);
    EXPECT_EQ(r.out, vt::with_banner({"Info:Pack loader ok."}));
    EXPECT_EQ(r.status, 0);
}

TEST_F(ConfigPack, VersionAndFlagReadings)
{
    struct Case {
        std::string version;
        std::string flags;
        std::uint32_t code;
        int rc4Disable;
        int bootRc4Off;
    };
    const Case cases[] = {
        {"MAJOR=1\nMINOR=5\n", "", 0x0105, 0, 0},
        {"MAJOR=2\n", "471_RC4_OFF=true\n", 0x0200, 0, 1},
        {"MINOR=5\n", "RC4_OFF=TRUE\n", 0x0005, 1, 0},
        {"MAJOR=3\n", "RC4_OFF=True\n471_RC4_OFF=tRuE\n", 0x0300, 1, 1},
        {"MAJOR=3\n", "RC4_OFF=1\n471_RC4_OFF=yes\n", 0x0300, 0, 0},
        {"MAJOR=3\n", "RC4_OFF= true\n471_RC4_OFF=true \n", 0x0300, 0, 1},  // the end of a line is stripped
    };
    for (const Case& c : cases) {
        const std::string ini = "[CHIP_NAME]\nNAME=qxf1\n[VERSION]\n" + c.version + "[FLAG]\n" + c.flags + kOutput +
                                kLoaders + kCode471;
        const RunResult r = run(ini);
        ASSERT_EQ(r.status, 0) << r.out;
        const vt::LoaderImage img = vt::read_packed_image(vt::read_bytes(work / "out.img"));
        EXPECT_EQ(img.chip, 0x60u);
        EXPECT_EQ(img.version, c.code) << c.version;
        EXPECT_EQ(img.rc4Disable, c.rc4Disable) << c.flags;
        EXPECT_EQ(img.bootRc4Off, c.bootRc4Off) << c.flags;
    }
}

TEST_F(ConfigPack, NumberedPathKeys)
{
    for (int i = 0; i < 12; ++i) vt::write_bytes(work / ("p" + std::to_string(i) + ".bin"), vt::pattern(10, i));
    fs::create_directory(work / "sub");
    vt::write_bytes(work / "sub/p2.bin", vt::pattern(10, 2));
    struct Case {
        std::string section;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        // Only as many positions as NUM says are asked for.
        {"NUM=2\nPath1=p1.bin\nPath3=p3.bin\n", {"p1"}},
        // Position 10 is the key "Path:", position 11 "Path;".
        {"NUM=10\nPath1=p1.bin\nPath9=p9.bin\nPath:=p10.bin\nPath;=p11.bin\nPath10=p0.bin\n", {"p1", "p9", "p10"}},
        // Counts past the last suffix character stop there instead of running on.
        {"NUM=2147483647\nPath1=p1.bin\nPath;=p11.bin\n", {"p1", "p11"}},
        {"NUM=3x\nPath1=p1.bin\nPath2=sub\\p2.bin\nPath3=p3.bin\n", {"p1", "p2", "p3"}},
    };
    for (const Case& c : cases) {
        const std::string ini = "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n" + kOutput + kLoaders +
                                "[CODE471_OPTION]\n" + c.section;
        const RunResult r = run(ini);
        ASSERT_EQ(r.status, 0) << r.out;
        const vt::LoaderImage img = vt::read_packed_image(vt::read_bytes(work / "out.img"));
        std::vector<std::string> names;
        for (const vt::ImageRecord& e : img.e471()) names.push_back(e.name);
        EXPECT_EQ(names, c.names) << c.section;
    }
}

TEST_F(ConfigPack, RenamedLoadersAreReadStraightFromTheirFiles)
{
    // A loader file whose name differs from its LOADER name is packed from
    // where it is, under the LOADER name; a missing one is reported by the
    // packer with the path as the configuration gives it ("\" read as "/").
    const std::string head = "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n" + kOutput + kCode471 +
                             "[LOADER_OPTION]\nNUM=3\nLOADER1=FlashData\nFlashData=bin\\FlashData.bin\n"
                             "LOADER2=Boot\nBoot=bin/boot_v2.bin\nLOADER3=Other\n";
    vt::write_bytes(work / "out.img", ddr);
    // Boot is no FlashBoot: the pack says so, and packs it as it is.
    const std::string noFlashBoot =
        "vorlink: warning: no loader entry is named FlashBoot (entries: FlashData, Boot, Other; an entry is named "
        "by the value of its LOADERn key), so idb -l cannot build an idblock of this image\n";
    RunResult r = run(head + "Other=nope\\ddr.bin\n");
    EXPECT_EQ(r.out, vt::with_banner({"Error:open nope/ddr.bin failed,err=2"}));
    EXPECT_EQ(r.status, vt::exit_of(loader::kPackLoaderFailed));
    EXPECT_EQ(r.err, noFlashBoot);
    EXPECT_EQ(vt::read_bytes(work / "out.img"), ddr) << "the previous image stays";
    expect_program_dir_clean();

    r = run(head + "Other=ddr.bin\n");
    ASSERT_EQ(r.out, vt::with_banner({"Info:Pack loader ok."}));
    EXPECT_EQ(r.err, noFlashBoot);
    expect_program_dir_clean();
    const vt::LoaderImage img = vt::read_packed_image(vt::read_bytes(work / "out.img"));
    ASSERT_EQ(img.loader().size(), 3u);
    const std::string names[] = {"FlashData", "Boot", "Other"};
    const Bytes* contents[] = {&data, &boot, &ddr};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(img.loader()[i].name, names[i]);
        EXPECT_EQ(img.plain(img.loader()[i]), vt::padded_image(*contents[i])) << names[i];
    }
}

TEST_F(ConfigPack, NewIdbHeadsCarryTheParameterWords)
{
    const std::string ini = complete(
        "[SYSTEM]\nNEWIDB=True\nKEEPCERT=true\n"
        "[BOOT0_PARAM]\nWORD_0=0x10\nWORD_1=010\nWORD_2=16k\nWORD_3=-1\nWORD_4=7 # note\nWORD_5=\nWORD_9=0X2a\n"
        "[BOOT1_PARAM]\nWORD_0=1\nWORD_7=4294967295\nWORD_8=9\n"
        "[LOADER1_PARAM]\nLOAD_ADDR=0x200\n"
        "[LOADER2_PARAM]\nLOAD_ADDR=zz\nFLAG=3\n"
        "[LOADER3_PARAM]\nLOAD_ADDR=1\nFLAG=1\n");
    const RunResult r = run(ini);
    ASSERT_EQ(r.out, vt::with_banner({"Info:Pack loader ok."}));
    expect_program_dir_clean();

    const vt::LoaderImage img = vt::read_packed_image(vt::read_bytes(work / "out.img"));
    EXPECT_EQ(img.tag, "LDR ");
    ASSERT_EQ(img.e471().at(0).name, "UsbHead");
    ASSERT_EQ(img.loader().at(0).name, "FlashHead");

    vt::HeadExpectation want;
    want.headSize = 4096;
    // WORD_2 has a tail and WORD_4 a blank before its comment: both refused.
    // There are only eight boot1 words: WORD_8 is not read.
    want.boot0 = {16, 8, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0, 42};
    want.boot1 = {1, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF};

    want.images = {ddr, usb};
    vt::expect_new_idb_head(img.plain(img.e471().at(0)), want, "usb head");

    want.images = {data, boot};
    // LOADER1_PARAM without FLAG; LOADER2_PARAM with a refused address; pair
    // 3 belongs to a position without a file and so to no image.
    want.imageParams = {0x200, 0, 0xFFFFFFFF, 3};
    vt::expect_new_idb_head(img.plain(img.loader().at(0)), want, "flash head");
}

// The fourth loader position has parameter words of its own, as the first
// three have.
TEST_F(ConfigPack, FourthLoaderParamReachesTheFlashHead)
{
    const Bytes third = vt::pattern(700, 5);
    const Bytes fourth = vt::pattern(4100, 6);
    vt::write_bytes(work / "bin/third.bin", third);
    vt::write_bytes(work / "bin/fourth.bin", fourth);
    const RunResult r = run("[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=out.img\n"
                            "[CODE471_OPTION]\nNUM=1\nPath1=ddr.bin\n[SYSTEM]\nNEWIDB=true\n"
                            "[LOADER_OPTION]\nNUM=4\nLOADER1=FlashData\nLOADER2=FlashBoot\nLOADER3=Third\n"
                            "LOADER4=Fourth\nFlashData=bin/FlashData.bin\nFlashBoot=bin/boot_v2.bin\n"
                            "Third=bin/third.bin\nFourth=bin/fourth.bin\n"
                            "[LOADER3_PARAM]\nLOAD_ADDR=0x3000\n[LOADER4_PARAM]\nLOAD_ADDR=0x4000\nFLAG=1\n");
    ASSERT_EQ(r.out, vt::with_banner({"Info:Pack loader ok."}));

    const vt::LoaderImage img = vt::read_packed_image(vt::read_bytes(work / "out.img"));
    ASSERT_EQ(img.loader().at(0).name, "FlashHead");
    vt::HeadExpectation want;
    want.images = {data, boot, third, fourth};
    want.imageParams = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0x3000, 0, 0x4000, 1};
    vt::expect_new_idb_head(img.plain(img.loader().at(0)), want, "flash head");
}

TEST_F(ConfigPack, CreateIdbBuildsTheIdblockOfTheNewImage)
{
    struct Case {
        const char* label;
        std::string ini;
        std::vector<std::string> lines;
        int status;
        std::string idblock;  // where the idblock must be, empty for none
    };
    const std::string base = complete("[FLAG]\nCREATE_IDB=true\n");
    const Case cases[] = {
        {"DefaultPath", base, {"Info:Pack loader ok.", "creating idblock from loader...",
                               "idblock binary saving at idblock.img"}, 0, "idblock.img"},
        {"OwnPath", base + "[OUTPUT]\nIDB_PATH=bin/own.img\n",
         {"Info:Pack loader ok.", "creating idblock from loader...", "idblock binary saving at bin/own.img"}, 0,
         "bin/own.img"},
        {"BuilderFails",
         "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\n" + kOutput + kCode471 + "[FLAG]\nCREATE_IDB=true\n" +
             "[LOADER_OPTION]\nNUM=1\nLOADER1=FlashData\nFlashData=bin/FlashData.bin\n",
         {"Info:Pack loader ok.", "creating idblock from loader...", "no loader entry named FlashBoot (found: FlashData)",
          "Failed to create idblock,ret=-1"},
         -7, ""},
        {"PackerFails", base + "[CODE472_OPTION]\nPath1=gone.bin\n", {"Error:open gone.bin failed,err=2"}, -9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(work / "idblock.img");
        const RunResult r = run(c.ini);
        std::string expected(vt::kBanner);
        for (const std::string& line : c.lines) expected += line + "\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, vt::exit_of(c.status));
        expect_program_dir_clean();
        if (c.idblock.empty()) {
            EXPECT_FALSE(fs::exists(work / "idblock.img"));
        } else {
            vt::expect_legacy_idb(vt::read_bytes(work / c.idblock), data, boot, false, c.label);
        }
    }
}

TEST_F(ConfigPack, CreateIdbWithNewIdbBuildsANewIdblock)
{
    for (const bool plain : {false, true}) {
        const std::string ini = complete(std::string("[SYSTEM]\nNEWIDB=true\nKEEPCERT=true\n[FLAG]\nCREATE_IDB=true\n") +
                                         (plain ? "RC4_OFF=true\n" : "") +
                                         "[BOOT0_PARAM]\nWORD_1=0x11\n[LOADER2_PARAM]\nLOAD_ADDR=0x60000000\nFLAG=2\n");
        const RunResult r = run(ini);
        EXPECT_EQ(r.out, vt::with_banner({"Info:Pack loader ok.", "creating new idblock from loader...",
                                          "idblock binary saving at idblock.img"}));
        EXPECT_EQ(r.status, 0);
        expect_program_dir_clean();
        vt::HeadExpectation want;
        want.headSize = 4096;
        want.images = {data, boot};
        want.imageParams = {0xFFFFFFFF, 0, 0x60000000, 2};
        want.boot0[1] = 0x11;
        vt::expect_new_idb(vt::read_bytes(work / "idblock.img"), want, !plain, plain ? "plain" : "scrambled");
    }
}

// The example configuration of docs/usage.md, run as a user would run it.
TEST_F(ConfigPack, TheGuidesExampleRunsAndIsShownWhole)
{
    const fs::path source = VORLINK_SOURCE_DIR;
    const Bytes example = vt::read_bytes(source / "examples/build.ini");
    const Bytes readme = vt::read_bytes(source / "docs/usage.md");
    EXPECT_NE(std::search(readme.begin(), readme.end(), example.begin(), example.end()), readme.end())
        << "docs/usage.md must show examples/build.ini unchanged";

    vt::write_bytes(work / "build.ini", example);
    vt::write_bytes(work / "ddr_init.bin", ddr);
    vt::write_bytes(work / "usb_plug.bin", usb);
    vt::write_bytes(work / "FlashData.bin", data);
    vt::write_bytes(work / "boot_v2.bin", boot);
    const RunResult r = vt::run_tool({"build.ini"}, work.path(), exe);
    EXPECT_EQ(r.out, vt::with_banner({"Info:Pack loader ok.", "creating idblock from loader...",
                                      "idblock binary saving at idblock.img"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    expect_program_dir_clean();

    // The idblock of the packed FlashData and FlashBoot entries is the one
    // built straight from the two files.
    const RunResult direct = vt::run_tool({"idb", "-o", "direct.img", "FlashData.bin", "boot_v2.bin"}, work.path(), exe);
    ASSERT_EQ(direct.status, 0) << direct.out;
    EXPECT_EQ(vt::read_bytes(work / "idblock.img"), vt::read_bytes(work / "direct.img"));
    const vt::LoaderImage img = vt::read_packed_image(vt::read_bytes(work / "image.bin"));
    ASSERT_EQ(img.loader().size(), 2u);
    EXPECT_EQ(img.loader()[1].name, "FlashBoot");
}

}  // namespace
