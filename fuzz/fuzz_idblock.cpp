// Feeds arbitrary loader images to the in-memory part of the idblock builder
// (assemble_idb_from_loader: sizing, the 16-bit limits, create_idblock or
// create_new_dblock into a buffer of exactly compute_idb_total_sector
// sectors), the same code create_idb_from_loader runs between reading the
// image and writing the idblock. AddressSanitizer sees any copy past a buffer.
//
// Each input runs twice: as it is, and with its trailer replaced by the
// CRC-32 of the rest, so that mutated inputs get past the CRC check and reach
// the structural code. Run with -close_fd_mask=1: the builder reports on
// standard output.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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
    namespace il = idb_layout;
    check(idblock.size() % il::kUnitSize == 0);
    check(idblock.size() / il::kSectorSize <= il::kMaxSector + il::kLegacyHeaderSectors);

    char head[] = "FlashHead";
    if (boot.GetIndexByName(ENTRYLOADER, head) != 0xFF) {
        // New layout: every sector a loader entry's, none past sector 65535.
        check(idblock.size() / il::kSectorSize <= il::kMaxSector);
        return;
    }
    // Legacy layout: sector 0 describes exactly the sectors that follow.
    unsigned char sector0[il::kSectorSize];
    std::memcpy(sector0, idblock.data(), sizeof(sector0));
    P_RC4(sector0, sizeof(sector0));
    check(get_le32(sector0 + il::kS0TagOffset) == il::kS0Tag);
    const std::uint16_t dataSectors = get_le16(sector0 + il::kS0DataSectorsOffset);
    const std::uint16_t payloadSectors = get_le16(sector0 + il::kS0PayloadSectorsOffset);
    check(dataSectors <= payloadSectors);
    check(idblock.size() == (std::size_t{payloadSectors} + il::kLegacyHeaderSectors) * il::kSectorSize);
    check(std::memcmp(idblock.data() + il::kSectorSize + il::kS1NameTagOffset, il::kS1NameTag, 4) == 0);
}

void exercise(const std::uint8_t* data, std::size_t size, bool fixTrailer)
{
    std::optional<std::unique_ptr<unsigned char[]>> image = image_from_input(data, size, fixTrailer);
    if (!image) return;

    CQXBoot boot(image->release(), static_cast<unsigned int>(size));
    if (boot.ObjectInit() != 0) return;
    const std::optional<std::vector<std::uint8_t>> idblock = assemble_idb_from_loader(boot);
    if (idblock) check_idblock(boot, *idblock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    exercise(data, size, false);
    exercise(data, size, true);
    return 0;
}
