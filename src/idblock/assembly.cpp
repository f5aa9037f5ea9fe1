// SPDX-License-Identifier: MIT
#include "idblock/assembly.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "idblock/layout.h"
#include "digest/rc4.h"
#include "util/file.h"
#include "util/host.h"
#include "util/input_file.h"
#include "util/input_guard.h"
#include "util/io_buffer.h"
#include "util/output.h"

namespace idblock {


void put_legacy_header(bool rc4Disabled, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors)
{
    unsigned char* sector0 = out;
    unsigned char* sector1 = out + idblock::kSectorSize;
    unsigned char* sector2 = out + 2 * idblock::kSectorSize;
    unsigned char* sector3 = out + 3 * idblock::kSectorSize;

    make_idb_sector0(rc4Disabled, sector0, dataSectors, bootSectors);
    make_idb_sector1(sector1);
    std::memset(sector2, 0, 2 * idblock::kSectorSize);

    P_RC4(sector0, idblock::kSectorSize);
    P_RC4(sector2, idblock::kSectorSize);
    P_RC4(sector3, idblock::kSectorSize);
}

bool payload_fits(std::uint64_t sectors)
{
    return sectors <= idblock::kMaxSector;
}

Status payloads_fit_together(std::uint64_t dataSectors, std::uint64_t bootSectors)
{
    if (dataSectors + bootSectors <= idblock::kMaxSector) return {};
    return Failure{Fail::kPayloadsTooLarge, {}, 0, idblock::kMaxSector};
}

Status stream_sectors(const SizedInput& sized, std::uint64_t sectors,
                    const std::function<bool(std::uint8_t* data, std::size_t length)>& sink, bool* sinkFailed)
{
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    static constexpr std::uint8_t kZeros[idblock::kUnitSize] = {};
    const std::string& path = sized.path;
    const std::uint32_t length = sized.length;
    if (sinkFailed != nullptr) *sinkFailed = false;
    const auto refused = [&] {
        if (sinkFailed != nullptr) *sinkFailed = true;
        return Failure{Fail::kIdbWrite};
    };
    const auto read_failed = [&path] { return Failure{Fail::kRead, path, io_errno()}; };
    // Read through a second descriptor of the file that was sized: its
    // positioned reads leave the stream as it is.
    InputFile in;
    const int fd = sized.file ? dup(fileno(sized.file.get())) : -1;
    if (const int err = fd < 0 ? (errno != 0 ? errno : EBADF) : in.adopt(fd); err != 0) {
        errno = err;
        // A directory opens but cannot be read.
        if (err == EISDIR) return read_failed();
        return input_open_failure(path, err);
    }
    const std::uint64_t total = sectors * idblock::kSectorSize;
    errno = 0;
    if (length > total) return read_failed();
    const IoBuffer buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total)));
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
        errno = 0;
        if (!in.read_at(done, buffer.data(), n)) return read_failed();
        if (!sink(buffer.data(), n)) return refused();
        done += n;
    }
    // Nothing may have written to the file since it was sized, even at the
    // same size: what was read must be one version of it.
    if (!sized.unchanged()) return Failure{Fail::kEntryChanged, path};
    while (done < total) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(kZeros), total - done));
        std::memcpy(buffer.data(), kZeros, n);
        if (!sink(buffer.data(), n)) return refused();
        done += n;
    }
    return {};
}

}  // namespace idblock
