#pragma once

// The new idblock: a head (tag "QXNS") listing up to four images with their
// place, load parameters and SHA-256 digest, followed by the images.

#include <string>
#include <vector>

// Writes the head describing `files` (image paths in image order) to outPath:
// 2048 bytes, or 4096 with keepKey (images then start at sector 8 instead of
// 4). boot0Param points to 10 words and boot1Param to at least 8; imageParams
// is null (load address 0xFFFFFFFF, flag 0 for every image) or points to a
// (load address, flag) pair per file. The file holds the head only. Prints
// why and returns false on failure, leaving no head file behind.
bool CreateNewIDB(std::vector<std::string>& files, bool keepKey, unsigned int* boot0Param,
                  unsigned int* boot1Param, unsigned int* imageParams, std::string outPath);

// Writes a complete new idblock to outPath: a 2048-byte head with zero boot
// words and no image parameters, then each image padded to whole 2048-byte
// units, all plain. Prints "idblock binary saving at <outPath>" and returns
// true once the whole file is written; prints why and returns false (removing
// a partly written output file) on failure.
bool create_nidb_from_files(std::vector<std::string>& files, std::string outPath);

// SHA-256 of length bytes at data into the 32 bytes at digest. False, with
// digest untouched, when a pointer is null or length is 0.
bool DoHash256(unsigned char* digest, unsigned char* data, unsigned long long length);
