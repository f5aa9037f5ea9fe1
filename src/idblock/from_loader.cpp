#include "idblock/from_loader.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "idblock/assembly.h"
#include "idblock/layout.h"
#include "loader/format.h"
#include "loader/qxboot.h"
#include "digest/rc4.h"
#include "util/console.h"
#include "util/file.h"
#include "util/input_guard.h"

namespace il = idb_layout;

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kFlashHead = "FlashHead";
const std::string kFlashData = "FlashData";
const std::string kFlashBoot = "FlashBoot";

constexpr unsigned char kNoEntry = 0xFF;

// A loader image is addressed with 32-bit offsets and lengths.
constexpr std::uint64_t kMaxImageLength = 0xFFFFFFFFull;

unsigned char loader_index(CQXBoot* boot, const std::string& name)
{
    std::string text = name;  // the reader takes a mutable C string
    return boot->GetIndexByName(ENTRYLOADER, text.data());
}

// Stored length (dataSize) of loader entry index.
std::optional<unsigned int> entry_size(CQXBoot* boot, unsigned char index)
{
    unsigned int size = 0;
    unsigned int delay = 0;
    if (!boot->GetEntryProperty(ENTRYLOADER, index, size, delay, nullptr)) return std::nullopt;
    return size;
}

// The stored bytes of loader entry index in a zeroed buffer of at least
// `minimum` bytes: never smaller than the entry, whatever the caller asks for.
std::optional<Bytes> entry_data(CQXBoot* boot, unsigned char index, std::size_t minimum)
{
    const std::optional<unsigned int> size = entry_size(boot, index);
    if (!size) return std::nullopt;
    Bytes data(std::max<std::size_t>(*size, minimum), 0);
    if (*size != 0 && !boot->GetEntryData(ENTRYLOADER, index, data.data())) return std::nullopt;
    return data;
}

std::size_t sector_bytes(unsigned int sectors)
{
    return std::size_t{sectors} * il::kSectorSize;
}

enum class Lookup { found, missing, refused };

// get_loader_size_from_name, telling a missing entry from one that is present
// but cannot be described (its message already printed).
Lookup size_entry(CQXBoot* boot, const std::string& name, unsigned short& sectors, unsigned int& size)
{
    if (get_loader_size_from_name(boot, name, sectors, size)) return Lookup::found;
    return loader_index(boot, name) == kNoEntry ? Lookup::missing : Lookup::refused;
}

}  // namespace

bool get_loader_size_from_name(CQXBoot* boot, std::string name, unsigned short& sectors, unsigned int& size)
{
    const unsigned char index = loader_index(boot, name);
    if (index == kNoEntry) return false;
    const std::optional<unsigned int> stored = entry_size(boot, index);
    if (!stored) return false;
    // Counted in 64 bits: a count past the 16-bit field is refused, never cut.
    const std::uint64_t count = sector_count(*stored);
    if (!payload_fits(count)) {
        say("Error:loader entry " + name + " is too large for an idblock");
        return false;
    }
    sectors = static_cast<unsigned short>(count);
    size = *stored;
    return true;
}

unsigned int compute_idb_total_sector(CQXBoot* boot, unsigned short dataSectors, unsigned short bootSectors,
                                      unsigned short headSectors)
{
    if (headSectors == 0) {
        const unsigned int payloads = (static_cast<unsigned int>(dataSectors) + bootSectors + 3) & ~3u;
        return payloads + il::kLegacyHeaderSectors;
    }
    // At most 255 entries of at most 2^23 sectors each: the sum fits 32 bits.
    std::uint64_t total = 0;
    const unsigned char count = boot->EntryLoaderCount;
    for (unsigned int i = 0; i < count; ++i) {
        const std::optional<unsigned int> size = entry_size(boot, static_cast<unsigned char>(i));
        if (size) total += sector_count(*size);
    }
    return static_cast<unsigned int>((total + 3) & ~std::uint64_t{3});
}

int create_idblock(CQXBoot* boot, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors,
                   unsigned int dataSize, unsigned int bootSize)
{
    // out ends with the FlashBoot payload's sectors: no copy may go past them.
    if (dataSize > sector_bytes(dataSectors) || bootSize > sector_bytes(bootSectors)) return -5;

    const unsigned char bootIndex = loader_index(boot, kFlashBoot);
    if (bootIndex == kNoEntry) return -1;
    std::optional<Bytes> bootData = entry_data(boot, bootIndex, sector_bytes(bootSectors));
    if (!bootData) return -2;

    const unsigned char dataIndex = loader_index(boot, kFlashData);
    if (dataIndex == kNoEntry) return -3;
    std::optional<Bytes> dataData = entry_data(boot, dataIndex, sector_bytes(dataSectors));
    if (!dataData) return -4;

    put_legacy_header(boot, out, dataSectors, bootSectors);

    // The entries are stored block-wise scrambled; an image marked
    // RC4-disabled hands its payloads on plain.
    if (static_cast<bool>(boot->Rc4DisableFlag)) {
        P_RC4_blocks(dataData->data(), sector_bytes(dataSectors));
        P_RC4_blocks(bootData->data(), sector_bytes(bootSectors));
    }

    const std::size_t dataStart = il::kLegacyHeaderSectors * il::kSectorSize;
    const std::size_t bootStart = dataStart + sector_bytes(dataSectors);
    std::copy_n(dataData->begin(), dataSize, out + dataStart);
    std::copy_n(bootData->begin(), bootSize, out + bootStart);
    return 0;
}

int create_new_dblock(CQXBoot* boot, unsigned char* out, unsigned short headSectors, unsigned int headSize)
{
    const unsigned char headIndex = loader_index(boot, kFlashHead);
    if (headIndex == kNoEntry) return -1;
    const std::optional<unsigned int> storedHead = entry_size(boot, headIndex);
    if (!storedHead) return -2;
    // out is sized from the entries themselves: the head arguments must be the
    // head entry's, or the copies below would not match it.
    if (headSize == 0 || headSize != *storedHead || headSectors != sector_count(headSize)) return -4;
    std::optional<Bytes> head = entry_data(boot, headIndex, sector_bytes(headSectors));
    if (!head) return -2;

    const bool plain = static_cast<bool>(boot->Rc4DisableFlag);
    if (plain) P_RC4_blocks(head->data(), sector_bytes(headSectors));
    std::copy_n(head->begin(), headSize, out);
    std::size_t position = headSize;

    // Every other loader entry follows in index order, in whole 2048-byte units.
    const unsigned char count = boot->EntryLoaderCount;
    for (unsigned int i = 0; i < count; ++i) {
        const auto index = static_cast<unsigned char>(i);
        if (index == headIndex) continue;
        const std::optional<unsigned int> size = entry_size(boot, index);
        if (!size) return -3;
        const std::size_t units = loader_format::stored_size(*size);
        std::optional<Bytes> data = entry_data(boot, index, units);
        if (!data) return -3;
        if (plain) P_RC4_blocks(data->data(), units);
        std::copy_n(data->begin(), units, out + position);
        position += units;
    }
    return 0;
}

std::optional<Bytes> assemble_idb_from_loader(CQXBoot& boot)
{
    unsigned short headSectors = 0;
    unsigned short dataSectors = 0;
    unsigned short bootSectors = 0;
    unsigned int headSize = 0;
    unsigned int dataSize = 0;
    unsigned int bootSize = 0;

    switch (size_entry(&boot, kFlashHead, headSectors, headSize)) {
    case Lookup::refused:
        return std::nullopt;
    case Lookup::found:
        say("creating new idblock from loader...");
        // An empty head would leave nothing to tell the layout by.
        if (headSize == 0) {
            say("Error:loader entry " + kFlashHead + " is empty");
            return std::nullopt;
        }
        break;
    case Lookup::missing:
        say("creating idblock from loader...");
        // A missing payload is left to the assembly, which names it.
        if (size_entry(&boot, kFlashBoot, bootSectors, bootSize) == Lookup::refused ||
            size_entry(&boot, kFlashData, dataSectors, dataSize) == Lookup::refused ||
            !payloads_fit_together(dataSectors, bootSectors)) {
            return std::nullopt;
        }
        break;
    }

    const unsigned int total = compute_idb_total_sector(&boot, dataSectors, bootSectors, headSectors);
    if (headSectors != 0 && total > il::kMaxSector) {
        say("Error:images end past sector " + std::to_string(il::kMaxSector));
        return std::nullopt;
    }

    Bytes idblock(sector_bytes(total), 0);
    const int err = headSectors != 0
                        ? create_new_dblock(&boot, idblock.data(), headSectors, headSize)
                        : create_idblock(&boot, idblock.data(), dataSectors, bootSectors, dataSize, bootSize);
    if (err != 0) {
        say("Failed to create idblock,ret=" + std::to_string(err));
        return std::nullopt;
    }
    return idblock;
}

bool create_idb_from_loader(std::string loaderPath, std::string outPath)
{
    std::unique_ptr<unsigned char[]> image;
    std::uint32_t length = 0;
    {
        UniqueFile in;
        if (!open_input_or_say(loaderPath, in, "Error:Failed to open " + loaderPath + ",err=")) return false;
        errno = 0;
        const std::optional<std::uint64_t> size = stream_length(in.get());
        if (!size) {
            say("Error:Failed to read " + loaderPath + ",err=" + std::to_string(io_errno()));
            return false;
        }
        // Refused before anything is allocated: the format cannot address it.
        if (*size > kMaxImageLength) {
            say("Error:file " + loaderPath + " is too large");
            return false;
        }
        length = static_cast<std::uint32_t>(*size);
        image = std::make_unique_for_overwrite<unsigned char[]>(length);
        errno = 0;
        if (!read_all(in.get(), image.get(), length)) {
            say("Error:Failed to read " + loaderPath + ",err=" + std::to_string(io_errno()));
            return false;
        }
    }

    CQXBoot boot(image.release(), length);
    const int init = boot.ObjectInit();
    if (init != 0) {
        say("Error:Failed to init boot object,err=" + std::to_string(init) + "!");
        return false;
    }

    const std::optional<Bytes> idblock = assemble_idb_from_loader(boot);
    if (!idblock) return false;
    return save_idblock(outPath, *idblock, "Error:Failed to create " + outPath + ",err=");
}
