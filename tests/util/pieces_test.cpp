// SPDX-License-Identifier: MIT
// A length in pieces: each whole but the last, together the whole length,
// none of them empty.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/pieces.h"

namespace {

struct Walked {
    std::uint64_t offset;
    std::size_t size;
    std::size_t index;
    bool operator==(const Walked&) const = default;
};

std::vector<Walked> walk(std::uint64_t length, std::size_t piece)
{
    std::vector<Walked> walked;
    for (const Piece p : Pieces(length, piece)) walked.push_back({p.offset, p.size, p.index});
    return walked;
}

TEST(Pieces, EachWholeButTheLast)
{
    struct Case {
        std::uint64_t length;
        std::size_t piece;
        std::vector<Walked> walked;
    };
    const Case cases[] = {
        {0, 4, {}},
        {4, 0, {}},
        {1, 4, {{0, 1, 0}}},
        {4, 4, {{0, 4, 0}}},
        {5, 4, {{0, 4, 0}, {4, 1, 1}}},
        {12, 4, {{0, 4, 0}, {4, 4, 1}, {8, 4, 2}}},
        {13, 4, {{0, 4, 0}, {4, 4, 1}, {8, 4, 2}, {12, 1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " in " << c.piece);
        EXPECT_EQ(walk(c.length, c.piece), c.walked);
        EXPECT_EQ(Pieces(c.length, c.piece).count(), c.walked.size());
    }
}

// A length near what 64 bits count ends where it should, its last piece
// short, without an offset that wraps round to the start.
TEST(Pieces, TheLargestLength)
{
    const std::uint64_t length = ~std::uint64_t{0};
    const std::size_t piece = std::size_t{1} << 63;
    EXPECT_EQ(walk(length, piece), (std::vector<Walked>{{0, piece, 0}, {piece, piece - 1, 1}}));
    EXPECT_EQ(Pieces(length, piece).count(), 2u);
}

}  // namespace
