// SPDX-License-Identifier: MIT
#pragma once

// The legacy idblock built straight from two raw files.

#include <string>
#include <vector>

// files[0] becomes the FlashData payload and files[1] the FlashBoot payload,
// both stored block-wise scrambled (rc4Disabled 0 in sector 0): byte for byte
// the idblock built from a loader image packed with these two files as
// "FlashData" and "FlashBoot" and with the rc4 flag 0. Prints its progress,
// "idblock binary saving at <outPath>" on success, or why it failed (nothing
// is written unless both files have been read and fit the idblock's sector
// fields).
bool create_idb_from_files(std::vector<std::string>& files, std::string outPath);
