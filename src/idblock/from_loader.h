// SPDX-License-Identifier: MIT
#pragma once

// The idblock built from a loader image: the new layout when the image holds a
// "FlashHead" loader entry (that head, then every other loader entry), else
// the legacy layout from the "FlashData" and "FlashBoot" loader entries.
// Loader entries are stored block-wise scrambled; they go into the idblock as
// stored, or unscrambled when the image's Rc4DisableFlag is set.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

class CQXBoot;

namespace idblock {

// The loader entries a legacy idblock is built from, FlashData's payload
// first.
inline constexpr const char* kFlashDataName = "FlashData";
inline constexpr const char* kFlashBootName = "FlashBoot";

// Of FlashData and FlashBoot (in that order), those that none of an image's
// loader entry names is, in any letter case: the entries
// build_idb_from_loader misses in an image with loader entries of these
// names. Empty when it finds what it needs: both, or a FlashHead entry (a
// new idblock, which takes every loader entry whatever its name).
std::vector<std::string> missing_loader_entries(const std::vector<std::string>& names);

// Reads the loader image at loaderPath, builds its idblock and writes it to
// outPath. Tells which layout it builds (kNewIdbFromLoader or
// kLegacyIdbFromLoader) and kIdbSaved once the whole idblock is written;
// on failure outPath stays as it was. An image without the FlashData or the
// FlashBoot entry fails with kIdbBuild (the assembly's code) after a
// kLoaderEntryMissing for each entry missing.
Status build_idb_from_loader(const std::string& loaderPath, const std::string& outPath, const Progress& progress);

// The idblock of an image whose ObjectInit returned 0, built in memory by
// the same builder build_idb_from_loader runs on a file: sizing, the
// refusal of what the 16-bit sector fields cannot describe, then the layout
// (told).
Result<std::vector<std::uint8_t>> build_idb_bytes_from_loader(CQXBoot& boot, const Progress& progress = {});

// Finds the loader entry name: size = its stored length (dataSize), sectors =
// the sector count of that length. False, with sectors untouched, when there
// is no such entry, or (size untouched too) when the sector count does not
// fit in 16 bits.
bool loader_entry_size(CQXBoot& boot, const std::string& name, unsigned short& sectors, unsigned int& size);

// Sectors of the idblock to build. headSectors 0: the legacy idblock, four
// header sectors and both payloads. Otherwise the new idblock: the sectors of
// every loader entry, the head included.
unsigned int idblock_sectors(CQXBoot& boot, unsigned short dataSectors, unsigned short bootSectors,
                             unsigned short headSectors);

// Assembles a legacy idblock into out, which holds idblock_sectors
// sectors (nothing is written past them). 0, or: -1 no "FlashBoot" loader entry, -2 its data not
// readable, -3 no "FlashData" loader entry, -4 its data not readable, -5 a
// size runs past its payload's sectors.
int assemble_legacy(CQXBoot& boot, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors,
                   unsigned int dataSize, unsigned int bootSize);

// Assembles a new idblock into out, which holds idblock_sectors
// sectors (nothing is written past them). 0, or: -1 no "FlashHead" loader entry, -2 its data not
// readable, -3 the data of another loader entry not readable, -4 headSize or
// headSectors is not that of a non-empty "FlashHead" entry.
int assemble_new(CQXBoot& boot, unsigned char* out, unsigned short headSectors, unsigned int headSize);

}  // namespace idblock
