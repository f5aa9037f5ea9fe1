#pragma once

// The parameter words that the pack paths gather for the new idblock heads.

#include <cstdint>
#include <string>

#include "loader/packer.h"

struct PackParams {
    unsigned int boot0[kBoot0Words] = {};
    unsigned int boot1[kBoot1Words] = {};
    // Four (load address, flag) pairs; 0xFFFFFFFF means no load address.
    unsigned int loader[kLoaderParamWords] = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0,
                                              0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
};

// Copies a raw parameter file over the start of buffer (at most capacity
// bytes); bytes beyond the file's length keep their value. Prints
// "Error:open <path> failed,err=<errno>" or
// "Error:read <path>failed,buffer is not enough" and returns false on failure.
bool fill_buffer_from_file(const std::string& path, unsigned char* buffer, std::uint32_t capacity);

// The same over an array of 32-bit words, word i taken from bytes 4i..4i+3 of
// the file in little-endian order.
bool fill_buffer_from_file(const std::string& path, unsigned int* words, std::size_t count);
