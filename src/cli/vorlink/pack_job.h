// SPDX-License-Identifier: MIT
#pragma once

// What both pack paths do with the loader::PackRequest they gather: the checks
// before anything is packed, and the pack itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/vorlink/depfile.h"
#include "idblock/head_entries.h"
#include "loader/packer.h"
#include "util/input_guard.h"

namespace vorlink_cli {

// The checks both pack paths make before anything is packed, in this order:
// chip name (then upper-cased), version, output path, loader entries, 471
// entries; then the release time set (get_release_time). 0, or the status of
// the first failing check after its line.
int check_pack_job(loader::PackRequest& job);

// The output of the job must not lead to any of its inputs: the files of its
// entries and whatever else the caller has put in others (parameter files,
// the configuration file). 0, or (after "Error:output <path> is also an
// input") -14. Both pack paths run it before anything is read or written.
int check_output_apart(const loader::PackRequest& job, InputSet others);

// The files of the job's entries added to inputs.
void add_entry_files(const loader::PackRequest& job, InputSet& inputs);

// SOURCE_DATE_EPOCH, when set, must be decimal seconds whose UTC year fits
// the header's 16-bit year. 0, or (after "Error:SOURCE_DATE_EPOCH is
// invalid(<value>),it must be decimal seconds from 0 to 2005949145599") -14.
// Both pack paths run it before they open anything.
int check_release_time();

// Packs the job (idblock::pack_image: the new-idblock heads too) and prints
// "Info:Pack loader ok.", or why it failed; 0 or its loader::PackStatus.
int run_pack_job(const idblock::PackJob& job);

// One pack as both pack paths run it, once each has read its options or its
// configuration file.
struct PackPipeline {
    idblock::PackJob& job;
    // The inputs besides the entry files: parameter files, the configuration
    // file.
    InputSet others;
    // --depfile, and the rules it gets.
    std::optional<std::string> depfile;
    std::vector<DepRule> rules;
    // Run right before the pack (the parameter files read into the job) and
    // right after it succeeded (the idblock of the new image); 0 or the
    // run's status.
    std::function<int()> beforePack = nullptr;
    std::function<int()> afterPack = nullptr;
};

// The steps of a pack, in this order, the first failing one ending the run
// with its status: the release time (check_release_time), the job's checks
// (check_pack_job), the output apart from every input (check_output_apart),
// the depfile checked and its text made (check_depfile), beforePack, the
// pack (run_pack_job), afterPack, the depfile written. 0 when all succeed.
int run_pack_pipeline(PackPipeline& run);

// Copies a raw parameter file over the start of buffer (at most capacity
// bytes); bytes beyond the file's length keep their value. Prints
// "Error:open <path> failed,err=<errno>", "Error:<path> is not a regular file"
// (a device, FIFO or socket, never opened) or
// "Error:read <path>failed,buffer is not enough" and returns false on failure.
bool fill_buffer_from_file(const std::string& path, unsigned char* buffer, std::uint32_t capacity);

// The same over an array of 32-bit words, word i taken from bytes 4i..4i+3 of
// the file in little-endian order.
bool fill_buffer_from_file(const std::string& path, unsigned int* words, std::size_t count);

}  // namespace vorlink_cli
