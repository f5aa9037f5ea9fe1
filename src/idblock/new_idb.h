#pragma once

// The new idblock: a head (tag "QXNS") listing up to four images with their
// place, load parameters and SHA-256 digest, followed by the images.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/host.h"

// The head describing `files` (image paths in image order), built in memory:
// 2048 bytes, or 4096 with keepKey (images then start at sector 8 instead of
// 4). boot0Param points to 10 words and boot1Param to at least 8; imageParams
// is null (load address 0xFFFFFFFF, flag 0 for every image) or points to a
// (load address, flag) pair per file. Prints why and gives nothing when an
// image cannot be sized or read, or the images do not fit the head.
std::optional<std::vector<std::uint8_t>> CreateNewIDB(const std::vector<std::string>& files, bool keepKey,
                                                      const unsigned int* boot0Param, const unsigned int* boot1Param,
                                                      const unsigned int* imageParams);
// The same, handing the images' files, still open, to `opened` in image
// order once the head is made, so that a pack reads them from there.
std::optional<std::vector<std::uint8_t>> CreateNewIDB(const std::vector<std::string>& files, bool keepKey,
                                                      const unsigned int* boot0Param, const unsigned int* boot1Param,
                                                      const unsigned int* imageParams,
                                                      std::vector<std::shared_ptr<const SizedInput>>* opened);

// The same head written to outPath, for whoever needs it as a file. The
// file is written only once every image has been read and hashed, and
// replaces outPath only when complete. Prints why and returns false on
// failure: "Error:create <outPath>failed,err=<errno>" when it cannot be
// created, "Error:write <outPath> failed,err=<errno>" when it cannot be
// written whole.
bool CreateNewIDB(std::vector<std::string>& files, bool keepKey, unsigned int* boot0Param,
                  unsigned int* boot1Param, unsigned int* imageParams, std::string outPath);

// Writes a complete new idblock to outPath: a 2048-byte head with zero boot
// words and no image parameters, then each image padded to whole 2048-byte
// units, all plain. Prints "idblock binary saving at <outPath>" and returns
// true once the whole file is written; prints why and returns false on
// failure, leaving outPath as it was.
bool create_nidb_from_files(std::vector<std::string>& files, std::string outPath);

// SHA-256 of length bytes at data into the 32 bytes at digest. False, with
// digest untouched, when a pointer is null or length is 0.
bool DoHash256(unsigned char* digest, unsigned char* data, unsigned long long length);
