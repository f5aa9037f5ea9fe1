#include "idblock/from_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "idblock/assembly.h"
#include "idblock/layout.h"
#include "digest/rc4.h"
#include "util/console.h"
#include "util/file.h"
#include "util/host.h"

namespace il = idb_layout;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One input file and the sectors it occupies.
struct Payload {
    const std::string* path;
    unsigned int length;
    std::uint16_t sectors;
};

// Sizes the file; nothing, after a message, when it cannot be sized or is too
// large for one payload of an idblock.
std::optional<Payload> size_payload(const std::string& path)
{
    const unsigned int length = get_file_size(path);
    if (length == kFileSizeFailed) return std::nullopt;
    const std::uint64_t sectors = sector_count(length);
    if (!payload_fits(sectors)) {
        say("Error:file " + path + " is too large for an idblock");
        return std::nullopt;
    }
    return Payload{&path, length, static_cast<std::uint16_t>(sectors)};
}

}  // namespace

bool create_idb_from_files(std::vector<std::string>& files, std::string outPath)
{
    say("Creating new idblock from files...");
    if (files.size() != 2) {
        say("Error:idblock must be 2 input files");
        return false;
    }

    const std::optional<Payload> data = size_payload(files[0]);
    if (!data) return false;
    std::optional<Bytes> dataBytes = read_sectors(*data->path, data->length, data->sectors);
    if (!dataBytes) return false;

    const std::optional<Payload> boot = size_payload(files[1]);
    if (!boot || !payloads_fit_together(data->sectors, boot->sectors)) return false;
    std::optional<Bytes> bootBytes = read_sectors(*boot->path, boot->length, boot->sectors);
    if (!bootBytes) return false;

    // Both payloads are stored scrambled, each sector on its own, the zero
    // fill after the file's bytes included.
    P_RC4_blocks(dataBytes->data(), dataBytes->size());
    P_RC4_blocks(bootBytes->data(), bootBytes->size());

    const std::size_t headerBytes = il::kLegacyHeaderSectors * il::kSectorSize;
    Bytes idblock(headerBytes + dataBytes->size() + bootBytes->size(), 0);
    put_legacy_header(false, idblock.data(), data->sectors, boot->sectors);
    std::copy(dataBytes->begin(), dataBytes->end(), idblock.begin() + headerBytes);
    std::copy(bootBytes->begin(), bootBytes->end(), idblock.begin() + headerBytes + dataBytes->size());

    return save_idblock(outPath, idblock, "Error:create " + outPath + "failed,err=");
}
