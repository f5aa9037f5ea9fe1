// SPDX-License-Identifier: MIT
#pragma once

// The payloads of an idblock, as extract and recipe take them out: the
// legacy layout's FlashData and FlashBoot, a new idblock's images. Each is
// whole sectors of the idblock, unscrambled (each 512-byte block on its own)
// where the idblock stores it scrambled: the file the builder was given,
// followed by the zeros that filled it up to its unit (2048 bytes).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inspect/report.h"

namespace inspect {

struct Payload {
    std::string name;          // "FlashData", "FlashBoot"; "image0".. in a new idblock
    std::uint64_t offset = 0;  // in the idblock
    std::uint64_t length = 0;
    bool scrambled = false;
};

// In order: index 0 first. Nothing for a file that is no idblock; a payload
// that lies outside the file is left out, with every one after it.
std::vector<Payload> payloads_of(const Report& report);

// Feeds the payload's bytes to sink in order, unscrambled, in pieces of
// whole sectors but the last. False when a read fails (errno set) or sink
// returns false.
bool copy_payload(const Report& report, const Payload& payload,
                  const std::function<bool(const std::uint8_t* data, std::size_t length)>& sink);

}  // namespace inspect
