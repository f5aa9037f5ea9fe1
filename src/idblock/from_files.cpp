// SPDX-License-Identifier: MIT
#include "idblock/from_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "idblock/assembly.h"
#include "idblock/layout.h"
#include "digest/rc4.h"
#include "util/file.h"
#include "util/host.h"
#include "util/output.h"

namespace idblock {


namespace {

using Bytes = std::vector<std::uint8_t>;

// One input file and the sectors it occupies.
struct Payload {
    SizedInput file;
    std::uint16_t sectors;
};

// Sizes the file; fails when it cannot be sized or is too large for one
// payload of an idblock.
Result<Payload> size_payload(const std::string& path)
{
    Result<SizedInput> file = open_sized(path);
    if (!file) return file.take_failure();
    const std::uint64_t sectors = sector_count(file->length);
    if (!payload_fits(sectors)) return Failure{Fail::kPayloadTooLarge, path};
    return Payload{std::move(*file), static_cast<std::uint16_t>(sectors)};
}

}  // namespace

Status build_idb_from_files(const std::vector<std::string>& files, const std::string& outPath,
                            const Progress& progress)
{
    tell(progress, Step::kIdbFromFiles);
    if (files.size() != 2) return Failure{Fail::kIdbNotTwoFiles};

    const Result<Payload> data = size_payload(files[0]);
    if (!data) return data.failure();
    const Result<Payload> boot = size_payload(files[1]);
    if (!boot) return boot.failure();
    if (Status fits = payloads_fit_together(data->sectors, boot->sectors); !fits) return fits;

    OutputFile out;
    if (!out.open(outPath)) return Failure{Fail::kIdbCreate, outPath, errno};
    const auto write_failed = [&] {
        const int err = io_errno();
        out.discard();
        return Failure{Fail::kIdbWrite, outPath, err};
    };
    std::uint8_t header[idblock::kLegacyHeaderSectors * idblock::kSectorSize];
    put_legacy_header(false, header, data->sectors, boot->sectors);
    errno = 0;
    if (!out.write(header, sizeof(header))) return write_failed();

    // Both payloads are stored scrambled, each sector on its own, the zero
    // fill after the file's bytes included; each is streamed as it is read.
    for (const Payload* payload : {&*data, &*boot}) {
        std::uint64_t position = 0;
        bool writeFailed = false;
        const Status streamed = stream_sectors(
            payload->file, payload->sectors,
            [&](std::uint8_t* bytes, std::size_t length) {
                digest::rc4_blocks_at(bytes, length, position);
                position += length;
                errno = 0;
                return out.write(bytes, length);
            },
            &writeFailed);
        if (writeFailed) return write_failed();
        if (!streamed) return streamed;
    }
    if (!out.commit()) return write_failed();
    tell(progress, Step::kIdbSaved, outPath);
    return {};
}

}  // namespace idblock
