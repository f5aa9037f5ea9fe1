// SPDX-License-Identifier: MIT
#pragma once

// Where the unpack command writes an entry: the entry name followed by ".bin",
// directly inside the output directory.

#include <optional>
#include <string>

// dir ends in "/". The name comes from the image, so it is untrusted: a name
// holding "/" would lead into another directory (or, with "..", out of dir)
// and gives nothing. Every other name gives dir + name + ".bin".
std::optional<std::string> unpack_output_path(const std::string& dir, const std::string& name);
