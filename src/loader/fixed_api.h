// SPDX-License-Identifier: MIT
#pragma once

// Fixed names: the loader's API as it has always been called, kept with its
// names, signatures and return conventions for the code and tests that call
// it so. Each is a thin adapter over the loader's own functions (namespace
// loader), which are what new code uses; nothing of the loader is
// implemented here. The reader class CQXBoot is fixed too and keeps a file of
// its own (loader/qxboot.h).

#include <cstdint>
#include <string>
#include <vector>

#include "loader/chip.h"
#include "loader/packer.h"
#include "loader/qxboot.h"

// The delays PackLoader records (0 at start); loader::pack_loader takes them
// from its request instead.
extern std::int32_t g_471_sleep_ms;
extern std::int32_t g_472_sleep_ms;

// loader::pack_loader with positional arguments and the delays of
// g_471_sleep_ms and g_472_sleep_ms; 0 or a loader::PackStatus.
int PackLoader(std::string chip, std::string version, const std::vector<loader::PackEntry>& entries471,
               const std::vector<loader::PackEntry>& entries472,
               const std::vector<loader::PackEntry>& entriesLoader, std::uint32_t rc4Flag, bool newIdb,
               std::string outPath);

// loader::file_has_secure_tag.
bool HasSecureTag(std::string path);

// loader::packed_chip_chars.
std::uint32_t GetChipValueFromString(const std::string& s);
