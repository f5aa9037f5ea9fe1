// SPDX-License-Identifier: MIT
#pragma once

// Fixed names: the idblock API as it has always been called, kept with its
// names, signatures and return conventions (true once written, 0 or a
// negative code, a CQXBoot* that may be null) for the code and tests that
// call it so. Each is a thin adapter over the idblock's own functions
// (namespace idblock), which are what new code uses; nothing of the idblock
// is implemented here.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "idblock/assembly.h"
#include "idblock/from_files.h"
#include "idblock/from_loader.h"
#include "idblock/layout.h"
#include "idblock/new_idb.h"

class CQXBoot;

// idblock::build_idb_from_loader, true once written.
bool create_idb_from_loader(std::string loaderPath, std::string outPath);
// idblock::build_idb_from_files, true once written.
bool create_idb_from_files(std::vector<std::string>& files, std::string outPath);
// idblock::build_nidb_from_files, true once written.
bool create_nidb_from_files(std::vector<std::string>& files, std::string outPath);

// idblock::new_idb_head, nothing on failure.
std::optional<std::vector<std::uint8_t>> CreateNewIDB(const std::vector<std::string>& files, bool keepKey,
                                                      const unsigned int* boot0Param, const unsigned int* boot1Param,
                                                      const unsigned int* imageParams);
// idblock::write_idb_head, true once written.
bool CreateNewIDB(std::vector<std::string>& files, bool keepKey, unsigned int* boot0Param,
                  unsigned int* boot1Param, unsigned int* imageParams, std::string outPath);

// idblock::loader_entry_size.
bool get_loader_size_from_name(CQXBoot* boot, std::string name, unsigned short& sectors, unsigned int& size);
// idblock::idblock_sectors.
unsigned int compute_idb_total_sector(CQXBoot* boot, unsigned short dataSectors, unsigned short bootSectors,
                                      unsigned short headSectors);
// idblock::assemble_legacy: 0, or -1 no "FlashBoot" loader entry, -2 its
// data not readable, -3 no "FlashData" loader entry, -4 its data not
// readable, -5 a size runs past its payload's sectors.
int create_idblock(CQXBoot* boot, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors,
                   unsigned int dataSize, unsigned int bootSize);
// idblock::assemble_new: 0, or -1 no "FlashHead" loader entry, -2 its data
// not readable, -3 the data of another loader entry not readable, -4
// headSize or headSectors is not that of a non-empty "FlashHead" entry.
int create_new_dblock(CQXBoot* boot, unsigned char* out, unsigned short headSectors, unsigned int headSize);

// idblock::make_idb_sector0 with the Rc4DisableFlag of boot (none when null).
void make_idb_sector0(CQXBoot* boot, unsigned char* sector, unsigned short dataSectors, unsigned short bootSectors);
// idblock::put_legacy_header with the Rc4DisableFlag of boot (none when null).
void put_legacy_header(CQXBoot* boot, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors);
