// SPDX-License-Identifier: MIT
#pragma once

// Finding idblocks and loader images inside a larger input: a whole disk or
// card image, or the device itself. Each starts on a 512-byte sector
// boundary and is judged by its own length, not by what follows it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/report.h"
#include "util/input_file.h"
#include "util/result.h"

namespace inspect {

// True when the report of a whole file is all there is to say of it: a
// loader image or an idblock that the file holds and nothing after it (or a
// loader image whose records do not hold together). A file that is none of
// those, or has more after one, is scanned.
bool whole_file(const Report& report);

// Every idblock (either layout) starting on a sector boundary of file, and
// every loader image whose header and CRC-32 check out, in the order of
// their offsets; each report's image is the find's own bytes (cut short
// where the file ends first) and its offset set. A sound find is not
// searched for further finds. With sector, only what starts there. Fails
// with kRead and the errno when the file cannot be read.
//
// The digests and CRC-32s of candidates are read from the input again, so
// an input crafted to start a claim at every sector could make the search
// read it over and over: once the candidates checked claim more than four
// times the input's bytes (and 64 MiB), the search stops there, and its last
// report says where (search_stopped).
Result<std::vector<Report>> scan(const InputFile& file, const std::string& path,
                                 std::optional<std::uint64_t> sector = std::nullopt);

}  // namespace inspect
