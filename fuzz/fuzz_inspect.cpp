// Feeds arbitrary bytes to vorlink-inspect's list (text with the map, and
// JSON) and verify, as a file: every kind of file it tells by its bytes
// (loader image, legacy and new idblock) is parsed through the streamed
// reader, and nothing may read outside the file or crash the output.
//
// Each input runs twice: as it is, and with its last four bytes replaced by
// the CRC-32 of the rest, so that mutated loader images get past the trailer
// check to the record walk and the head digests.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/inspect.h"
#include "digest/crc32.h"
#include "util/le.h"

namespace {

void run(const std::string& path, std::vector<std::string> args)
{
    args.push_back(path);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    if (args[0] == "list") inspect::list_command(argc, argv.data());
    if (args[0] == "verify") inspect::verify_command(argc, argv.data());
}

void exercise(const std::uint8_t* data, std::size_t size, bool fixTrailer)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    if (fixTrailer) {
        if (size < 4) return;
        put_le32(bytes.data() + size - 4, crc_32_update(0, bytes.data(), size - 4));
    }
    const int fd = memfd_create("fuzz-inspect", MFD_CLOEXEC);
    if (fd < 0) return;
    if (bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        run(path, {"list", "--map"});
        run(path, {"list", "--json", "--map"});
        run(path, {"verify"});
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The commands' results and diagnostics are not looked at.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    exercise(data, size, false);
    exercise(data, size, true);
    return 0;
}
