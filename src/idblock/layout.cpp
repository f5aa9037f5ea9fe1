// SPDX-License-Identifier: MIT
#include "idblock/layout.h"

#include <cstring>

#include "loader/qxboot.h"
#include "util/le.h"

namespace il = idb_layout;

// Callers add the result to other sector numbers and check the sum against kMaxSector before
// narrowing it to 16 bits.
std::uint64_t sector_count(std::uint64_t length)
{
    // Kept apart because length - 1 would wrap around for 0.
    if (length == 0) return 0;
    // 2048 bytes give 4 sectors, 2049 give (2048 / 2048 + 1) * 4 = 8. Subtracting first, instead
    // of adding 2047, cannot overflow near the 64-bit limit.
    return il::kSectorsPerUnit * ((length - 1) / il::kUnitSize + 1);
}

void make_idb_sector0(CQXBoot* boot, unsigned char* sector, unsigned short dataSectors, unsigned short bootSectors)
{
    make_idb_sector0(boot != nullptr && static_cast<bool>(boot->Rc4DisableFlag), sector, dataSectors, bootSectors);
}

void make_idb_sector0(bool rc4Disabled, unsigned char* sector, unsigned short dataSectors, unsigned short bootSectors)
{
    // The fill comes first: the fields below cover only part of the sector, and the RC4 word is
    // written only when it is 1.
    std::memset(sector, 0, il::kSectorSize);
    put_le32(sector + il::kS0TagOffset, il::kS0Tag);
    if (rc4Disabled) put_le32(sector + il::kS0Rc4DisabledOffset, 1);
    put_le16(sector + il::kS0DataSectorsOffset, dataSectors);
    put_le16(sector + il::kS0StartSectorsOffset, il::kPayloadStartSector);
    put_le16(sector + il::kS0StartSectorsOffset + 2, il::kPayloadStartSector);
    // The sum is formed as an int and then cut to 16 bits, so both counts together must stay
    // within 65535.
    put_le16(sector + il::kS0PayloadSectorsOffset, static_cast<std::uint16_t>(dataSectors + bootSectors));
}

void make_idb_sector1(unsigned char* sector)
{
    std::memset(sector, 0, il::kSectorSize);
    std::memcpy(sector + il::kS1MarkOffset, il::kS1Mark, sizeof(il::kS1Mark));
    std::memcpy(sector + il::kS1NameTagOffset, il::kS1NameTag, sizeof(il::kS1NameTag));
}
