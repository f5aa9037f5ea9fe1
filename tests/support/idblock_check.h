// SPDX-License-Identifier: MIT
#pragma once

// Independent checks of whole idblocks: every field at its literal offset,
// the scrambling undone with the reference RC4, payloads and images compared
// byte for byte, new heads checked with support/idb_head.h.

#include "support/idb_head.h"
#include "support/tool.h"

namespace vt {

// A legacy idblock built from the plain payloads data (FlashData) and boot
// (FlashBoot). plainPayloads: the payload sectors are stored unscrambled and
// sector 0 says so; otherwise each payload sector is scrambled on its own.
void expect_legacy_idb(const Bytes& idblock, const Bytes& data, const Bytes& boot, bool plainPayloads,
                       const std::string& what);

// A new idblock: the head want describes, then each image padded to whole
// 2048-byte units. scrambled: every 512-byte sector is stored as its own RC4
// transform (undone here before checking).
void expect_new_idb(const Bytes& idblock, const HeadExpectation& want, bool scrambled, const std::string& what);

}  // namespace vt
