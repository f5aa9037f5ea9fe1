// SPDX-License-Identifier: MIT
#include "cli/vorlink/unpack_path.h"

// One slash check, then plain concatenation: with dir "out/", "a" gives "out/a.bin".
std::optional<std::string> unpack_output_path(const std::string& dir, const std::string& name)
{
    if (name.find('/') != std::string::npos) return std::nullopt;
    return dir + name + ".bin";
}
