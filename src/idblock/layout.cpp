// SPDX-License-Identifier: MIT
#include "idblock/layout.h"

#include <cstring>

#include "util/le.h"

namespace idblock {


std::uint64_t sector_count(std::uint64_t length)
{
    if (length == 0) return 0;
    return idblock::kSectorsPerUnit * ((length - 1) / idblock::kUnitSize + 1);
}

void make_idb_sector0(bool rc4Disabled, unsigned char* sector, unsigned short dataSectors, unsigned short bootSectors)
{
    std::memset(sector, 0, idblock::kSectorSize);
    put_le32(sector + idblock::kS0TagOffset, idblock::kS0Tag);
    if (rc4Disabled) put_le32(sector + idblock::kS0Rc4DisabledOffset, 1);
    put_le16(sector + idblock::kS0DataSectorsOffset, dataSectors);
    put_le16(sector + idblock::kS0StartSectorsOffset, idblock::kPayloadStartSector);
    put_le16(sector + idblock::kS0StartSectorsOffset + 2, idblock::kPayloadStartSector);
    put_le16(sector + idblock::kS0PayloadSectorsOffset, static_cast<std::uint16_t>(dataSectors + bootSectors));
}

void make_idb_sector1(unsigned char* sector)
{
    std::memset(sector, 0, idblock::kSectorSize);
    std::memcpy(sector + idblock::kS1MarkOffset, idblock::kS1Mark, sizeof(idblock::kS1Mark));
    std::memcpy(sector + idblock::kS1NameTagOffset, idblock::kS1NameTag, sizeof(idblock::kS1NameTag));
}

}  // namespace idblock
