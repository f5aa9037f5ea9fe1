// SPDX-License-Identifier: MIT
#pragma once

// The entry files the front end's pack tests are made of: a 471 file
// "ddr.bin", a 472 file "usb.bin" and the FlashData and FlashBoot loader
// files, each a pattern of its own, written into a test's directory.

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/tool.h"

namespace vt {

struct PackInputs {
    std::size_t usbLength;
    // Relative to the directory; a folder in the name is made.
    std::string dataName;
    std::string bootName;
    std::size_t bootLength;
};

// The bytes written, in the order of the files.
struct PackInputBytes {
    Bytes ddr;
    Bytes usb;
    Bytes data;
    Bytes boot;
};

// A command-line pack's inputs: FlashData.bin and FlashBoot.bin beside the
// others, the boot file four units and more.
inline const PackInputs kCommandLineInputs{1000, "FlashData.bin", "FlashBoot.bin", 9000};
// A configuration file's inputs: the loader files in bin/, the boot file one
// unit.
inline const PackInputs kConfigInputs{100, "bin/FlashData.bin", "bin/boot_v2.bin", 2048};

// Writes the four files into dir: ddr.bin 3000 bytes, then usb, data (5000
// bytes) and boot, of patterns seed, seed + 1, seed + 2 and seed + 3.
PackInputBytes write_pack_inputs(const fs::path& dir, const PackInputs& inputs, std::uint32_t seed = 1);

}  // namespace vt
