// SPDX-License-Identifier: MIT
// The SHA-2 family against the published example digests and against the
// system's coreutils, through every entry point: the member functions, the
// incremental interface with any split of the message, and the selector.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "digest/sha2.h"
#include "support/shasum.h"
#include "support/tool.h"

namespace {

using vt::Bytes;

// Each pair of digits becomes one byte, so "ba78" gives 0xba, 0x78. An odd last digit would be
// dropped by the division, and a pair without hex digits makes stoul throw.
Bytes from_hex(const std::string& hex)
{
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return out;
}

// The range stops before the string's terminator, so "abc" gives exactly 3 bytes.
Bytes from_text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One member of the family through its own functions: the one-shot call and
// an incremental run that feeds the message in the given pieces.
struct Member {
    // The digest length in bits, which is also the key that member() searches by. Output buffers
    // get bits / 8 bytes, such as 28 for 224.
    int bits;
    std::function<void(unsigned char*, const unsigned char*, unsigned long)> oneShot;
    std::function<void(unsigned char*, const Bytes&, const std::vector<std::size_t>&)> pieces;

    // The buffer is exactly as long as the digest, so a Member whose bits disagree with its
    // functions would write past the end or leave zeros behind.
    Bytes digest(const Bytes& message) const
    {
        Bytes out(static_cast<std::size_t>(bits / 8));
        oneShot(out.data(), message.data(), message.size());
        return out;
    }
    Bytes digest_in_pieces(const Bytes& message, const std::vector<std::size_t>& sizes) const
    {
        Bytes out(static_cast<std::size_t>(bits / 8));
        pieces(out.data(), message, sizes);
        return out;
    }
};

// Feeds message in pieces of the given sizes, cycling, up to its end.
template <typename Context, typename Hash>
void feed(const Bytes& message, const std::vector<std::size_t>& sizes, Context* ctx, Hash hash)
{
    // At least one size must be nonzero or the loop never ends, and an empty list would divide by
    // zero. With {0, 200, 7} and 1500 bytes, seven rounds take 1449 bytes, then come an empty call
    // and a last piece cut from 200 to 51. An empty message makes no hash call at all.
    std::size_t done = 0;
    for (std::size_t i = 0; done < message.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], message.size() - done);
        hash(message.data() + done, n, ctx);
        done += n;
    }
}

// SHA-224 shares the context and hash function of SHA-256, and SHA-384 those of SHA-512. Members
// of a pair differ in their starting values and digest length, so each lambda must use the begin
// and end functions of its own member.
const Member kMembers[] = {
    {224, sha224,
     [](unsigned char* d, const Bytes& m, const std::vector<std::size_t>& s) {
         Sha256Context ctx;
         sha224_begin(&ctx);
         feed(m, s, &ctx, sha256_hash);
         sha224_end(d, &ctx);
     }},
    {256, sha256,
     [](unsigned char* d, const Bytes& m, const std::vector<std::size_t>& s) {
         Sha256Context ctx;
         sha256_begin(&ctx);
         feed(m, s, &ctx, sha256_hash);
         sha256_end(d, &ctx);
     }},
    {384, sha384,
     [](unsigned char* d, const Bytes& m, const std::vector<std::size_t>& s) {
         Sha512Context ctx;
         sha384_begin(&ctx);
         feed(m, s, &ctx, sha512_hash);
         sha384_end(d, &ctx);
     }},
    {512, sha512,
     [](unsigned char* d, const Bytes& m, const std::vector<std::size_t>& s) {
         Sha512Context ctx;
         sha512_begin(&ctx);
         feed(m, s, &ctx, sha512_hash);
         sha512_end(d, &ctx);
     }},
};

// Throwing on an unlisted length makes the running test fail, where a reference to some other
// member would compare the wrong digest.
const Member& member(int bits)
{
    for (const Member& m : kMembers) {
        if (m.bits == bits) return m;
    }
    throw std::invalid_argument("no member");
}

// These 56 bytes leave no room for padding in a 64-byte block, since 56 + 1 + 8 = 65, so SHA-224
// and SHA-256 compress twice. With SHA-384 and SHA-512 one 128-byte block is enough: 56 + 1 + 16 =
// 73.
const std::string kOneBlock = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// At 112 bytes the larger block overflows as well, because 112 + 1 + 16 = 129, so all four members
// compress two blocks.
const std::string kTwoBlocks =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// The message is held by pointer, so it must point to a string that outlives the table. The
// strings used here have static storage and are read only when the test runs.
struct Example {
    int bits;
    const std::string* message;
    const char* digest;
};

const std::string kAbc = "abc";
const std::string kEmpty;

// Each digest has bits / 4 hex digits: 56, 64, 96 or 128. The SHA-512 digests are two adjacent
// literals that the compiler joins, so no comma may come between them.
const Example kExamples[] = {
    {224, &kAbc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {224, &kOneBlock, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {224, &kTwoBlocks, "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3"},
    {224, &kEmpty, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {256, &kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {256, &kOneBlock, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {256, &kTwoBlocks, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {256, &kEmpty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {384, &kAbc,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {384, &kOneBlock,
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
    {384, &kTwoBlocks,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {384, &kEmpty,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {512, &kAbc,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {512, &kOneBlock,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
     "31ad85c7a71dd70354ec631238ca3445"},
    {512, &kTwoBlocks,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {512, &kEmpty,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
     "63b931bd47417a81a538327af927da3e"},
};

TEST(Sha2, PublishedExampleDigests)
{
    for (const Example& example : kExamples) {
        const Bytes message = from_text(*example.message);
        EXPECT_EQ(member(example.bits).digest(message), from_hex(example.digest))
            << "SHA-" << example.bits << " of \"" << *example.message << "\"";
    }
}

// Lengths around the point where the 0x80 byte and the bit length no longer
// fit the last block, and a few multi-block lengths, against coreutils.
TEST(Sha2, BlockBoundaryLengthsMatchCoreutils)
{
    // With 64-byte blocks the padding needs 9 bytes, so 55 is the last length that fits one block
    // and 119 the last that fits two. With 128-byte blocks it needs 17, which puts the same limits
    // at 111 and 239.
    const struct {
        int bits;
        std::vector<std::size_t> lengths;
    } cases[] = {
        {224, {1, 55, 56, 63, 64, 65, 119, 120, 1000}},
        {256, {1, 55, 56, 63, 64, 65, 119, 120, 1000}},
        {384, {1, 111, 112, 127, 128, 129, 239, 240, 1000}},
        {512, {1, 111, 112, 127, 128, 129, 239, 240, 1000}},
    };
    for (const auto& c : cases) {
        for (std::size_t length : c.lengths) {
            const Bytes message = vt::pattern(length, static_cast<std::uint32_t>(length));
            EXPECT_EQ(member(c.bits).digest(message), vt::sha_sum(message, c.bits))
                << "SHA-" << c.bits << " of " << length << " bytes";
        }
    }
}

TEST(Sha2, AnySplitOfTheMessageGivesTheSameDigest)
{
    // 1500 is a multiple of neither block size: it leaves 28 bytes after 23 blocks of 64, and 92
    // after 11 blocks of 128. Every run therefore ends with a partly filled block.
    const Bytes message = vt::pattern(1500, 42);
    // A piece of 0 bytes is an empty call, which changes nothing.
    const std::vector<std::vector<std::size_t>> splits = {{1}, {63}, {64}, {65}, {1, 63, 64, 65}, {0, 200, 7}};
    for (const Member& m : kMembers) {
        // The one-shot digest is the yardstick here, so this test shows only that both routes
        // agree. The tests above check the digests themselves.
        const Bytes whole = m.digest(message);
        for (const std::vector<std::size_t>& split : splits) {
            EXPECT_EQ(m.digest_in_pieces(message, split), whole) << "SHA-" << m.bits << ", first piece " << split[0];
        }
    }
}

TEST(Sha2, SelectorPicksTheMemberByDigestLength)
{
    // The selector accepts a length in bytes or in bits, so 28 and 224 both mean SHA-224.
    const Bytes message = vt::pattern(300, 5);
    const struct {
        unsigned long size;
        int bits;
    } sizes[] = {{28, 224}, {224, 224}, {32, 256}, {256, 256}, {48, 384}, {384, 384}, {64, 512}, {512, 512}};
    for (const auto& s : sizes) {
        const Bytes expected = member(s.bits).digest(message);

        // 64 bytes hold the longest digest, and the 0xEE filling exposes any write beyond a
        // shorter one. For SHA-512 no bytes remain, and the check on the rest compares two empty
        // arrays.
        Bytes oneShot(64, 0xEE);
        ASSERT_EQ(sha2(oneShot.data(), s.size, message.data(), message.size()), 0) << s.size;
        EXPECT_EQ(Bytes(oneShot.begin(), oneShot.begin() + s.bits / 8), expected) << "sha2 size " << s.size;
        // Nothing past the digest length is written.
        EXPECT_EQ(Bytes(oneShot.begin() + s.bits / 8, oneShot.end()), Bytes(64 - s.bits / 8, 0xEE)) << s.size;

        Sha2Context ctx;
        ASSERT_EQ(sha2_begin(s.size, &ctx), 0);
        // sha2_len is in bytes whichever way the size was given, so 384 and 48 both store 48.
        // sha2_end takes no size and has only the context to tell it which digest to produce.
        EXPECT_EQ(ctx.sha2_len, static_cast<std::uint32_t>(s.bits / 8));
        // Pieces of 100 and 200 bytes are multiples of neither 64 nor 128, so the context must
        // carry a partial block from the first call into the second.
        sha2_hash(message.data(), 100, &ctx);
        sha2_hash(message.data() + 100, message.size() - 100, &ctx);
        Bytes incremental(static_cast<std::size_t>(s.bits / 8));
        sha2_end(incremental.data(), &ctx);
        EXPECT_EQ(incremental, expected) << "sha2_begin size " << s.size;
    }
}

TEST(Sha2, UnsupportedSizesAreRefusedWithoutTouchingAnything)
{
    // 33 is one more than an accepted byte length, which shows that sizes are matched exactly and
    // not rounded to a near one.
    for (unsigned long size : {0ul, 20ul, 33ul, 160ul, 1024ul}) {
        Sha2Context ctx;
        // The whole context, padding included, is filled with one value. Counting that value
        // afterwards over sizeof(ctx) bytes shows whether the refused call changed anything.
        std::memset(&ctx, 0x5A, sizeof(ctx));
        EXPECT_EQ(sha2_begin(size, &ctx), 1) << size;
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
        EXPECT_EQ(std::count(raw, raw + sizeof(ctx), 0x5A), static_cast<long>(sizeof(ctx))) << size;

        Bytes digest(64, 0xEE);
        // The one-shot call must also return 1 and leave the digest buffer as it was, even though
        // the message is valid.
        EXPECT_EQ(sha2(digest.data(), size, reinterpret_cast<const unsigned char*>("abc"), 3), 1) << size;
        EXPECT_EQ(digest, Bytes(64, 0xEE)) << size;
    }
}

}  // namespace
