// SPDX-License-Identifier: MIT
// The checked standard output of vorlink-inspect and vorlink-write: what is
// written arrives whole and in order, whatever the sizes of the pieces
// against the buffer's, and the first failed write is kept.

#include "cli/results.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/tool.h"

namespace {

// Standard output sent to a file for the life of the object.
class StdoutTo {
public:
    explicit StdoutTo(const char* path) : m_saved(::dup(STDOUT_FILENO))
    {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutTo()
    {
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    StdoutTo(const StdoutTo&) = delete;
    StdoutTo& operator=(const StdoutTo&) = delete;

private:
    int m_saved;
};

TEST(Results, PiecesOfEverySizeArriveWholeAndInOrder)
{
    const vt::TempDir dir;
    const std::string path = (dir / "out").string();
    constexpr std::size_t kBuffer = 1 << 16;
    std::string expected;
    {
        const StdoutTo redirect(path.c_str());
        cli_results::Results out;
        // Around the buffer's size: a piece that fills it but one byte, one
        // that does not fit what is left, pieces of exactly its size, past
        // it, and larger than the whole buffer.
        for (const std::size_t n : {std::size_t{10}, kBuffer - 11, std::size_t{2}, kBuffer - 3, std::size_t{1}, kBuffer,
                                    kBuffer + 1, 3 * kBuffer, std::size_t{5}}) {
            const std::string piece(n, static_cast<char>('a' + expected.size() % 26));
            out << piece;
            expected += piece;
        }
        out << 'x' << 42 << " " << std::uint64_t{18446744073709551615ULL} << " " << -7 << "\n";
        expected += "x42 18446744073709551615 -7\n";
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(out.error(), 0);
    }
    const vt::Bytes got = vt::read_bytes(path);
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);
}

TEST(Results, TheFirstFailedWriteIsKept)
{
    const StdoutTo redirect("/dev/full");
    cli_results::Results out;
    out << "short";
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
    // Later pieces, of any size, change nothing.
    out << std::string(3 << 16, 'z');
    EXPECT_FALSE(out.flush());
    EXPECT_EQ(out.error(), ENOSPC);
}

}  // namespace
