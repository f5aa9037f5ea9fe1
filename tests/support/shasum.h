// SPDX-License-Identifier: MIT
#pragma once

// Digests computed by the system's coreutils (sha224sum .. sha512sum), so that
// the tool's SHA-2 code is checked against an implementation it shares
// nothing with.

#include "support/tool.h"

namespace vt {

// The SHA-2 digest of data with the given bit length (224, 256, 384 or 512).
// Throws when the utility cannot be run or prints something unexpected.
Bytes sha_sum(const Bytes& data, int bits);

}  // namespace vt
