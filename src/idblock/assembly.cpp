#include "idblock/assembly.h"

#include <cerrno>
#include <cstring>

#include "idblock/layout.h"
#include "digest/rc4.h"
#include "util/console.h"
#include "util/file.h"
#include "util/host.h"
#include "util/input_guard.h"
#include "util/output.h"

namespace il = idb_layout;

void put_legacy_header(CQXBoot* boot, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors)
{
    unsigned char* sector0 = out;
    unsigned char* sector1 = out + il::kSectorSize;
    unsigned char* sector2 = out + 2 * il::kSectorSize;
    unsigned char* sector3 = out + 3 * il::kSectorSize;

    make_idb_sector0(boot, sector0, dataSectors, bootSectors);
    make_idb_sector1(sector1);
    std::memset(sector2, 0, 2 * il::kSectorSize);

    P_RC4(sector0, il::kSectorSize);
    P_RC4(sector2, il::kSectorSize);
    P_RC4(sector3, il::kSectorSize);
}

bool payload_fits(std::uint64_t sectors)
{
    return sectors <= il::kMaxSector;
}

bool payloads_fit_together(std::uint64_t dataSectors, std::uint64_t bootSectors)
{
    if (dataSectors + bootSectors <= il::kMaxSector) return true;
    say("Error:idblock payloads take more than " + std::to_string(il::kMaxSector) + " sectors");
    return false;
}

std::optional<std::vector<std::uint8_t>> read_sectors(const std::string& path, std::uint32_t length,
                                                      std::uint64_t sectors)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sectors * il::kSectorSize), 0);
    UniqueFile in;
    if (!open_input_or_say(path, in, "Error:open " + path + " failed,err=")) return std::nullopt;
    errno = 0;
    if (length > bytes.size() || !read_all(in.get(), bytes.data(), length)) {
        say("Error:read " + path + " failed,err=" + std::to_string(io_errno()));
        return std::nullopt;
    }
    return bytes;
}

bool save_idblock(const std::string& path, std::span<const std::uint8_t> idblock, const std::string& createFailed)
{
    switch (write_output_file(path, idblock.data(), idblock.size())) {
    case OutputFailure::kCreate:
        say(createFailed + std::to_string(errno));
        return false;
    case OutputFailure::kWrite:
        say("Error:write " + path + " failed,err=" + std::to_string(errno));
        return false;
    case OutputFailure::kNone:
        break;
    }
    say("idblock binary saving at " + path);
    return true;
}
