// SPDX-License-Identifier: MIT
// Feeds arbitrary loader images to the idblock builder from both of its
// sources: the image file as the tool reads it (create_idb_from_loader,
// through ImageFile and the output writer) and the image in memory
// (idblock::build_idb_bytes_from_loader on CQXBoot, the names other code calls). Whatever
// is built must be a sound idblock, and both must build the same bytes or
// both refuse: the two readers must agree on every image. AddressSanitizer
// sees any copy past a buffer.
//
// Each input runs twice: as it is, and with its trailer replaced by the
// CRC-32 of the rest, so that mutated inputs get past the CRC check and reach
// the structural code. Run with -close_fd_mask=1: the builders report on
// standard output.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "idblock/fixed_api.h"
#include "fuzz_image.h"
#include "idblock/from_loader.h"
#include "idblock/layout.h"
#include "digest/crc32.h"
#include "loader/qxboot.h"
#include "digest/rc4.h"
#include "util/le.h"

namespace {


// What every idblock that comes out must satisfy.
void check_idblock(CQXBoot& boot, const std::vector<std::uint8_t>& idblock)
{
    check(idblock.size() % idblock::kUnitSize == 0);
    check(idblock.size() / idblock::kSectorSize <= idblock::kMaxSector + idblock::kLegacyHeaderSectors);

    char head[] = "FlashHead";
    if (boot.GetIndexByName(ENTRYLOADER, head) != 0xFF) {
        // New layout: every sector a loader entry's, none past sector 65535.
        check(idblock.size() / idblock::kSectorSize <= idblock::kMaxSector);
        return;
    }
    // Legacy layout: sector 0 describes exactly the sectors that follow.
    unsigned char sector0[idblock::kSectorSize];
    std::memcpy(sector0, idblock.data(), sizeof(sector0));
    P_RC4(sector0, sizeof(sector0));
    check(get_le32(sector0 + idblock::kS0TagOffset) == idblock::kS0Tag);
    const std::uint16_t dataSectors = get_le16(sector0 + idblock::kS0DataSectorsOffset);
    const std::uint16_t payloadSectors = get_le16(sector0 + idblock::kS0PayloadSectorsOffset);
    check(dataSectors <= payloadSectors);
    check(idblock.size() == (std::size_t{payloadSectors} + idblock::kLegacyHeaderSectors) * idblock::kSectorSize);
    check(std::memcmp(idblock.data() + idblock::kSectorSize + idblock::kS1NameTagOffset, idblock::kS1NameTag, 4) == 0);
}

void exercise(const std::uint8_t* data, std::size_t size, bool fixTrailer)
{
    std::optional<std::unique_ptr<unsigned char[]>> image = image_from_input(data, size, fixTrailer);
    if (!image) return;

    const std::vector<std::uint8_t> bytes(image->get(), image->get() + size);
    CQXBoot boot(image->release(), static_cast<unsigned int>(size));
    std::optional<std::vector<std::uint8_t>> idblock;
    if (boot.ObjectInit() == 0) {
        Result<std::vector<std::uint8_t>> assembled = idblock::build_idb_bytes_from_loader(boot);
        if (assembled) {
            idblock = std::move(*assembled);
            check_idblock(boot, *idblock);
        }
    }

    // The streamed builder, from a file to a file.
    const int in = memfd_create("fuzz-idb-in", MFD_CLOEXEC);
    const int out = memfd_create("fuzz-idb-out", MFD_CLOEXEC);
    if (in >= 0 && out >= 0 &&
        (bytes.empty() || write(in, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))) {
        const bool built = create_idb_from_loader("/proc/self/fd/" + std::to_string(in),
                                                  "/proc/self/fd/" + std::to_string(out));
        check(built == idblock.has_value());
        if (built) {
            std::vector<std::uint8_t> written(idblock->size() + 1);
            const ssize_t n = pread(out, written.data(), written.size(), 0);
            check(n == static_cast<ssize_t>(idblock->size()));
            written.resize(idblock->size());
            check(written == *idblock);
        }
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    exercise(data, size, false);
    exercise(data, size, true);
    return 0;
}
