// SPDX-License-Identifier: MIT
#pragma once

// The SHA-2 hash family (SHA-224, SHA-256, SHA-384, SHA-512) with an
// incremental begin / hash / end interface, one-shot functions, and a
// selector that picks the member by digest length. Digests are written as
// byte strings, each hash word big-endian.
//
// Data is hashed in place from the caller's buffer; only the current partial
// block is kept in the context.

#include <cstdint>

inline constexpr unsigned int kSha224DigestSize = 28;
inline constexpr unsigned int kSha256DigestSize = 32;
inline constexpr unsigned int kSha384DigestSize = 48;
inline constexpr unsigned int kSha512DigestSize = 64;

inline constexpr unsigned int kSha256BlockSize = 64;
inline constexpr unsigned int kSha512BlockSize = 128;

// State of SHA-224 and SHA-256.
struct Sha256Context {
    std::uint32_t count[2];  // bytes hashed so far, low word first
    std::uint32_t hash[8];   // working hash values
    std::uint32_t block[16]; // storage of the 64-byte block being collected
};
static_assert(sizeof(Sha256Context) == 104);

// State of SHA-384 and SHA-512.
struct Sha512Context {
    std::uint64_t count[2];  // bytes hashed so far, low word first
    std::uint64_t hash[8];
    std::uint64_t block[16]; // storage of the 128-byte block being collected
};
static_assert(sizeof(Sha512Context) == 208);

// Either state, and the digest length in bytes (28, 32, 48 or 64) that
// selects the member.
struct Sha2Context {
    union {
        Sha256Context ctx256;
        Sha512Context ctx512;
    } uu;
    std::uint32_t sha2_len;
};

// The constants and initial hash values of FIPS 180-4.
extern const std::uint32_t k256[64];
extern const std::uint64_t k512[80];
extern const std::uint32_t i224[8];
extern const std::uint32_t i256[8];
extern const std::uint64_t i384[8];
extern const std::uint64_t i512[8];

// Compression of the block held in the context.
void sha256_compile(Sha256Context* ctx);
void sha512_compile(Sha512Context* ctx);

// Final padding (0x80, zeros, bit length) and output of the first hlen bytes
// of the hash: sha_end1 for the 32-bit members, sha_end2 for the 64-bit ones.
void sha_end1(unsigned char* hval, Sha256Context* ctx, unsigned int hlen);
void sha_end2(unsigned char* hval, Sha512Context* ctx, unsigned int hlen);

void sha256_begin(Sha256Context* ctx);
void sha256_hash(const unsigned char* data, unsigned long length, Sha256Context* ctx);
void sha256_end(unsigned char* digest, Sha256Context* ctx);
void sha256(unsigned char* digest, const unsigned char* data, unsigned long length);

// SHA-224 adds its data with sha256_hash.
void sha224_begin(Sha256Context* ctx);
void sha224_end(unsigned char* digest, Sha256Context* ctx);
void sha224(unsigned char* digest, const unsigned char* data, unsigned long length);

void sha512_begin(Sha512Context* ctx);
void sha512_hash(const unsigned char* data, unsigned long length, Sha512Context* ctx);
void sha512_end(unsigned char* digest, Sha512Context* ctx);
void sha512(unsigned char* digest, const unsigned char* data, unsigned long length);

// SHA-384 adds its data with sha512_hash.
void sha384_begin(Sha512Context* ctx);
void sha384_end(unsigned char* digest, Sha512Context* ctx);
void sha384(unsigned char* digest, const unsigned char* data, unsigned long length);

// size 28/224, 32/256, 48/384 or 64/512 selects the member and begins it;
// 0. Any other size gives 1 and leaves the context as it was.
int sha2_begin(unsigned long size, Sha2Context* ctx);
void sha2_hash(const unsigned char* data, unsigned long length, Sha2Context* ctx);
void sha2_end(unsigned char* digest, Sha2Context* ctx);
// Begin, hash and end in one call; 1 (nothing written) for an unsupported size.
int sha2(unsigned char* digest, unsigned long size, const unsigned char* data, unsigned long length);

namespace digest {

// The ways this build compresses SHA-224/256 blocks. The fastest one the CPU
// runs is chosen on first use; tests force each in turn.
enum class Sha256Impl {
    Portable, // plain C++, any processor
    ShaNi     // the x86 SHA extensions
};
inline constexpr Sha256Impl kSha256Impls[] = {Sha256Impl::Portable, Sha256Impl::ShaNi};

const char* sha256_impl_name(Sha256Impl impl);
bool sha256_impl_available(Sha256Impl impl);
// The variant in use.
Sha256Impl sha256_impl();
// Uses impl from now on; false, and no change, when this CPU cannot run it.
bool set_sha256_impl(Sha256Impl impl);
// Back to the fastest variant this CPU runs.
void use_best_sha256_impl();

}  // namespace digest
