// SPDX-License-Identifier: MIT
#pragma once

// The opening of the keystream of the built-in key, computed while the tool
// is compiled; used only by rc4.cpp.

#include "digest/rc4_key.h"

namespace digest::detail {

struct PrecomputedKeystream {
    // The first kRc4PrecomputedLength keystream bytes.
    unsigned char bytes[kRc4PrecomputedLength];
    // The generator's state after them, where a longer stream goes on.
    unsigned char state[256];
    unsigned char i;
    unsigned char j;
};

extern const PrecomputedKeystream kPrecomputedKeystream;

}  // namespace digest::detail
