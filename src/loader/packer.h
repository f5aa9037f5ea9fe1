#pragma once

// The loader packer: writes one loader image from a chip name, a version text
// and three ordered lists of entry files.

#include <cstdint>
#include <string>
#include <vector>

// Delays in milliseconds recorded in every 471 / 472 entry record; set by the
// pack paths of the front end before the packer runs.
extern std::int32_t g_471_sleep_ms;
extern std::int32_t g_472_sleep_ms;

// Parameter-word arrays handed through to the new idblock heads.
inline constexpr std::size_t kBoot0Words = 10;
inline constexpr std::size_t kBoot1Words = 8;
inline constexpr std::size_t kLoaderParamWords = 8;  // four (load address, flag) pairs

// Statuses of PackLoader besides 0.
enum PackStatus : int {
    kPackBadChip = -2,
    kPackCreateFailed = -7,
    kPack471Failed = -8,
    kPack472Failed = -9,
    kPackLoaderFailed = -10,
    kPackHeadFailed = -11,
    kPackUnrepresentable = -14,
    kPackWriteFailed = -15,
};

// Writes the image to outPath; 0 or a negative PackStatus. Prints its progress
// and errors. With newIdb the head files are generated and inserted as the
// first 471 and the first loader entry.
int PackLoader(std::string chip, std::string version, std::vector<std::string>& entries471,
               std::vector<std::string>& entries472, std::vector<std::string>& entriesLoader,
               std::uint32_t rc4Flag, bool newIdb, bool keepKey, unsigned int* boot0Param,
               unsigned int* boot1Param, unsigned int* loaderParam, std::string outPath);

// The name an entry file gets in the image: the part of the path after its
// last "/", cut before its first "." (only the first 20 bytes are stored).
std::string entry_name_of(const std::string& path);

// Packs up to the first four characters of s big-endian into the high bytes.
std::uint32_t GetChipValueFromString(const std::string& s);

// Reads an entry file for the data step: its bytes followed by zeros up to
// the next multiple of 2048. The file must still be readable and still have
// the length recorded for it in the entry table; otherwise an "Error:" line is
// printed and false returned, so records and data never disagree.
bool read_entry_data(const std::string& path, std::uint32_t recorded, std::vector<unsigned char>& data);

// True when the file begins with "RSAK" or "QXSS" (a signed boot image).
bool HasSecureTag(std::string path);
