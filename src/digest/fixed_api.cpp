// SPDX-License-Identifier: MIT
// The fixed names of the digests (see fixed_api.h).
#include "digest/fixed_api.h"

#include "digest/sha2.h"

namespace {

// sha256_hash counts any length, but takes it as an unsigned long, which may
// be narrower than the 64-bit lengths here; pieces of this size always fit.
constexpr unsigned long long kHashPiece = 262144;

}  // namespace

bool DoHash256(unsigned char* digest, unsigned char* data, unsigned long long length)
{
    if (digest == nullptr || data == nullptr || length == 0) return false;
    Sha256Context ctx;
    sha256_begin(&ctx);
    for (unsigned long long done = 0; done < length;) {
        const unsigned long long piece = length - done < kHashPiece ? length - done : kHashPiece;
        sha256_hash(data + done, static_cast<unsigned long>(piece), &ctx);
        done += piece;
    }
    sha256_end(digest, &ctx);
    return true;
}
