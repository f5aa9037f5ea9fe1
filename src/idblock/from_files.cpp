// SPDX-License-Identifier: MIT
#include "idblock/from_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "idblock/assembly.h"
#include "idblock/layout.h"
#include "digest/rc4.h"
#include "util/console.h"
#include "util/file.h"
#include "util/host.h"
#include "util/output.h"

namespace il = idb_layout;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One input file and the sectors it occupies.
struct Payload {
    SizedInput file;
    std::uint16_t sectors;
};

// Sizes the file; nothing, after a message, when it cannot be sized or is too
// large for one payload of an idblock.
std::optional<Payload> size_payload(const std::string& path)
{
    std::optional<SizedInput> file = open_sized(path);
    if (!file) return std::nullopt;
    const std::uint64_t sectors = sector_count(file->length);
    if (!payload_fits(sectors)) {
        say("Error:file " + path + " is too large for an idblock");
        return std::nullopt;
    }
    return Payload{std::move(*file), static_cast<std::uint16_t>(sectors)};
}

}  // namespace

bool create_idb_from_files(std::vector<std::string>& files, std::string outPath)
{
    say("Creating new idblock from files...");
    if (files.size() != 2) {
        say("Error:idblock must be 2 input files");
        return false;
    }

    const std::optional<Payload> data = size_payload(files[0]);
    if (!data) return false;
    const std::optional<Payload> boot = size_payload(files[1]);
    if (!boot || !payloads_fit_together(data->sectors, boot->sectors)) return false;

    OutputFile out;
    if (!out.open(outPath)) {
        say("Error:create " + outPath + "failed,err=" + std::to_string(errno));
        return false;
    }
    const auto write_failed = [&] {
        const int err = io_errno();
        out.discard();
        say("Error:write " + outPath + " failed,err=" + std::to_string(err));
        return false;
    };
    std::uint8_t header[il::kLegacyHeaderSectors * il::kSectorSize];
    put_legacy_header(false, header, data->sectors, boot->sectors);
    errno = 0;
    if (!out.write(header, sizeof(header))) return write_failed();

    // Both payloads are stored scrambled, each sector on its own, the zero
    // fill after the file's bytes included; each is streamed as it is read.
    for (const Payload* payload : {&*data, &*boot}) {
        std::uint64_t position = 0;
        bool writeFailed = false;
        const bool streamed = stream_sectors(
            payload->file, payload->sectors,
            [&](std::uint8_t* bytes, std::size_t length) {
                digest::rc4_blocks_at(bytes, length, position);
                position += length;
                errno = 0;
                return out.write(bytes, length);
            },
            &writeFailed);
        if (writeFailed) return write_failed();
        if (!streamed) return false;
    }
    if (!out.commit()) return write_failed();
    say("idblock binary saving at " + outPath);
    return true;
}
