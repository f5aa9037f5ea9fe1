// SPDX-License-Identifier: MIT
#pragma once

// Decoding idblock structures from untrusted bytes: the new idblock head
// (tag "QXNS") and the legacy idblock's sectors 0 and 1. Decoding only reads
// inside the bytes it is given.

#include <array>
#include <cstdint>
#include <optional>

#include "idblock/layout.h"
#include "util/le.h"

namespace idblock {

using Digest = std::array<std::uint8_t, idblock::kDigestSize>;

struct HeadImage {
    std::uint16_t startSector = 0;
    std::uint16_t sectorCount = 0;
    std::uint32_t loadAddr = 0;
    std::uint32_t flag = 0;
    std::uint32_t imageNumber = 0;
    Digest digest{};
};

struct Head {
    std::uint16_t fixedWord = 0;
    std::uint16_t imageCount = 0;
    std::uint32_t fixedOne = 0;
    std::uint32_t boot0[idblock::kHeadBoot0Words] = {};
    std::uint32_t boot1[idblock::kHeadBoot1Words] = {};
    HeadImage images[idblock::kMaxImages];
    Digest headDigest{};
    // The SHA-256 of bytes 0..1535 equals headDigest.
    bool headDigestOk = false;
    // Every reserved byte, every unused record and everything after the head
    // digest up to the end of the bytes given is zero, and the fixed fields
    // hold their values: what the head builder writes.
    bool canonical = false;
};

// What a file is by its first bytes (up to its first sector): a loader image
// by its tag, a new idblock by its head tag stored plain or scrambled, a
// legacy idblock by its sector 0 tag (stored scrambled).
enum class StartKind { loader_image, new_idblock, new_idblock_scrambled, legacy_idblock, other };
StartKind start_kind(ByteView first);

// True when bytes begin with the head tag "QXNS".
bool has_head_tag(ByteView bytes);

// Decodes a plain head from its bytes (at least the 2048 bytes of a head;
// `canonical` looks at all of them). Nothing without the tag or when too short.
std::optional<Head> decode_head(ByteView bytes);

// The first sector of a file, unscrambled, begins with the legacy sector 0 tag.
bool is_legacy_sector0(ByteView plainSector0);

struct LegacySectors {
    std::uint32_t rc4Disabled = 0;
    std::uint16_t startSectors[2] = {};
    std::uint16_t dataSectors = 0;
    std::uint16_t payloadSectors = 0;
    bool sector0Canonical = false;  // reserved bytes zero
    bool sector1Ok = false;         // sector 1 as the builders write it
};

// Decodes sector 0 (already unscrambled) and sector 1 (stored plain), 512
// bytes each.
LegacySectors decode_legacy(const std::uint8_t* plainSector0, const std::uint8_t* sector1);

}  // namespace idblock
