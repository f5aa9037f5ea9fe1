// SPDX-License-Identifier: MIT
#include "idblock/from_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <strings.h>

#include "idblock/assembly.h"
#include "idblock/layout.h"
#include "loader/format.h"
#include "loader/image_file.h"
#include "loader/qxboot.h"
#include "digest/rc4.h"
#include "util/file.h"
#include "util/input_file.h"
#include "util/input_guard.h"
#include "util/output.h"

namespace idblock {


// One builder makes every idblock from a loader image. It reads the image
// through a LoaderSource (the image in memory through CQXBoot, or its file
// through ImageFile) and writes the idblock front to back into an IdblockOut
// (a caller's buffer, or the output file). build_idb_from_loader runs it file
// to file; build_idb_bytes_from_loader, assemble_legacy and assemble_new run
// it from and into memory.

namespace {

using Bytes = std::vector<std::uint8_t>;
using Write = std::function<bool(const std::uint8_t* data, std::size_t length)>;

constexpr const char* kFlashData = idblock::kFlashDataName;
constexpr const char* kFlashBoot = idblock::kFlashBootName;

constexpr unsigned char kNoEntry = 0xFF;

// The builder's result when the output refused a write (the output keeps why).
constexpr int kOutputFailed = 1;

std::size_t sector_bytes(unsigned int sectors)
{
    return std::size_t{sectors} * idblock::kSectorSize;
}

// The loader entries of an image, as the builder reads them.
class LoaderSource {
public:
    virtual ~LoaderSource() = default;
    // The image's Rc4DisableFlag: its loader entries go into the idblock plain.
    virtual bool rc4_disabled() const = 0;
    virtual unsigned count() const = 0;
    // Index of the first loader entry with that name (any letter case).
    virtual std::optional<unsigned> find(const std::string& name) const = 0;
    // The name of each loader entry, in index order.
    virtual std::vector<std::string> names() const = 0;
    // Its stored length (dataSize).
    virtual std::optional<unsigned int> size(unsigned index) const = 0;
    // Hands the entry's stored bytes, unscrambled when `plain`, to write in
    // order. False when write refuses a piece, or when the bytes cannot be
    // read: the source then keeps why, where it can tell, as failure().
    virtual bool copy(unsigned index, bool plain, const Write& write) = 0;

    const std::optional<Failure>& failure() const { return m_failure; }

protected:
    std::optional<Failure> m_failure;
};

// The image in memory, accepted by ObjectInit.
class BootSource final : public LoaderSource {
public:
    explicit BootSource(CQXBoot& boot) : m_boot(boot) {}

    bool rc4_disabled() const override { return static_cast<bool>(m_boot.Rc4DisableFlag); }
    unsigned count() const override { return static_cast<unsigned char>(m_boot.EntryLoaderCount); }

    std::optional<unsigned> find(const std::string& name) const override
    {
        std::string text = name;  // the reader takes a mutable C string
        const unsigned char index = m_boot.GetIndexByName(ENTRYLOADER, text.data());
        if (index == kNoEntry) return std::nullopt;
        return index;
    }

    std::vector<std::string> names() const override
    {
        std::vector<std::string> names;
        for (unsigned i = 0; i < count(); ++i) {
            char name[loader::kNameUnits] = {};
            unsigned int size = 0;
            unsigned int delay = 0;
            if (m_boot.GetEntryProperty(ENTRYLOADER, static_cast<unsigned char>(i), size, delay, name)) {
                names.emplace_back(name, strnlen(name, sizeof(name)));
            }
        }
        return names;
    }

    std::optional<unsigned int> size(unsigned index) const override
    {
        unsigned int size = 0;
        unsigned int delay = 0;
        if (index >= count() || !m_boot.GetEntryProperty(ENTRYLOADER, static_cast<unsigned char>(index), size,
                                                          delay, nullptr)) {
            return std::nullopt;
        }
        return size;
    }

    bool copy(unsigned index, bool plain, const Write& write) override
    {
        const std::optional<unsigned int> stored = size(index);
        if (!stored) return false;
        Bytes data(*stored);
        if (!data.empty() && !m_boot.GetEntryData(ENTRYLOADER, static_cast<unsigned char>(index), data.data())) {
            return false;
        }
        if (plain) digest::rc4_blocks_at(data.data(), data.size(), 0);
        return data.empty() || write(data.data(), data.size());
    }

private:
    CQXBoot& m_boot;
};

// The image file, loaded and accepted; its entries are read when copied.
class FileSource final : public LoaderSource {
public:
    FileSource(const loader::ImageFile& image, const std::string& path) : m_image(image), m_path(path)
    {
        for (const loader::Entry& entry : image.entries()) {
            if (entry.record.kind == ENTRYLOADER) m_loaders.push_back(&entry);
        }
    }

    bool rc4_disabled() const override { return m_image.header().rc4DisableFlag != 0; }
    unsigned count() const override { return static_cast<unsigned>(m_loaders.size()); }

    std::optional<unsigned> find(const std::string& name) const override
    {
        for (unsigned i = 0; i < m_loaders.size(); ++i) {
            if (strcasecmp(m_loaders[i]->record.name().c_str(), name.c_str()) == 0) return i;
        }
        return std::nullopt;
    }

    std::vector<std::string> names() const override
    {
        std::vector<std::string> names;
        for (const loader::Entry* entry : m_loaders) names.push_back(entry->record.name());
        return names;
    }

    std::optional<unsigned int> size(unsigned index) const override
    {
        if (index >= m_loaders.size()) return std::nullopt;
        return m_loaders[index]->record.dataSize;
    }

    bool copy(unsigned index, bool plain, const Write& write) override
    {
        if (index >= m_loaders.size()) return false;
        bool refused = false;
        errno = 0;
        const bool copied = m_image.copy_entry(*m_loaders[index], plain, [&](const std::uint8_t* data, std::size_t n) {
            refused = !write(data, n);
            return !refused;
        });
        if (!copied && !refused) m_failure = Failure{Fail::kImageRead, m_path, io_errno()};
        return copied;
    }

private:
    const loader::ImageFile& m_image;
    const std::string& m_path;
    std::vector<const loader::Entry*> m_loaders;
};

// Where the idblock goes, written front to back.
class IdblockOut {
public:
    virtual ~IdblockOut() = default;
    // Before the first write; false when the output cannot be created (see
    // failure()).
    virtual bool open() = 0;

    bool write(const std::uint8_t* data, std::size_t length)
    {
        if (!put(data, length)) {
            m_failed = true;
            return false;
        }
        m_at += length;
        return true;
    }

    // Zeros up to `end` bytes of the idblock.
    bool fill_to(std::uint64_t end)
    {
        static constexpr std::uint8_t kZeros[idblock::kUnitSize] = {};
        while (m_at < end) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(kZeros), end - m_at));
            if (!write(kZeros, n)) return false;
        }
        return true;
    }

    // A write was refused.
    bool failed() const { return m_failed; }
    // Why the output failed, where it can tell.
    const std::optional<Failure>& failure() const { return m_failure; }

protected:
    // false when the piece cannot be written.
    virtual bool put(const std::uint8_t* data, std::size_t length) = 0;

    std::optional<Failure> m_failure;

private:
    std::uint64_t m_at = 0;
    bool m_failed = false;
};

// A caller's buffer of `capacity` bytes; nothing is written past it.
class MemoryOut final : public IdblockOut {
public:
    MemoryOut(unsigned char* out, std::size_t capacity) : m_out(out), m_capacity(capacity) {}
    bool open() override { return true; }

protected:
    bool put(const std::uint8_t* data, std::size_t length) override
    {
        if (length > m_capacity - m_used) return false;
        std::copy_n(data, length, m_out + m_used);
        m_used += length;
        return true;
    }

private:
    unsigned char* m_out;
    std::size_t m_capacity;
    std::size_t m_used = 0;
};

// A buffer that grows with what is written.
class VectorOut final : public IdblockOut {
public:
    bool open() override { return true; }
    Bytes take() { return std::move(m_bytes); }

protected:
    bool put(const std::uint8_t* data, std::size_t length) override
    {
        m_bytes.insert(m_bytes.end(), data, data + length);
        return true;
    }

private:
    Bytes m_bytes;
};

// The output file, through the one output writer: the path is replaced only
// by the complete idblock. kIdbOutputCreate when it cannot be created,
// kIdbWrite when a write, the close or the rename fails.
class FileOut final : public IdblockOut {
public:
    explicit FileOut(const std::string& path) : m_path(path) {}

    bool open() override
    {
        if (m_out.open(m_path)) return true;
        m_failure = Failure{Fail::kIdbOutputCreate, m_path, errno};
        return false;
    }

    Status commit()
    {
        if (!m_out.commit()) failed();
        if (m_failure) return *m_failure;
        return {};
    }

protected:
    bool put(const std::uint8_t* data, std::size_t length) override
    {
        errno = 0;
        return m_out.write(data, length) || failed();
    }

private:
    bool failed()
    {
        const int err = io_errno();
        m_out.discard();
        m_failure = Failure{Fail::kIdbWrite, m_path, err};
        return false;
    }

    const std::string& m_path;
    OutputFile m_out;
};

// Exactly `length` bytes of a loader entry as it goes into an idblock: its
// stored bytes, unscrambled when `plain`, cut at `length` or extended to it
// by what unscrambling a zero-filled copy would leave (zeros when stored as
// they are, the block keystream when unscrambled). 0, `failed` when the entry
// cannot be read (or the output refused it), kOutputFailed.
int put_entry(LoaderSource& source, IdblockOut& out, unsigned index, bool plain, std::uint64_t length, int failed)
{
    const std::optional<unsigned int> stored = source.size(index);
    if (!stored) return failed;
    std::uint64_t left = length;
    const bool copied = source.copy(index, plain, [&](const std::uint8_t* data, std::size_t n) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
        left -= take;
        return take == 0 || out.write(data, take);
    });
    if (!copied) return failed;
    std::uint64_t position = *stored;
    while (left != 0) {
        std::uint8_t fill[idblock::kUnitSize] = {};
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(fill), left));
        if (plain) digest::rc4_blocks_at(fill, n, position);
        if (!out.write(fill, n)) return kOutputFailed;
        position += n;
        left -= n;
    }
    return 0;
}

enum class Lookup { found, missing, refused };

// A loader entry's size and sectors; refused (kLoaderEntryTooLarge, kept in
// refusal) when its sector count does not fit the idblock's 16-bit fields.
// Counted in 64 bits: a count past the field is refused, never cut.
Lookup size_of(const LoaderSource& source, const std::string& name, unsigned short& sectors, unsigned int& size,
               std::optional<Failure>* refusal = nullptr)
{
    const std::optional<unsigned> index = source.find(name);
    if (!index) return Lookup::missing;
    const std::optional<unsigned int> stored = source.size(*index);
    if (!stored) return Lookup::missing;
    const std::uint64_t count = sector_count(*stored);
    if (!payload_fits(count)) {
        if (refusal != nullptr) *refusal = Failure{Fail::kLoaderEntryTooLarge, name};
        return Lookup::refused;
    }
    sectors = static_cast<unsigned short>(count);
    size = *stored;
    return Lookup::found;
}

// Sectors of a new idblock: those of every loader entry, rounded up to whole
// units. At most 255 entries of at most 2^23 sectors each: the sum fits 32 bits.
unsigned int new_idblock_sectors(const LoaderSource& source)
{
    std::uint64_t total = 0;
    for (unsigned i = 0; i < source.count(); ++i) {
        if (const std::optional<unsigned int> size = source.size(i)) total += sector_count(*size);
    }
    return static_cast<unsigned int>((total + 3) & ~std::uint64_t{3});
}

unsigned int legacy_idblock_sectors(unsigned short dataSectors, unsigned short bootSectors)
{
    // The payloads are written in whole units.
    const unsigned int payloads = (static_cast<unsigned int>(dataSectors) + bootSectors + 3) & ~3u;
    return static_cast<unsigned int>(legacy_total_sectors(payloads));
}

// The legacy idblock: its header sectors, the FlashData payload in its
// sectors, the FlashBoot payload in its sectors, zeros to the last unit.
// 0, -1 no FlashBoot entry, -2 it cannot be read, -3 no FlashData entry, -4
// it cannot be read, or kOutputFailed.
int build_legacy(LoaderSource& source, IdblockOut& out, unsigned short dataSectors, unsigned short bootSectors,
                 unsigned int dataSize, unsigned int bootSize)
{
    const std::optional<unsigned> boot = source.find(kFlashBoot);
    if (!boot) return -1;
    if (!source.size(*boot)) return -2;
    const std::optional<unsigned> data = source.find(kFlashData);
    if (!data) return -3;
    if (!source.size(*data)) return -4;
    if (!out.open()) return kOutputFailed;

    const bool plain = source.rc4_disabled();
    std::uint8_t header[idblock::kLegacyHeaderSectors * idblock::kSectorSize];
    put_legacy_header(plain, header, dataSectors, bootSectors);
    if (!out.write(header, sizeof(header))) return kOutputFailed;
    if (const int rc = put_entry(source, out, *data, plain, dataSize, -4); rc != 0) return rc;
    if (!out.fill_to(sector_bytes(idblock::kLegacyHeaderSectors + dataSectors))) return kOutputFailed;
    if (const int rc = put_entry(source, out, *boot, plain, bootSize, -2); rc != 0) return rc;
    return out.fill_to(sector_bytes(legacy_idblock_sectors(dataSectors, bootSectors))) ? 0 : kOutputFailed;
}

// The new idblock: the FlashHead entry (headSize bytes), every other loader
// entry in index order in whole 2048-byte units, zeros to the last unit.
// 0, -1 no FlashHead entry, -2 it cannot be read, -3 another loader entry
// cannot be read, -4 headSize or headSectors is not that of a non-empty
// FlashHead entry, or kOutputFailed.
int build_new(LoaderSource& source, IdblockOut& out, unsigned short headSectors, unsigned int headSize)
{
    const std::optional<unsigned> head = source.find(kFlashHeadName);
    if (!head) return -1;
    const std::optional<unsigned int> storedHead = source.size(*head);
    if (!storedHead) return -2;
    if (headSize == 0 || headSize != *storedHead || headSectors != sector_count(headSize)) return -4;
    if (!out.open()) return kOutputFailed;

    const bool plain = source.rc4_disabled();
    if (const int rc = put_entry(source, out, *head, plain, headSize, -2); rc != 0) return rc;
    for (unsigned i = 0; i < source.count(); ++i) {
        if (i == *head) continue;
        const std::optional<unsigned int> size = source.size(i);
        if (!size) return -3;
        if (const int rc = put_entry(source, out, i, plain, loader::stored_size(*size), -3); rc != 0) {
            return rc;
        }
    }
    return out.fill_to(sector_bytes(new_idblock_sectors(source))) ? 0 : kOutputFailed;
}

// The failure of an image without FlashData or FlashBoot: kIdbBuild with the
// assembly's code, after a kLoaderEntryMissing for each entry missing (its
// name, and the names of the loader entries there are).
Failure missing_entries_failure(const std::vector<std::string>& names, int rc)
{
    std::optional<Failure> missing;
    for (const std::string& name : idblock::missing_loader_entries(names)) {
        Failure one{Fail::kLoaderEntryMissing, name};
        one.names = names;
        missing = missing ? std::move(one).after(std::move(*missing)) : std::move(one);
    }
    Failure failure{Fail::kIdbBuild, {}, 0, rc};
    return missing ? std::move(failure).after(std::move(*missing)) : failure;
}

// The whole build: which idblock the entries make (told), the limits, then
// the idblock into out. The failure of the source or the output where they
// tell one; else kIdbBuild with the assembly's code.
Status build(LoaderSource& source, IdblockOut& out, const Progress& progress)
{
    unsigned short headSectors = 0;
    unsigned short dataSectors = 0;
    unsigned short bootSectors = 0;
    unsigned int headSize = 0;
    unsigned int dataSize = 0;
    unsigned int bootSize = 0;
    std::optional<Failure> refusal;
    int rc = 0;
    switch (size_of(source, kFlashHeadName, headSectors, headSize, &refusal)) {
    case Lookup::refused:
        return *refusal;
    case Lookup::found:
        tell(progress, Step::kNewIdbFromLoader);
        // An empty head would leave nothing to tell the layout by.
        if (headSize == 0) return Failure{Fail::kLoaderEntryEmpty, kFlashHeadName};
        if (new_idblock_sectors(source) > idblock::kMaxSector) {
            return Failure{Fail::kImagesPastSector, {}, 0, idblock::kMaxSector};
        }
        rc = build_new(source, out, headSectors, headSize);
        break;
    case Lookup::missing:
        tell(progress, Step::kLegacyIdbFromLoader);
        // A missing payload is left to the assembly, which names it.
        if (size_of(source, kFlashBoot, bootSectors, bootSize, &refusal) == Lookup::refused ||
            size_of(source, kFlashData, dataSectors, dataSize, &refusal) == Lookup::refused) {
            return *refusal;
        }
        if (Status fits = payloads_fit_together(dataSectors, bootSectors); !fits) return fits;
        rc = build_legacy(source, out, dataSectors, bootSectors, dataSize, bootSize);
        if (rc == -1 || rc == -3) return missing_entries_failure(source.names(), rc);
        break;
    }
    if (rc == 0) return {};
    if (source.failure()) return *source.failure();
    if (out.failure()) return *out.failure();
    return Failure{Fail::kIdbBuild, {}, 0, rc};
}

}  // namespace

std::vector<std::string> missing_loader_entries(const std::vector<std::string>& names)
{
    const auto named = [&](const char* wanted) {
        for (const std::string& name : names) {
            if (strcasecmp(name.c_str(), wanted) == 0) return true;
        }
        return false;
    };
    if (named(kFlashHeadName)) return {};
    std::vector<std::string> missing;
    for (const char* wanted : {kFlashData, kFlashBoot}) {
        if (!named(wanted)) missing.emplace_back(wanted);
    }
    return missing;
}

bool loader_entry_size(CQXBoot& boot, const std::string& name, unsigned short& sectors, unsigned int& size)
{
    return size_of(BootSource(boot), name, sectors, size) == Lookup::found;
}

unsigned int idblock_sectors(CQXBoot& boot, unsigned short dataSectors, unsigned short bootSectors,
                             unsigned short headSectors)
{
    if (headSectors == 0) return legacy_idblock_sectors(dataSectors, bootSectors);
    return new_idblock_sectors(BootSource(boot));
}

int assemble_legacy(CQXBoot& boot, unsigned char* out, unsigned short dataSectors, unsigned short bootSectors,
                   unsigned int dataSize, unsigned int bootSize)
{
    // out ends with the FlashBoot payload's sectors: no copy may go past them.
    if (dataSize > sector_bytes(dataSectors) || bootSize > sector_bytes(bootSectors)) return -5;
    BootSource source(boot);
    MemoryOut memory(out, sector_bytes(legacy_idblock_sectors(dataSectors, bootSectors)));
    return build_legacy(source, memory, dataSectors, bootSectors, dataSize, bootSize);
}

int assemble_new(CQXBoot& boot, unsigned char* out, unsigned short headSectors, unsigned int headSize)
{
    BootSource source(boot);
    MemoryOut memory(out, sector_bytes(new_idblock_sectors(source)));
    return build_new(source, memory, headSectors, headSize);
}

Result<Bytes> build_idb_bytes_from_loader(CQXBoot& boot, const Progress& progress)
{
    BootSource source(boot);
    VectorOut memory;
    if (Status built = build(source, memory, progress); !built) return built.take_failure();
    return memory.take();
}

Status build_idb_from_loader(const std::string& loaderPath, const std::string& outPath, const Progress& progress)
{
    loader::ImageFile image;
    if (Status opened = loader::open_image(loaderPath, image); !opened) return opened;
    // The CRC-32 is checked in one streamed pass; entries are then copied
    // with positioned reads.
    const std::optional<int> verdict = image.verdict();
    if (!verdict) return Failure{Fail::kImageRead, loaderPath, io_errno()};
    if (*verdict != 0) return Failure{Fail::kImageBad, loaderPath, 0, *verdict};

    FileSource source(image, loaderPath);
    FileOut out(outPath);
    if (Status built = build(source, out, progress); !built) return built;
    if (Status committed = out.commit(); !committed) return committed;
    tell(progress, Step::kIdbSaved, outPath);
    return {};
}

}  // namespace idblock
