#include "idblock/from_loader.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <strings.h>

#include "idblock/assembly.h"
#include "idblock/layout.h"
#include "loader/format.h"
#include "loader/image_file.h"
#include "loader/qxboot.h"
#include "digest/rc4.h"
#include "util/console.h"
#include "util/file.h"
#include "util/input_file.h"
#include "util/input_guard.h"
#include "util/output.h"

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

// The sizes, in bytes and sectors, of the entries an idblock is made of:
// the head alone for a new idblock, else the two payloads.
struct Layout {
    unsigned short headSectors = 0;
    unsigned short dataSectors = 0;
    unsigned short bootSectors = 0;
    unsigned int headSize = 0;
    unsigned int dataSize = 0;
    unsigned int bootSize = 0;
};

// Tells from the loader entries which idblock they make and announces it;
// size_of(name, sectors, size) looks an entry up. Nothing when an entry is
// refused, the head is empty or the payloads do not fit together (each said).
template <typename SizeOf>
std::optional<Layout> layout_of(SizeOf size_of)
{
    Layout layout;
    switch (size_of(kFlashHead, layout.headSectors, layout.headSize)) {
    case Lookup::refused:
        return std::nullopt;
    case Lookup::found:
        say("creating new idblock from loader...");
        // An empty head would leave nothing to tell the layout by.
        if (layout.headSize == 0) {
            say("Error:loader entry " + kFlashHead + " is empty");
            return std::nullopt;
        }
        break;
    case Lookup::missing:
        say("creating idblock from loader...");
        // A missing payload is left to the assembly, which names it.
        if (size_of(kFlashBoot, layout.bootSectors, layout.bootSize) == Lookup::refused ||
            size_of(kFlashData, layout.dataSectors, layout.dataSize) == Lookup::refused ||
            !payloads_fit_together(layout.dataSectors, layout.bootSectors)) {
            return std::nullopt;
        }
        break;
    }
    return layout;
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
    const std::optional<Layout> layout = layout_of(
        [&](const std::string& name, unsigned short& sectors, unsigned int& size) {
            return size_entry(&boot, name, sectors, size);
        });
    if (!layout) return std::nullopt;

    const unsigned int total =
        compute_idb_total_sector(&boot, layout->dataSectors, layout->bootSectors, layout->headSectors);
    if (layout->headSectors != 0 && total > il::kMaxSector) {
        say("Error:images end past sector " + std::to_string(il::kMaxSector));
        return std::nullopt;
    }

    Bytes idblock(sector_bytes(total), 0);
    const int err = layout->headSectors != 0
                        ? create_new_dblock(&boot, idblock.data(), layout->headSectors, layout->headSize)
                        : create_idblock(&boot, idblock.data(), layout->dataSectors, layout->bootSectors,
                                         layout->dataSize, layout->bootSize);
    if (err != 0) {
        say("Failed to create idblock,ret=" + std::to_string(err));
        return std::nullopt;
    }
    return idblock;
}

namespace {

using loader_image::Entry;
using loader_image::ImageFile;

// The first loader entry named `name` (any letter case), or null.
const Entry* find_loader_entry(const ImageFile& image, const std::string& name)
{
    for (const Entry& entry : image.entries()) {
        if (entry.record.kind == ENTRYLOADER && strcasecmp(entry.record.name().c_str(), name.c_str()) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// The size and sectors of a named loader entry, as size_entry gives them for
// an image in memory.
Lookup size_streamed(const ImageFile& image, const std::string& name, unsigned short& sectors, unsigned int& size)
{
    const Entry* entry = find_loader_entry(image, name);
    if (entry == nullptr) return Lookup::missing;
    const std::uint64_t count = sector_count(entry->record.dataSize);
    if (!payload_fits(count)) {
        say("Error:loader entry " + name + " is too large for an idblock");
        return Lookup::refused;
    }
    sectors = static_cast<unsigned short>(count);
    size = entry->record.dataSize;
    return Lookup::found;
}

// Writes an idblock to its output piece by piece. When the output cannot be
// created: "Error:Failed to create <path>,err=<errno>"; when a write, the
// close or the rename fails: "Error:write <path> failed,err=<errno>"; a read
// failure of the image is reported as such. The path is replaced only by the
// complete idblock.
class IdblockWriter {
public:
    IdblockWriter(const ImageFile& image, const std::string& loaderPath, const std::string& outPath)
        : m_image(image), m_loaderPath(loaderPath), m_outPath(outPath)
    {
    }

    bool open()
    {
        if (m_out.open(m_outPath)) return true;
        say("Error:Failed to create " + m_outPath + ",err=" + std::to_string(errno));
        return false;
    }

    bool write(const std::uint8_t* data, std::size_t length)
    {
        errno = 0;
        if (m_out.write(data, length)) {
            m_written += length;
            return true;
        }
        return write_failed();
    }

    // Zeros up to `end` bytes of the idblock.
    bool fill_to(std::uint64_t end)
    {
        static constexpr std::uint8_t kZeros[il::kUnitSize] = {};
        while (m_written < end) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(kZeros), end - m_written));
            if (!write(kZeros, n)) return false;
        }
        return true;
    }

    // The entry's stored bytes, unscrambled when `plain`; then, when
    // `scrambledFill` bytes follow, the block keystream that unscrambling a
    // zero-filled copy of the entry would have left there.
    bool copy(const Entry& entry, bool plain, std::size_t scrambledFill = 0)
    {
        bool writeFailed = false;
        errno = 0;
        const bool copied = m_image.copy_entry(entry, plain, [&](const std::uint8_t* data, std::size_t length) {
            writeFailed = !write(data, length);
            return !writeFailed;
        });
        if (writeFailed) return false;
        if (!copied) {
            say("Error:Failed to read " + m_loaderPath + ",err=" + std::to_string(io_errno()));
            m_out.discard();
            return false;
        }
        if (scrambledFill == 0) return true;
        std::uint8_t fill[il::kUnitSize] = {};
        digest::rc4_blocks_at(fill, scrambledFill, entry.record.dataSize);
        return write(fill, scrambledFill);
    }

    bool commit()
    {
        if (!m_out.commit()) return write_failed();
        say("idblock binary saving at " + m_outPath);
        return true;
    }

private:
    bool write_failed()
    {
        const int err = io_errno();
        m_out.discard();
        say("Error:write " + m_outPath + " failed,err=" + std::to_string(err));
        return false;
    }

    const ImageFile& m_image;
    const std::string& m_loaderPath;
    const std::string& m_outPath;
    OutputFile m_out;
    std::uint64_t m_written = 0;
};

}  // namespace

bool create_idb_from_loader(std::string loaderPath, std::string outPath)
{
    ImageFile image;
    {
        InputFile file;
        if (const int err = file.open(loaderPath); err != 0) {
            // A directory opens but cannot be read.
            if (err == EINVAL) {
                say_not_regular(loaderPath);
                return false;
            }
            const char* what = err == EISDIR ? "read" : "open";
            say(std::string("Error:Failed to ") + what + " " + loaderPath + ",err=" + std::to_string(err));
            return false;
        }
        // Refused before anything is read: the format cannot address it.
        if (file.size() > kMaxImageLength) {
            say("Error:file " + loaderPath + " is too large");
            return false;
        }
        if (const int err = image.load(std::move(file)); err != 0) {
            say("Error:Failed to read " + loaderPath + ",err=" + std::to_string(err));
            return false;
        }
    }
    // The CRC-32 is checked in one streamed pass; entries are then copied
    // with positioned reads.
    bool crcMatches = false;
    if (image.size() >= loader_format::kTrailerSize) {
        errno = 0;
        const std::optional<std::uint32_t> computed = image.computed_crc();
        if (!computed) {
            say("Error:Failed to read " + loaderPath + ",err=" + std::to_string(io_errno()));
            return false;
        }
        crcMatches = computed == image.stored_crc();
    }
    if (const int init = image.accept_code(crcMatches); init != 0) {
        say("Error:Failed to init boot object,err=" + std::to_string(init) + "!");
        return false;
    }

    const std::optional<Layout> layout = layout_of(
        [&](const std::string& name, unsigned short& sectors, unsigned int& size) {
            return size_streamed(image, name, sectors, size);
        });
    if (!layout) return false;
    const unsigned short headSectors = layout->headSectors;
    const unsigned short dataSectors = layout->dataSectors;
    const unsigned short bootSectors = layout->bootSectors;

    const bool plain = image.header().rc4DisableFlag != 0;
    IdblockWriter writer(image, loaderPath, outPath);
    if (headSectors == 0) {
        const Entry* bootEntry = find_loader_entry(image, kFlashBoot);
        const Entry* dataEntry = find_loader_entry(image, kFlashData);
        const int err = bootEntry == nullptr ? -1 : dataEntry == nullptr ? -3 : 0;
        if (err != 0) {
            say("Failed to create idblock,ret=" + std::to_string(err));
            return false;
        }
        const std::uint64_t dataEnd = sector_bytes(il::kLegacyHeaderSectors + dataSectors);
        const std::uint64_t payloads = (static_cast<unsigned int>(dataSectors) + bootSectors + 3) & ~3u;
        const std::uint64_t total = sector_bytes(static_cast<unsigned int>(payloads + il::kLegacyHeaderSectors));
        std::uint8_t header[il::kLegacyHeaderSectors * il::kSectorSize];
        put_legacy_header(plain, header, dataSectors, bootSectors);
        return writer.open() && writer.write(header, sizeof(header)) && writer.copy(*dataEntry, plain) &&
               writer.fill_to(dataEnd) && writer.copy(*bootEntry, plain) && writer.fill_to(total) && writer.commit();
    }

    // At most 255 entries of at most 2^23 sectors each: the sum fits 32 bits.
    std::uint64_t sectors = 0;
    for (const Entry& entry : image.entries()) {
        if (entry.record.kind == ENTRYLOADER) sectors += sector_count(entry.record.dataSize);
    }
    const unsigned int total = static_cast<unsigned int>((sectors + 3) & ~std::uint64_t{3});
    if (total > il::kMaxSector) {
        say("Error:images end past sector " + std::to_string(il::kMaxSector));
        return false;
    }
    // The head first, then every other loader entry in index order in whole
    // 2048-byte units, then zeros up to the last sector.
    const Entry* head = find_loader_entry(image, kFlashHead);
    if (!writer.open() || !writer.copy(*head, plain)) return false;
    for (const Entry& entry : image.entries()) {
        if (entry.record.kind != ENTRYLOADER || &entry == head) continue;
        const std::size_t fill =
            static_cast<std::size_t>(loader_format::stored_size(entry.record.dataSize) - entry.record.dataSize);
        if (!writer.copy(entry, plain, plain ? fill : 0)) return false;
        if (!plain && fill != 0) {
            static constexpr std::uint8_t kZeros[il::kUnitSize] = {};
            if (!writer.write(kZeros, fill)) return false;
        }
    }
    return writer.fill_to(sector_bytes(total)) && writer.commit();
}
