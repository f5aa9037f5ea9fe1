// SPDX-License-Identifier: MIT
#pragma once

// Taking one entry of a loader image, or one payload of an idblock, out into
// a file of its own or onto standard output; and the writer under every file
// the inspector writes (extract's output, a recipe's files).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inspect/payloads.h"
#include "inspect/report.h"
#include "loader/format.h"
#include "loader/image_file.h"
#include "util/input_file.h"
#include "util/output.h"
#include "util/result.h"

namespace inspect {

// What is asked for: an entry of a loader image by its name, kind and index
// (each optional), or a payload of an idblock by its name or index.
struct Selection {
    std::optional<std::string> name = std::nullopt;
    std::optional<ENUM_QXBOOTENTRY> kind = std::nullopt;
    std::optional<unsigned> index = std::nullopt;
};

// The entries of image the selection takes, in table order.
std::vector<const Entry*> selected_entries(const loader::ImageFile& image, const Selection& selection);
// The first payload the selection takes (its name and index), or nothing.
const Payload* selected_payload(const std::vector<Payload>& payloads, const Selection& selection);

using Sink = std::function<bool(const std::uint8_t* data, std::size_t length)>;
// Feeds bytes to the sink it is given; false when a read fails (errno set) or
// the sink refuses.
using Copy = std::function<bool(const Sink& sink)>;

// Writes what copy gives to the file output through the one writer: the file
// is complete at its path or the path keeps what it had. Never over the file
// `input` reads. Fails with kOutputIsInput (subject: output), kOutputCreate
// or kOutputWrite (subject: output; err), or kRead (subject: inputPath; err)
// when copy's read fails.
Status write_copy(const std::string& output, const InputFile& input, const std::string& inputPath, LinkAtPath links,
                  const Copy& copy);

// The entry to a file in one pass over the image at path: written to the
// temporary file as the CRC-32 accumulates, and put in place only when it
// matches. Only for a sound image whose entries lie in order, one entry
// selected, and an output written through a temporary file; nothing
// otherwise, and for anything that goes wrong but a failed write (the
// analysis then runs and words it as it always has).
std::optional<Status> extract_in_one_pass(const std::string& path, const std::string& output,
                                          const Selection& selection);

}  // namespace inspect
