// SPDX-License-Identifier: MIT
// The fixed names of the idblock, each handing over to the idblock's own
// function (see fixed_api.h).
#include "idblock/fixed_api.h"

#include <utility>

#include "loader/qxboot.h"

namespace {

bool rc4_disabled(CQXBoot* boot)
{
    return boot != nullptr && static_cast<bool>(boot->Rc4DisableFlag);
}

}  // namespace

bool create_idb_from_loader(std::string loaderPath, std::string outPath)
{
    return idblock::build_idb_from_loader(loaderPath, outPath, {}).ok();
}

bool create_idb_from_files(std::vector<std::string>& files, std::string outPath)
{
    return idblock::build_idb_from_files(files, outPath, {}).ok();
}

bool create_nidb_from_files(std::vector<std::string>& files, std::string outPath)
{
    return idblock::build_nidb_from_files(files, outPath, {}).ok();
}

std::optional<std::vector<std::uint8_t>> CreateNewIDB(const std::vector<std::string>& files, bool keepKey,
                                                      const unsigned int* boot0Param, const unsigned int* boot1Param,
                                                      const unsigned int* imageParams)
{
    Result<std::vector<std::uint8_t>> head = idblock::new_idb_head(files, keepKey, boot0Param, boot1Param, imageParams);
    if (!head) return std::nullopt;
    return std::move(*head);
}

bool CreateNewIDB(std::vector<std::string>& files, bool keepKey, unsigned int* boot0Param,
                  unsigned int* boot1Param, unsigned int* imageParams, std::string outPath)
{
    return idblock::write_idb_head(files, keepKey, boot0Param, boot1Param, imageParams, outPath).ok();
}

bool get_loader_size_from_name(CQXBoot* boot, std::string name, unsigned short& sectors, unsigned int& size)
{
    return idblock::loader_entry_size(*boot, name, sectors, size);
}

unsigned int compute_idb_total_sector(CQXBoot* boot, unsigned short dataSectors, unsigned short bootSectors,
                                      unsigned short headSectors)
{
    return idblock::idblock_sectors(*boot, dataSectors, bootSectors, headSectors);
}

int create_idblock(CQXBoot* boot, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors,
                   unsigned int dataSize, unsigned int bootSize)
{
    return idblock::assemble_legacy(*boot, out, dataSectors, bootSectors, dataSize, bootSize);
}

int create_new_dblock(CQXBoot* boot, unsigned char* out, unsigned short headSectors, unsigned int headSize)
{
    return idblock::assemble_new(*boot, out, headSectors, headSize);
}

void make_idb_sector0(CQXBoot* boot, unsigned char* sector, unsigned short dataSectors, unsigned short bootSectors)
{
    idblock::make_idb_sector0(rc4_disabled(boot), sector, dataSectors, bootSectors);
}

void put_legacy_header(CQXBoot* boot, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors)
{
    idblock::put_legacy_header(rc4_disabled(boot), out, dataSectors, bootSectors);
}
