// SPDX-License-Identifier: MIT
// The reader of untrusted inputs: windows onto a file (their edges, a window
// of a window, reads past the end), the meter that bounds what reads cost,
// standard input spooled (and the spool's own failures), and the escaping of
// every name the tools print.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/tool.h"
#include "util/input_file.h"
#include "util/text.h"

namespace {

using vt::Bytes;

struct WindowCase {
    const char* name;
    std::uint64_t offset;  // of the window in the 1000-byte file
    std::uint64_t length;
    std::optional<std::uint64_t> size;  // the window's; nothing: no window is made
};

const WindowCase kWindows[] = {
    {"whole", 0, 1000, 1000},
    {"inside", 100, 200, 200},
    {"cut by the end", 900, 500, 100},
    {"empty at the end", 1000, 10, 0},
    {"past the end", 1001, 10, std::nullopt},
};

TEST(InputFileWindows, ShowTheirRangeAndNothingElse)
{
    vt::TempDir dir;
    const Bytes bytes = vt::pattern(1000, 1);
    vt::write_bytes(dir / "f", bytes);
    InputFile file;
    ASSERT_EQ(file.open((dir / "f").string()), 0);
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(c.name);
        const InputFile window = file.window(c.offset, c.length);
        if (!c.size) {
            EXPECT_FALSE(window.is_open());
            EXPECT_EQ(errno, EINVAL);
            continue;
        }
        ASSERT_TRUE(window.is_open());
        EXPECT_EQ(window.size(), *c.size);
        EXPECT_EQ(window.base(), c.offset);
        Bytes seen(static_cast<std::size_t>(*c.size));
        ASSERT_TRUE(window.read_at(0, seen.data(), seen.size()));
        EXPECT_TRUE(std::equal(seen.begin(), seen.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset)));
        // One byte past the window is refused, though the file goes on.
        std::uint8_t byte = 0;
        errno = 0;
        EXPECT_FALSE(window.read_at(*c.size, &byte, 1));
        EXPECT_EQ(errno, EIO);
        EXPECT_FALSE(window.read_at(~std::uint64_t{0}, &byte, 1)) << "an offset that wraps";
    }
    // A window of a window counts from the inner start.
    const InputFile outer = file.window(100, 500);
    const InputFile inner = outer.window(50, 1000);
    EXPECT_EQ(inner.base(), 150u);
    EXPECT_EQ(inner.size(), 450u);
    std::uint8_t first = 0;
    ASSERT_TRUE(inner.read_at(0, &first, 1));
    EXPECT_EQ(first, bytes[150]);
}

// A window reads through its file's descriptor, which stays open as long as
// the file or any window of it does; the last of them closes it.
TEST(InputFileWindows, ShareOneDescriptorThatTheLastCloses)
{
    vt::TempDir dir;
    const Bytes bytes = vt::pattern(1000, 2);
    vt::write_bytes(dir / "f", bytes);
    std::vector<InputFile> windows;
    int fd = -1;
    {
        InputFile file;
        ASSERT_EQ(file.open((dir / "f").string()), 0);
        fd = file.descriptor();
        for (std::uint64_t at = 0; at < 1000; at += 10) windows.push_back(file.window(at, 10));
        for (const InputFile& w : windows) EXPECT_EQ(w.descriptor(), fd);
    }
    std::uint8_t byte = 0;
    ASSERT_TRUE(windows.back().read_at(0, &byte, 1)) << "a window outlives its file";
    EXPECT_EQ(byte, bytes[990]);
    InputFile moved = std::move(windows.front());
    windows.clear();
    ASSERT_TRUE(moved.read_at(9, &byte, 1));
    EXPECT_EQ(byte, bytes[9]);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "closed while a window was left";
    moved = InputFile();
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "still open after the last window went";
}

// Every read is charged its bytes, or the cost of a call when it is smaller;
// windows made after the meter was set share it, an outer meter is charged
// too, and a read past the limit is refused without reading.
// Where data goes on past a hole, in a whole file and in a window of it (the
// window's own offsets): 1 MiB hole, 4 KiB of data, 1 MiB hole.
TEST(InputFileHoles, DataFromSkipsHolesInWindowOffsets)
{
    vt::TempDir dir;
    const std::string path = (dir / "sparse").string();
    constexpr std::uint64_t kMiB = 1 << 20;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const Bytes data(4096, 7);
        EXPECT_EQ(::pwrite(fd, data.data(), data.size(), kMiB), 4096);
        EXPECT_EQ(::ftruncate(fd, 2 * kMiB + 4096), 0);
        ::close(fd);
    }
    InputFile file;
    ASSERT_EQ(file.open(path), 0);
    if (file.data_from(0) == 0) GTEST_SKIP() << "the file system here does not tell holes (SEEK_DATA)";
    EXPECT_EQ(file.data_from(0), kMiB);
    EXPECT_EQ(file.data_from(kMiB + 100), kMiB + 100);  // inside the data
    EXPECT_EQ(file.data_from(kMiB + 4096), file.size());  // only a hole is left
    EXPECT_EQ(file.data_from(file.size() + 5), file.size());

    const InputFile window = file.window(4096, kMiB - 4096);  // ends where the data begins
    EXPECT_EQ(window.data_from(0), window.size());
    const InputFile middle = file.window(kMiB / 2, kMiB);
    EXPECT_EQ(middle.data_from(0), kMiB / 2);
}

TEST(ReadMeters, ChargeEveryReadAndRefuseAtTheLimit)
{
    vt::TempDir dir;
    vt::write_bytes(dir / "f", vt::pattern(100000, 2));
    InputFile file;
    ASSERT_EQ(file.open((dir / "f").string()), 0);
    ReadMeter outer(1u << 30);
    ReadMeter meter(3 * ReadMeter::kCallCost + 50000, &outer);
    file.set_meter(&meter);
    Bytes buffer(50000);
    ASSERT_TRUE(file.read_at(0, buffer.data(), 10));
    EXPECT_EQ(meter.spent(), ReadMeter::kCallCost);
    const InputFile window = file.window(1000, 60000);
    ASSERT_TRUE(window.read_at(0, buffer.data(), 50000));
    EXPECT_EQ(meter.spent(), ReadMeter::kCallCost + 50000);
    ASSERT_TRUE(window.read_at(0, buffer.data(), 1));
    EXPECT_EQ(outer.spent(), meter.spent());
    errno = 0;
    EXPECT_FALSE(file.read_at(0, buffer.data(), 2 * ReadMeter::kCallCost));
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(meter.spent(), 2 * ReadMeter::kCallCost + 50000) << "a refused read costs nothing";
    file.set_meter(nullptr);
    EXPECT_TRUE(file.read_at(0, buffer.data(), 50000)) << "without its meter the file reads again";
}

// Standard input that is a pipe is kept in an unnamed temporary file; when
// that cannot be made, the spool's directory is named, not the input.
TEST(Spooling, KeepsAPipeAndNamesWhereItCouldNot)
{
    vt::TempDir dir;
    const Bytes bytes = vt::pattern(200000, 3);
    const auto spooled = [&](InputFile& file, std::string& where) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ends[0]);
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = write(ends[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) _exit(1);
                done += static_cast<std::size_t>(n);
            }
            _exit(0);
        }
        close(ends[1]);
        const int err = file.spool(ends[0], &where);
        close(ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return err;
    };

    InputFile file;
    std::string where;
    setenv("TMPDIR", dir.path().c_str(), 1);
    ASSERT_EQ(spooled(file, where), 0);
    unsetenv("TMPDIR");
    EXPECT_EQ(where, "");
    ASSERT_EQ(file.size(), bytes.size());
    Bytes seen(bytes.size());
    ASSERT_TRUE(file.read_at(0, seen.data(), seen.size()));
    EXPECT_EQ(seen, bytes);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the spool has no name";

    const std::string missing = (dir / "no such dir").string();
    setenv("TMPDIR", missing.c_str(), 1);
    InputFile refused;
    const int err = spooled(refused, where);
    unsetenv("TMPDIR");
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(where, missing);
    EXPECT_FALSE(refused.is_open());
}

// Names are printed with every byte outside printable ASCII, and the
// backslash itself, as \xNN: a name can neither end a line nor drive the
// terminal.
TEST(Printable, EscapesWhatCouldChangeALine)
{
    const struct {
        std::string name;
        const char* shown;
    } cases[] = {
        {"plain name.bin", "plain name.bin"},
        {"nl\nout.img", "nl\\x0aout.img"},
        {"cr\rtab\t", "cr\\x0dtab\\x09"},
        {"\x1b]0;TITLE\x07", "\\x1b]0;TITLE\\x07"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"back\\slash", "back\\x5cslash"},
        {"\xc3\xa9t\xc3\xa9", "\\xc3\\xa9t\\xc3\\xa9"},
        {"\x7f", "\\x7f"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.name), c.shown);
}

}  // namespace
