// SPDX-License-Identifier: MIT
#pragma once

// Pieces shared by the idblock builders: the four header sectors of a legacy
// idblock, the limits of its 16-bit sector fields, and streaming a payload
// file in whole sectors.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/host.h"
#include "util/result.h"

namespace idblock {

// Sectors 0..3 of a legacy idblock, as stored, into the 2048 bytes at out:
// sector 0 from make_idb_sector0 and sectors 2 and 3 (zero) each scrambled
// by its own P_RC4 call, sector 1 plain.
void put_legacy_header(bool rc4Disabled, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors);

// True when one payload of this many sectors fits the 16-bit sector fields
// (at most 16383 units of 2048 bytes).
bool payload_fits(std::uint64_t sectors);

// Fails (kPayloadsTooLarge) unless two payloads fit together in the 16-bit
// payload sector count.
Status payloads_fit_together(std::uint64_t dataSectors, std::uint64_t bootSectors);

// Streams the input's first length bytes followed by zeros up to sectors
// whole sectors to sink, in pieces of up to 1 MiB through one buffer (which
// sink may change in place), reading the file open in `in`. kRead (or
// kOpen, kNotRegular) when it cannot be read whole; when sink refuses a
// piece, *sinkFailed (when given) is set and the failure is the caller's to
// name (kIdbWrite without a subject stands in for it).
Status stream_sectors(const SizedInput& in, std::uint64_t sectors,
                    const std::function<bool(std::uint8_t* data, std::size_t length)>& sink,
                    bool* sinkFailed = nullptr);

}  // namespace idblock
