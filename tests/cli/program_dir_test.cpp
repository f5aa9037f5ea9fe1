// The tool finds its own directory however long its path is: the head files
// of a new-idblock pack are made there and removed again.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/tool.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramDir, HeadFilesWorkFromADirectoryWithAVeryLongPath)
{
    vt::TempDir work;
    vt::TempDir install;
    fs::path deep = install.path();
    while (deep.string().size() < 600) deep /= "a-rather-long-directory-name-for-the-tool";
    fs::create_directories(deep);
    const fs::path exe = vt::copy_tool_into(deep);
    vt::write_bytes(work / "ddr.bin", vt::pattern(100, 1));
    vt::write_bytes(work / "FlashBoot.bin", vt::pattern(3000, 2));

    const vt::RunResult run = vt::run_tool(
        {"pack", "-n", "-c", "-QXF3", "-v", "1", "-1", "ddr.bin", "-3", "FlashBoot.bin", "-o", "out.img"},
        work.path(), exe);
    EXPECT_TRUE(run.out.ends_with("Info:Pack loader ok.\n")) << run.out;
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(deep)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"vorlink"});
}

}  // namespace
