// SPDX-License-Identifier: MIT
// The unpack job: what it tells of each entry, in the one-pass and the
// two-pass order alike, that a refused image leaves no entry file, that
// an entry whose file fails at its last step is told as not written, and
// that an image of many entries is read once.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/format.h"
#include "loader/unpack_job.h"
#include "support/file_state.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

using vt::Bytes;

// The events of a run, one word each: "extract <kind> <name>" or
// "skip <failure kind> <subject>".
struct Told {
    std::vector<std::string> lines;
    Progress progress()
    {
        return [this](const Event& e) {
            if (e.failure) {
                lines.push_back("skip " + std::to_string(static_cast<int>(e.failure->kind)) + " " + e.failure->subject);
            } else {
                lines.push_back("extract " + std::to_string(e.part) + " " + e.subject);
            }
        };
    }
};

Bytes scrambled_blocks(Bytes data)
{
    vt::ref_rc4_blocks(data.data(), data.size());
    return data;
}

TEST(UnpackJob, TellsEachEntryInBothOrders)
{
    const Bytes a = vt::pattern(4096, 1);
    const Bytes b = vt::pattern(2048, 2);
    for (const bool inOrder : {true, false}) {
        SCOPED_TRACE(inOrder ? "one pass" : "two passes");
        vt::ImageRecipe recipe = vt::loader_image(
            {vt::entry("FlashData", scrambled_blocks(a)), vt::entry("../up", scrambled_blocks(b)),
             vt::entry("FlashBoot", scrambled_blocks(b))});
        if (!inOrder) {
            // The last record names the first entry's data: the entries no
            // longer lie one after another, so the CRC-32 is checked first.
            recipe.entriesLoader[2].dataOffset = loader::kHeaderSize + 3 * loader::kRecordSize;
            recipe.entriesLoader[2].dataSize = static_cast<std::uint32_t>(a.size());
        }
        vt::TempDir dir;
        vt::write_bytes(dir / "image.bin", vt::build_image(recipe));
        std::filesystem::create_directory(dir / "out");

        Told told;
        const Result<bool> done = loader::unpack_image(
            {.image = (dir / "image.bin").string(), .dir = (dir / "out").string() + "/"}, told.progress());
        ASSERT_TRUE(done.ok());
        EXPECT_FALSE(*done);  // one entry has no file
        const std::string invalid = std::to_string(static_cast<int>(Fail::kEntryNameInvalid));
        EXPECT_EQ(told.lines, (std::vector<std::string>{"extract 4 FlashData", "extract 4 ../up",
                                                        "skip " + invalid + " ../up", "extract 4 FlashBoot"}));
        EXPECT_EQ(vt::read_bytes(dir / "out" / "FlashData.bin"), a);
        EXPECT_EQ(vt::read_bytes(dir / "out" / "FlashBoot.bin"), inOrder ? b : a);
        EXPECT_FALSE(std::filesystem::exists(dir / "up.bin"));
    }
}

TEST(UnpackJob, ARefusedImageLeavesNoEntryFile)
{
    vt::ImageRecipe recipe = vt::loader_image({vt::entry("FlashData", scrambled_blocks(vt::pattern(2048, 3)))});
    recipe.validCrc = false;
    vt::TempDir dir;
    vt::write_bytes(dir / "image.bin", vt::build_image(recipe));
    Told told;
    const Result<bool> done =
        loader::unpack_image({.image = (dir / "image.bin").string(), .dir = dir.path().string() + "/"},
                                   told.progress());
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.failure().kind, Fail::kImageBad);
    EXPECT_EQ(done.failure().value, -2);
    EXPECT_TRUE(told.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "FlashData.bin"));
}

// An entry small enough to sit in the output's buffer until the file is
// closed: its write succeeds and only the commit (the flush at close) meets
// the file-size limit. That failure is the entry's, told with its errno, in
// either order, and leaves no file.
TEST(UnpackJob, AFailedCommitIsToldAndLeavesNoFile)
{
    const Bytes a = vt::pattern(2048, 4);
    for (const bool inOrder : {true, false}) {
        SCOPED_TRACE(inOrder ? "one pass" : "two passes");
        vt::ImageRecipe recipe = vt::loader_image(
            {vt::entry("FlashData", scrambled_blocks(a)), vt::entry("FlashBoot", scrambled_blocks(a))});
        if (!inOrder) {
            recipe.entriesLoader[1].dataOffset = loader::kHeaderSize + 2 * loader::kRecordSize;
            recipe.entriesLoader[1].dataSize = static_cast<std::uint32_t>(a.size());
        }
        vt::TempDir dir;
        vt::write_bytes(dir / "image.bin", vt::build_image(recipe));
        std::filesystem::create_directory(dir / "out");
        const std::string out = (dir / "out").string() + "/";
        const std::string saveFailed = std::to_string(static_cast<int>(Fail::kEntrySave));
        const std::vector<std::string> expected{"extract 4 FlashData", "skip " + saveFailed + " " + out + "FlashData.bin",
                                                "extract 4 FlashBoot", "skip " + saveFailed + " " + out + "FlashBoot.bin"};
        const int status = vt::run_with_file_size_limit(1000, dir / "log", [&] {
            std::vector<int> errs;
            Told told;
            const Result<bool> done = loader::unpack_image(
                {.image = (dir / "image.bin").string(), .dir = out},
                [&](const Event& e) {
                    if (e.failure) errs.push_back(e.failure->err);
                    told.progress()(e);
                });
            return done.ok() && !*done && told.lines == expected &&
                   errs == std::vector<int>{EFBIG, EFBIG};
        });
        EXPECT_EQ(status, 0) << "the entries were not both told as not written, with EFBIG";
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    }
}

// Bytes this process has read so far (/proc/self/io), or nothing.
std::optional<std::uint64_t> bytes_read()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return std::nullopt;
}

// More entries than the process may have descriptors, and more than the 16
// outputs an OutputFile may hold open: the image is read once (as the
// kernel counts what the process reads) and every entry written, even with
// room for just the image and one more file.
TEST(UnpackJob, ManyEntriesReadTheImageOnceWhateverTheDescriptorLimit)
{
    if (!bytes_read()) GTEST_SKIP() << "no /proc/self/io to count reads with";
    for (const int count : {17, 200}) {
        SCOPED_TRACE(std::to_string(count) + " entries");
        vt::ImageRecipe recipe;
        for (int i = 0; i + 1 < count; ++i) recipe.entries471.push_back(vt::entry("e" + std::to_string(i), vt::pattern(3000, i)));
        recipe.entriesLoader = {vt::entry("FlashBoot", scrambled_blocks(vt::pattern(2048, 999)))};
        recipe.bootRc4Off = 1;  // 471 data stored plain
        vt::TempDir dir;
        vt::write_bytes(dir / "image.bin", vt::build_image(recipe));
        std::filesystem::create_directory(dir / "out");
        const std::uint64_t imageSize = std::filesystem::file_size(dir / "image.bin");
        std::fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The image's descriptor and one more, nothing for the directory;
            // under the sanitizers two more, for the pipe their checks of
            // memory open (without it they take every object for invalid).
#if defined(__SANITIZE_ADDRESS__)
            constexpr int kRoom = 4;
#else
            constexpr int kRoom = 2;
#endif
            const int spare = dup(0);
            if (spare < 0) _exit(2);
            close(spare);
            const rlimit two{static_cast<rlim_t>(spare + kRoom), static_cast<rlim_t>(spare + kRoom)};
            if (setrlimit(RLIMIT_NOFILE, &two) != 0) _exit(3);
            const std::uint64_t before = *bytes_read();
            const Result<bool> done = loader::unpack_image(
                {.image = (dir / "image.bin").string(), .dir = (dir / "out").string() + "/"}, nullptr);
            const std::uint64_t read = *bytes_read() - before;
            if (!done.ok() || !*done) _exit(4);
            // The header and records as the image is opened, then every byte
            // once as it is streamed; a second pass reads the entries again.
            _exit(read < imageSize * 3 / 2 ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 5) << "the image was read more than once";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(vt::names_in(dir / "out").size(), static_cast<std::size_t>(count));
        for (int i = 0; i + 1 < count; ++i) {
            EXPECT_EQ(vt::read_bytes(dir / "out" / ("e" + std::to_string(i) + ".bin")), vt::pattern(3000, i)) << i;
        }
        EXPECT_EQ(vt::read_bytes(dir / "out/FlashBoot.bin"), vt::pattern(2048, 999));
    }
}

}  // namespace
