// SPDX-License-Identifier: MIT
#include "support/shasum.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vt {

namespace {

// The utility's full path, looked up on PATH (run_tool executes a path).
fs::path find_utility(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr && *path != '\0' ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty element between two colons stands for the current directory.
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        // With an error code, a directory that cannot be searched counts as a miss instead of
        // throwing.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    throw std::runtime_error(name + " not found on PATH");
}

std::uint8_t hex_value(char c)
{
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    throw std::runtime_error(std::string("not a hex digit: ") + c);
}

}  // namespace

Bytes sha_sum(const Bytes& data, int bits)
{
    // Checked before the name is built, so only the four known utilities are looked up and bits /
    // 8 is whole.
    if (bits != 224 && bits != 256 && bits != 384 && bits != 512) {
        throw std::invalid_argument("unsupported SHA-2 length " + std::to_string(bits));
    }
    // Its destructor removes the message file on return and on a throw alike.
    TempDir dir;
    const fs::path input = dir / "message.bin";
    write_bytes(input, data);
    const RunResult run = run_tool({input.string()}, dir.path(), find_utility("sha" + std::to_string(bits) + "sum"));
    // Each byte is printed as two hex digits: 256 bits give 32 bytes, taken from the first 64
    // characters. The file name printed after them is ignored.
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    if (run.status != 0 || run.out.size() < 2 * bytes) {
        throw std::runtime_error("sha" + std::to_string(bits) + "sum failed: " + run.err);
    }
    Bytes digest(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        digest[i] = static_cast<std::uint8_t>(hex_value(run.out[2 * i]) << 4 | hex_value(run.out[2 * i + 1]));
    }
    return digest;
}

}  // namespace vt
