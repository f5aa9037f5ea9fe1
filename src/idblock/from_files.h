// SPDX-License-Identifier: MIT
#pragma once

// The legacy idblock built straight from two raw files.

#include <string>
#include <vector>

#include "util/result.h"

namespace idblock {

// files[0] becomes the FlashData payload and files[1] the FlashBoot payload,
// both stored block-wise scrambled (rc4Disabled 0 in sector 0): byte for byte
// the idblock built from a loader image packed with these two files as
// "FlashData" and "FlashBoot" and with the rc4 flag 0. Tells kIdbFromFiles
// first and kIdbSaved once written; nothing is written unless both files have
// been read and fit the idblock's sector fields.
Status build_idb_from_files(const std::vector<std::string>& files, const std::string& outPath,
                            const Progress& progress);

}  // namespace idblock
