// SPDX-License-Identifier: MIT
#pragma once

// How vorlink-inspect writes its files: through the tool's one output writer
// (a temporary file beside the path, renamed over it only once complete), and
// never over the image the command reads.

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/input_file.h"
#include "util/input_guard.h"
#include "util/output.h"

class InspectOutput {
public:
    // Starts the file for path; 0 or errno. Refused with EINVAL when path
    // names the file `input` reads. A link at path is followed (a path the
    // user named) or replaced (a name the image gives).
    int open(const std::string& path, const InputFile* input, LinkAtPath links = LinkAtPath::follow);
    // False (errno set) when the bytes cannot be written.
    bool write(const void* data, std::size_t length) { return m_out.write(data, length); }
    // Completes the file and puts it at its path; 0 or errno. On any failure
    // the path keeps what it had.
    int commit();

private:
    OutputFile m_out;
};
