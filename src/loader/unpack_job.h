// SPDX-License-Identifier: MIT
#pragma once

// Taking a loader image apart: every entry's data, unscrambled, in a file of
// its own named after the entry, directly inside one directory.

#include <optional>
#include <string>

#include "util/result.h"

namespace loader {

struct UnpackRequest {
    std::string image;  // the loader image
    std::string dir;    // the output directory, ending in "/"
};

// Where an entry is written: dir + name + ".bin". The name comes from the
// image, so it is untrusted: a name holding "/" would lead into another
// directory (or, with "..", out of dir) and gives nothing.
std::optional<std::string> unpack_output_path(const std::string& dir, const std::string& name);

// Opens and checks the image, then writes each entry in entry order. Each
// entry tells Step::kEntryExtracting (subject: its name, part: its kind) as
// it is written, and Step::kEntryNotWritten with the failure that kept it
// from its file (a name that cannot be a file name, a file that would replace
// the image, a file that cannot be written): the job goes on with the next
// entry then. True when every entry was written.
//
// Fails, before anything is written, as open_image does, with kImageRead
// (errno) when a read fails, kImageBad (value: the reader's verdict) for an
// image the reader refuses, and kEntriesTooLarge for an image whose records
// name far more bytes than it holds. A bad CRC-32 leaves no entry file.
Result<bool> unpack_image(const UnpackRequest& request, const Progress& progress);

}  // namespace loader
