// SPDX-License-Identifier: MIT
#include "digest/sha2.h"

#include <cstring>

#include "digest/cpu.h"
#include "digest/sha256_variants.h"
#include "digest/variant_choice.h"

// Computes SHA-224, SHA-256, SHA-384 and SHA-512, either in steps on a context or in one call.
// Begin loads the initial hash and zeroes the byte count; hash counts the input and hands it to
// absorb, which compresses whole blocks and keeps the remainder in the context; end pads,
// compresses the last one or two blocks and writes the digest. One compression template serves
// both word sizes, but 32-bit blocks reach it through g_choice, which may select a SHA-NI routine
// instead. The sha2_ functions pick the member at run time from a digest size.
const std::uint32_t k256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// One constant for each of the 80 rounds; the upper halves of the first 64 are the values of k256.
const std::uint64_t k512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Each member has its own start values. SHA-224 runs the same compression as SHA-256, so without
// them its digest would be a mere prefix of the SHA-256 digest.
const std::uint32_t i224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                               0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const std::uint32_t i256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
const std::uint64_t i384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                               0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
const std::uint64_t i512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                               0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

namespace {

// ---- 32-bit members -------------------------------------------------------

inline std::uint32_t rotr(std::uint32_t x, int n)
{
    // n must lie between 1 and 31, because a shift by 32 is undefined; the callers pass constants
    // from 2 to 25.
    return (x >> n) | (x << (32 - n));
}

inline std::uint32_t load_be32(const unsigned char* p)
{
    // Widening comes before the shift: a byte promotes to signed int, and 0x80 << 24 would not fit
    // there. Reading byte by byte also makes the result independent of host byte order and of the
    // alignment of p.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void store_be32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The functions of the 32-bit members' compression.
struct Words32 {
    using Word = std::uint32_t;
    static constexpr int kRounds = 64;
    // Has to equal sixteen words, since compress loads w[0] to w[15] from a block and then
    // advances by this amount.
    static constexpr std::size_t kBlockSize = kSha256BlockSize;
    static Word k(int i) { return k256[i]; }
    static Word load(const unsigned char* p) { return load_be32(p); }
    static Word sigma0(Word x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
    static Word sigma1(Word x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
    static Word big_sigma0(Word x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
    static Word big_sigma1(Word x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
};

// One round; the caller rotates the roles of the eight working variables
// instead of moving their values.
template <typename T, typename Word = typename T::Word>
inline void round(Word a, Word b, Word c, Word& d, Word e, Word f, Word g, Word& h, Word kw)
{
    // g ^ (e & (f ^ g)) takes the bit of f where e has a 1 and the bit of g elsewhere. With e =
    // 1100, f = 1010 and g = 0110 it gives 1010.
    const Word t1 = h + T::big_sigma1(e) + (g ^ (e & (f ^ g))) + kw;
    // The second term is the bitwise majority of a, b and c.
    const Word t2 = T::big_sigma0(a) + ((a & b) | (c & (a | b)));
    // Only d and h change. In the next call they are passed as e and a, which is why the other six
    // can be taken by value. h must be written last, as t1 was built from its old value.
    d += t1;
    h = t1 + t2;
}

// Compresses `blocks` consecutive blocks at p into hash, for the member
// family whose word, constants and functions T gives.
template <typename T, typename Word = typename T::Word>
void compress(Word* hash, const unsigned char* p, std::size_t blocks)
{
    Word w[T::kRounds];
    for (; blocks > 0; --blocks, p += T::kBlockSize) {
        for (int i = 0; i < 16; ++i) w[i] = T::load(p + sizeof(Word) * i);
        // Extends the sixteen message words to one word per round; w[16], for instance, comes from
        // w[0], w[1], w[9] and w[14]. The additions rely on unsigned wraparound at the word size.
        for (int i = 16; i < T::kRounds; ++i) w[i] = w[i - 16] + T::sigma0(w[i - 15]) + w[i - 7] + T::sigma1(w[i - 2]);
        Word a = hash[0], b = hash[1], c = hash[2], d = hash[3];
        Word e = hash[4], f = hash[5], g = hash[6], h = hash[7];
        // After eight rounds each variable is back in its first role, so the loop can repeat the
        // same eight calls. This needs kRounds to be a multiple of 8, as 64 and 80 are.
        for (int i = 0; i < T::kRounds; i += 8) {
            round<T>(a, b, c, d, e, f, g, h, T::k(i) + w[i]);
            round<T>(h, a, b, c, d, e, f, g, T::k(i + 1) + w[i + 1]);
            round<T>(g, h, a, b, c, d, e, f, T::k(i + 2) + w[i + 2]);
            round<T>(f, g, h, a, b, c, d, e, T::k(i + 3) + w[i + 3]);
            round<T>(e, f, g, h, a, b, c, d, T::k(i + 4) + w[i + 4]);
            round<T>(d, e, f, g, h, a, b, c, T::k(i + 5) + w[i + 5]);
            round<T>(c, d, e, f, g, h, a, b, T::k(i + 6) + w[i + 6]);
            round<T>(b, c, d, e, f, g, h, a, T::k(i + 7) + w[i + 7]);
        }
        // Adding the working variables to the previous hash, rather than replacing it, is part of
        // the algorithm; the sum is the input state for the next block.
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
        hash[5] += f;
        hash[6] += g;
        hash[7] += h;
    }
}

using Compress256 = void (*)(std::uint32_t*, const unsigned char*, std::size_t);

digest::Sha256Impl best_sha256_impl()
{
    return digest::cpu_features().sha_ni ? digest::Sha256Impl::ShaNi : digest::Sha256Impl::Portable;
}

// Maps a choice to its routine. ShaNi has a case only in x86-64 builds; elsewhere it reaches the
// default and yields nullptr, which must not be called.
Compress256 sha256_variant(digest::Sha256Impl impl)
{
    switch (impl) {
    case digest::Sha256Impl::Portable:
        return digest::sha256_variants::portable;
#if defined(__x86_64__)
    case digest::Sha256Impl::ShaNi:
        return digest::sha256_variants::sha_ni;
#else
    default:
        break;
#endif
    }
    return nullptr;
}

// The compression in use, chosen on the first call.
constinit digest::VariantChoice<digest::Sha256Impl, Compress256> g_choice{
    sha256_variant, digest::sha256_impl_available, best_sha256_impl};

inline void compress256(std::uint32_t* hash, const unsigned char* p, std::size_t blocks)
{
    // Both absorb and sha256_compile come through here, and the routine is asked for on each call.
    // What passes from one call to the next is just the eight hash words.
    g_choice.fn()(hash, p, blocks);
}

}  // namespace

// Compresses `blocks` consecutive 64-byte blocks at p into hash.
void digest::sha256_variants::portable(std::uint32_t* hash, const unsigned char* p, std::size_t blocks)
{
    compress<Words32>(hash, p, blocks);
}

namespace {

// The context's block words are storage for the bytes of the block being
// collected; they are only ever accessed as bytes.
template <typename Context>
inline unsigned char* block_bytes(Context* ctx)
{
    return reinterpret_cast<unsigned char*>(ctx->block);
}

// Copies as many bytes as ctx->hash holds, so initial must have the same word type and eight
// words. The block needs no clearing: with a count of 0 none of its bytes are taken as filled.
template <typename Context, typename Word>
void begin(Context* ctx, const Word* initial)
{
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    std::memcpy(ctx->hash, initial, sizeof(ctx->hash));
}

// count[0] holds the low 32 bits of the number of message bytes and count[1] the high ones: {5, 1}
// stands for 4294967301 bytes. The remainder by the block size is the fill of the block buffer.
inline std::uint64_t byte_count(const Sha256Context* ctx)
{
    return static_cast<std::uint64_t>(ctx->count[1]) << 32 | ctx->count[0];
}

// ---- 64-bit members -------------------------------------------------------

inline std::uint64_t rotr(std::uint64_t x, int n)
{
    // The argument type selects this overload over the 32-bit one. n must lie between 1 and 63.
    return (x >> n) | (x << (64 - n));
}

inline std::uint64_t load_be64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(load_be32(p)) << 32 | load_be32(p + 4);
}

inline void store_be64(unsigned char* p, std::uint64_t v)
{
    store_be32(p, static_cast<std::uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<std::uint32_t>(v));
}

// The functions of the 64-bit members' compression.
struct Words64 {
    using Word = std::uint64_t;
    static constexpr int kRounds = 80;
    static constexpr std::size_t kBlockSize = kSha512BlockSize;
    static Word k(int i) { return k512[i]; }
    static Word load(const unsigned char* p) { return load_be64(p); }
    static Word sigma0(Word x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
    static Word sigma1(Word x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }
    static Word big_sigma0(Word x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
    static Word big_sigma1(Word x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
};

// Gives the 64-bit compression the plain signature that absorb takes as a template argument.
// Unlike compress256 it has no choice of routine.
void compress512(std::uint64_t* hash, const unsigned char* p, std::size_t blocks)
{
    compress<Words64>(hash, p, blocks);
}

// Adds length bytes to the block buffer of a member with blocks of
// BlockSize bytes: tops up a partial block, compresses whole blocks straight
// from the caller's buffer, keeps the rest. pos is the fill of the buffer.
template <std::size_t BlockSize, typename Word, void (*Compress)(Word*, const unsigned char*, std::size_t)>
void absorb(Word* hash, unsigned char* buffer, std::size_t pos, const unsigned char* data, std::uint64_t length)
{
    if (pos != 0) {
        // length is compared at its full 64 bits and narrowed only once it is known to be smaller
        // than a block. With 64-byte blocks, pos 60 and length 100, take is 4; one block then goes
        // straight from data and 32 bytes are kept.
        const std::size_t take = length < BlockSize - pos ? static_cast<std::size_t>(length) : BlockSize - pos;
        std::memcpy(buffer + pos, data, take);
        data += take;
        length -= take;
        // The input is used up and the block still has room. A block that becomes exactly full is
        // compressed at once, so the buffer never stays full between calls; finish depends on
        // this.
        if (pos + take < BlockSize) return;
        Compress(hash, buffer, 1);
    }
    const std::uint64_t blocks = length / BlockSize;
    if (blocks != 0) {
        Compress(hash, data, static_cast<std::size_t>(blocks));
        data += blocks * BlockSize;
        length -= blocks * BlockSize;
    }
    // The rest goes to the start of the buffer, which is empty here: either pos was 0 or the
    // topped-up block has just been compressed.
    if (length != 0) std::memcpy(buffer, data, static_cast<std::size_t>(length));
}

// Final padding of a member with blocks of BlockSize bytes, pos of them
// filled: 0x80, zeros, and the message length in bits in the last
// LengthSize bytes, written by put_length; then the first hlen bytes of the
// hash, each word big-endian.
template <std::size_t BlockSize, std::size_t LengthSize, typename Context, typename PutLength>
void finish(unsigned char* hval, Context* ctx, std::size_t pos, unsigned int hlen, void (*compile)(Context*),
            PutLength put_length)
{
    unsigned char* buffer = block_bytes(ctx);
    // absorb leaves at least one byte free, so the marker always fits.
    buffer[pos++] = 0x80;
    // The length must fit after the 0x80 byte, else it goes into a block of
    // its own.
    if (pos > BlockSize - LengthSize) {
        // With 64-byte blocks and an 8-byte length, 55 filled bytes make pos 56 and everything
        // fits in one block; 56 make it 57, so this block is zero-filled and compressed, and the
        // length goes into a second one.
        std::memset(buffer + pos, 0, BlockSize - pos);
        compile(ctx);
        pos = 0;
    }
    std::memset(buffer + pos, 0, BlockSize - LengthSize - pos);
    put_length(buffer + BlockSize - LengthSize);
    compile(ctx);
    constexpr unsigned int kWordBytes = sizeof(ctx->hash[0]);
    for (unsigned int i = 0; i < hlen; ++i) {
        // Picks the bytes of each word from the top down: with 32-bit words, byte 5 is in word 1,
        // shifted right by 16. Stopping at hlen is what truncates the shorter digests.
        hval[i] = static_cast<unsigned char>(ctx->hash[i / kWordBytes] >> (8 * (kWordBytes - 1 - i % kWordBytes)));
    }
}

// Begin, hash and end in one call.
template <typename Context, void (*Begin)(Context*), void (*Hash)(const unsigned char*, unsigned long, Context*),
          void (*End)(unsigned char*, Context*)>
void one_shot(unsigned char* digest, const unsigned char* data, unsigned long length)
{
    // The context starts uninitialised; Begin must set its count and hash before Hash reads them.
    Context ctx;
    Begin(&ctx);
    Hash(data, length, &ctx);
    End(digest, &ctx);
}

}  // namespace

// Compresses the context's block as it stands, without looking at the count, so all of its bytes
// must have been filled. finish uses it as its callback.
void sha256_compile(Sha256Context* ctx)
{
    compress256(ctx->hash, block_bytes(ctx), 1);
}

void sha512_compile(Sha512Context* ctx)
{
    compress512(ctx->hash, block_bytes(ctx), 1);
}

void sha256_begin(Sha256Context* ctx)
{
    begin(ctx, i256);
}

void sha224_begin(Sha256Context* ctx)
{
    begin(ctx, i224);
}

void sha256_hash(const unsigned char* data, unsigned long length, Sha256Context* ctx)
{
    // Returns before data is touched, so an empty piece may come with any pointer.
    if (length == 0) return;
    const std::uint64_t before = byte_count(ctx);
    // The whole length is counted, so one call may add any number of bytes.
    const std::uint64_t after = before + length;
    ctx->count[0] = static_cast<std::uint32_t>(after);
    ctx->count[1] = static_cast<std::uint32_t>(after >> 32);
    // The fill is taken from the count before this call, because the new bytes are counted already
    // but not yet in the buffer.
    absorb<kSha256BlockSize, std::uint32_t, compress256>(ctx->hash, block_bytes(ctx), before % kSha256BlockSize,
                                                         data, length);
}

// Serves both 32-bit members, which differ here only in hlen. Padding overwrites the block and the
// hash while the count stays, so the context needs a new begin before it can take another message.
void sha_end1(unsigned char* hval, Sha256Context* ctx, unsigned int hlen)
{
    const std::uint64_t count = byte_count(ctx);
    // Bytes become bits: a 3-byte message stores 24.
    finish<kSha256BlockSize, 8>(hval, ctx, count % kSha256BlockSize, hlen, sha256_compile,
                                [count](unsigned char* p) { store_be64(p, count << 3); });
}

void sha256_end(unsigned char* digest, Sha256Context* ctx)
{
    sha_end1(digest, ctx, kSha256DigestSize);
}

void sha224_end(unsigned char* digest, Sha256Context* ctx)
{
    sha_end1(digest, ctx, kSha224DigestSize);
}

void sha256(unsigned char* digest, const unsigned char* data, unsigned long length)
{
    one_shot<Sha256Context, sha256_begin, sha256_hash, sha256_end>(digest, data, length);
}

void sha224(unsigned char* digest, const unsigned char* data, unsigned long length)
{
    one_shot<Sha256Context, sha224_begin, sha256_hash, sha224_end>(digest, data, length);
}

void sha512_begin(Sha512Context* ctx)
{
    begin(ctx, i512);
}

void sha384_begin(Sha512Context* ctx)
{
    begin(ctx, i384);
}

void sha512_hash(const unsigned char* data, unsigned long length, Sha512Context* ctx)
{
    if (length == 0) return;
    const std::size_t pos = ctx->count[0] % kSha512BlockSize;
    ctx->count[0] += length;
    // An unsigned sum that wrapped is smaller than either addend, which signals the carry into the
    // high word: 2^64 - 1 plus 2 leaves 1, and 1 < 2.
    if (ctx->count[0] < length) ++ctx->count[1];
    absorb<kSha512BlockSize, std::uint64_t, compress512>(ctx->hash, block_bytes(ctx), pos, data, length);
}

void sha_end2(unsigned char* hval, Sha512Context* ctx, unsigned int hlen)
{
    const std::uint64_t low = ctx->count[0];
    const std::uint64_t high = ctx->count[1];
    // The message length in bits as a 128-bit big-endian number.
    finish<kSha512BlockSize, 16>(hval, ctx, low % kSha512BlockSize, hlen, sha512_compile,
                                 [low, high](unsigned char* p) {
                                     // low >> 61 recovers the three bits that low << 3 pushes out.
                                     // For 2^61 bytes the high word becomes 1 and the low word 0,
                                     // which is 2^64 bits.
                                     store_be64(p, high << 3 | low >> 61);
                                     store_be64(p + 8, low << 3);
                                 });
}

void sha512_end(unsigned char* digest, Sha512Context* ctx)
{
    sha_end2(digest, ctx, kSha512DigestSize);
}

void sha384_end(unsigned char* digest, Sha512Context* ctx)
{
    sha_end2(digest, ctx, kSha384DigestSize);
}

void sha512(unsigned char* digest, const unsigned char* data, unsigned long length)
{
    one_shot<Sha512Context, sha512_begin, sha512_hash, sha512_end>(digest, data, length);
}

void sha384(unsigned char* digest, const unsigned char* data, unsigned long length)
{
    one_shot<Sha512Context, sha384_begin, sha512_hash, sha384_end>(digest, data, length);
}

namespace digest {

const char* sha256_impl_name(Sha256Impl impl)
{
    switch (impl) {
    case Sha256Impl::Portable:
        return "portable";
    case Sha256Impl::ShaNi:
        return "sha-ni";
    }
    return "?";
}

// Portable can run anywhere, while ShaNi depends on the processor. g_choice is given this function
// as its availability test.
bool sha256_impl_available(Sha256Impl impl)
{
    switch (impl) {
    case Sha256Impl::Portable:
        return true;
    case Sha256Impl::ShaNi:
        return cpu_features().sha_ni;
    }
    return false;
}

Sha256Impl sha256_impl()
{
    return g_choice.impl();
}

bool set_sha256_impl(Sha256Impl impl)
{
    return g_choice.set(impl);
}

void use_best_sha256_impl()
{
    g_choice.use_best();
}

}  // namespace digest

// Takes the digest size in bytes or in bits, so 28 and 224 both mean SHA-224. Any other size
// returns 1 and leaves ctx untouched, so sha2_hash and sha2_end must not follow.
int sha2_begin(unsigned long size, Sha2Context* ctx)
{
    switch (size) {
    case 28:
    case 224:
        sha224_begin(&ctx->uu.ctx256);
        ctx->sha2_len = kSha224DigestSize;
        return 0;
    case 32:
    case 256:
        sha256_begin(&ctx->uu.ctx256);
        ctx->sha2_len = kSha256DigestSize;
        return 0;
    case 48:
    case 384:
        sha384_begin(&ctx->uu.ctx512);
        ctx->sha2_len = kSha384DigestSize;
        return 0;
    case 64:
    case 512:
        sha512_begin(&ctx->uu.ctx512);
        ctx->sha2_len = kSha512DigestSize;
        return 0;
    default:
        return 1;
    }
}

void sha2_hash(const unsigned char* data, unsigned long length, Sha2Context* ctx)
{
    // sha2_len, set by sha2_begin in bytes, tells which of the two contexts was started: the
    // 32-bit members have digests no longer than that of SHA-256.
    if (ctx->sha2_len <= kSha256DigestSize) {
        sha256_hash(data, length, &ctx->uu.ctx256);
    } else {
        sha512_hash(data, length, &ctx->uu.ctx512);
    }
}

void sha2_end(unsigned char* digest, Sha2Context* ctx)
{
    if (ctx->sha2_len <= kSha256DigestSize) {
        // The stored length goes directly to the shared end function, so SHA-224 and SHA-256 need
        // no separate branches.
        sha_end1(digest, &ctx->uu.ctx256, ctx->sha2_len);
    } else {
        sha_end2(digest, &ctx->uu.ctx512, ctx->sha2_len);
    }
}

int sha2(unsigned char* digest, unsigned long size, const unsigned char* data, unsigned long length)
{
    Sha2Context ctx;
    // On an unsupported size nothing is written to digest, so the caller has to check the result
    // before using it.
    if (sha2_begin(size, &ctx) != 0) return 1;
    sha2_hash(data, length, &ctx);
    sha2_end(digest, &ctx);
    return 0;
}
