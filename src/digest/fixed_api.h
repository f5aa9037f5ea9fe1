// SPDX-License-Identifier: MIT
#pragma once

// Fixed names: the digest API as it has always been called, kept with its
// name, signature and return convention for the code and tests that call it
// so; a thin adapter over the SHA-256 of digest/sha2.h, which new code uses.

// SHA-256 of length bytes at data into the 32 bytes at digest, fed in pieces
// of at most 256 KiB. False, with digest untouched, when a pointer is null or
// length is 0.
bool DoHash256(unsigned char* digest, unsigned char* data, unsigned long long length);
