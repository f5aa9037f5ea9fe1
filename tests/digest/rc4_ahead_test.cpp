// SPDX-License-Identifier: MIT
// The keystream made ahead on a second thread against textbook RC4: the
// pieces joined are the keystream, whatever the piece and total sizes, and a
// run given up early ends without waiting for pieces nobody takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "digest/rc4.h"
#include "digest/rc4_ahead.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

TEST(Rc4KeystreamAhead, PiecesJoinedAreTheKeystream)
{
    struct Case {
        std::size_t piece;
        std::uint64_t total;
    };
    const std::size_t table = digest::kRc4PrecomputedLength;
    for (const Case& c : {Case{4096, 4096}, Case{4096, 1}, Case{1000, 10 * 1000 + 1}, Case{65536, table},
                          Case{65536, table + 65536 * 3 + 17}, Case{table, 3 * table}, Case{1, 600}}) {
        SCOPED_TRACE("piece " + std::to_string(c.piece) + " total " + std::to_string(c.total));
        vt::Bytes expected(static_cast<std::size_t>(c.total), 0);
        vt::ref_rc4(expected.data(), expected.size());
        vt::Bytes first(c.piece);
        vt::Bytes second(c.piece);
        digest::Rc4KeystreamAhead ahead(first.data(), second.data(), c.piece, c.total);
        vt::Bytes joined;
        while (const std::uint8_t* piece = ahead.next()) {
            const std::size_t n = std::min<std::size_t>(c.piece, expected.size() - joined.size());
            joined.insert(joined.end(), piece, piece + n);
        }
        EXPECT_TRUE(joined == expected);
        EXPECT_EQ(ahead.next(), nullptr);
    }
}

TEST(Rc4KeystreamAhead, GivenUpEarly)
{
    vt::Bytes first(4096);
    vt::Bytes second(4096);
    for (int taken : {0, 1, 2, 5}) {
        digest::Rc4KeystreamAhead ahead(first.data(), second.data(), 4096, 1 << 20);
        for (int k = 0; k < taken; ++k) ASSERT_NE(ahead.next(), nullptr);
    }
}

}  // namespace
