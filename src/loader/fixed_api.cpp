// SPDX-License-Identifier: MIT
// The fixed names of the loader, each handing over to the loader's own
// function (see fixed_api.h).
#include "loader/fixed_api.h"

#include <utility>

std::int32_t g_471_sleep_ms = 0;
std::int32_t g_472_sleep_ms = 0;

int PackLoader(std::string chip, std::string version, const std::vector<loader::PackEntry>& entries471,
               const std::vector<loader::PackEntry>& entries472,
               const std::vector<loader::PackEntry>& entriesLoader, std::uint32_t rc4Flag, bool newIdb,
               std::string outPath)
{
    loader::PackRequest request;
    request.chip = std::move(chip);
    request.version = std::move(version);
    request.output = std::move(outPath);
    request.entries471 = entries471;
    request.entries472 = entries472;
    request.entriesLoader = entriesLoader;
    request.rc4 = loader::Rc4Flag::from_bits(rc4Flag);
    request.newIdb = newIdb;
    request.sleep471 = g_471_sleep_ms;
    request.sleep472 = g_472_sleep_ms;
    const Status packed = loader::pack_loader(request);
    return packed ? 0 : loader::pack_status(packed.failure());
}

bool HasSecureTag(std::string path)
{
    return loader::file_has_secure_tag(path);
}

std::uint32_t GetChipValueFromString(const std::string& s)
{
    return loader::packed_chip_chars(s);
}
