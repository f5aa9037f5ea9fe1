// SPDX-License-Identifier: MIT
#pragma once

// The parameter words that the pack paths gather for the new idblock heads.

#include <cstdint>
#include <string>
#include <vector>

#include "idblock/head_entries.h"
#include "loader/packer.h"
#include "util/input_guard.h"

struct PackParams {
    unsigned int boot0[kBoot0Words] = {};
    unsigned int boot1[kBoot1Words] = {};
    // Four (load address, flag) pairs; 0xFFFFFFFF means no load address.
    unsigned int loader[kLoaderParamWords] = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0,
                                              0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
};

// Everything the pack command and the configuration-file pack gather for one
// call of the packer.
struct PackJob {
    std::string chip;
    std::string version;
    std::string output;
    // Files only; the new-idblock heads are added by run_pack_job.
    std::vector<PackEntry> entries471;
    std::vector<PackEntry> entries472;
    std::vector<PackEntry> entriesLoader;
    std::uint32_t rc4Flag = 0;
    bool newIdb = false;
    bool keepKey = false;
    // The delays recorded in every 471 / 472 record (-d, -s, Sleep).
    std::int32_t sleep471 = 0;
    std::int32_t sleep472 = 0;
    PackParams params;
};

// The checks both pack paths make before anything is packed, in this order:
// chip name (then upper-cased), version, output path, loader entries, 471
// entries. 0, or the status of the first failing check after its line.
int check_pack_job(PackJob& job);

// The output of the job must not lead to any of its inputs: the files of its
// entries and whatever else the caller has put in others (parameter files,
// the configuration file). 0, or (after "Error:output <path> is also an
// input") -14. Both pack paths run it before anything is read or written.
int check_output_apart(const PackJob& job, InputSet others);

// The files of the job's entries added to inputs.
void add_entry_files(const PackJob& job, InputSet& inputs);

// SOURCE_DATE_EPOCH, when set, must be decimal seconds whose UTC year fits
// the header's 16-bit year. 0, or (after "Error:SOURCE_DATE_EPOCH is
// invalid(<value>),it must be decimal seconds from 0 to 2005949145599") -14.
// Both pack paths run it before they open anything.
int check_release_time();

// Runs the packer on the job; its status. With the new-idb flag the chip name
// is checked first (status -2), then the heads are built through the idblock
// module and put in front of the 471 and the loader entries (status -11 when
// they cannot be made).
int run_pack_job(PackJob& job);

// Copies a raw parameter file over the start of buffer (at most capacity
// bytes); bytes beyond the file's length keep their value. Prints
// "Error:open <path> failed,err=<errno>", "Error:<path> is not a regular file"
// (a device, FIFO or socket, never opened) or
// "Error:read <path>failed,buffer is not enough" and returns false on failure.
bool fill_buffer_from_file(const std::string& path, unsigned char* buffer, std::uint32_t capacity);

// The same over an array of 32-bit words, word i taken from bytes 4i..4i+3 of
// the file in little-endian order.
bool fill_buffer_from_file(const std::string& path, unsigned int* words, std::size_t count);
