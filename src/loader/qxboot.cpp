// SPDX-License-Identifier: MIT
#include "loader/qxboot.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "digest/crc32.h"
#include "loader/image_layout.h"
#include "util/file.h"
#include "util/output.h"


namespace {

// Record fields read by the reader, relative to a record's start. Records may
// be longer than this (the header says how far apart they are); the rest is
// ignored.
constexpr std::size_t kRecordReadSize = loader::kRecordSize;

}  // namespace

// Each property is bound to this object and one getter, so reading it calls that getter through
// the stored address; with copying deleted, no second object can inherit those pointers. A null
// image forces the length to 0 whatever the caller passed.
CQXBoot::CQXBoot(unsigned char* image, unsigned int length)
    : BootRc4Off(this, &CQXBoot::GetBootRc4Off),
      Rc4DisableFlag(this, &CQXBoot::GetRc4DisableFlag),
      SignFlag(this, &CQXBoot::GetSignFlag),
      Version(this, &CQXBoot::GetVersion),
      MergeVersion(this, &CQXBoot::GetMergeVersion),
      ReleaseTime(this, &CQXBoot::GetReleaseTime),
      SupportDevice(this, &CQXBoot::GetSupportDevice),
      Entry471Count(this, &CQXBoot::GetEntry471Count),
      Entry472Count(this, &CQXBoot::GetEntry472Count),
      EntryLoaderCount(this, &CQXBoot::GetEntryLoaderCount),
      m_image(image),
      m_length(image != nullptr ? length : 0)
{
}

ByteView CQXBoot::body() const
{
    if (!m_image || m_length < loader::kTrailerSize) return ByteView();
    return ByteView(m_image.get(), m_length - loader::kTrailerSize);
}

bool CQXBoot::CrcCheck()
{
    if (!m_image || m_length < loader::kTrailerSize) return false;
    const std::uint32_t covered = m_length - static_cast<std::uint32_t>(loader::kTrailerSize);
    return CRC_32(m_image.get(), covered) == get_le32(m_image.get() + covered);
}

int CQXBoot::ObjectInit()
{
    m_parsed = false;
    if (!m_image) return -1;
    if (!CrcCheck()) return -2;

    // Tag, merge version and structure: the checks every reader of the
    // format shares. Every record and every entry's data must lie inside the
    // bytes before the trailer, so that no entry operation can ever reach
    // outside the buffer.
    const ByteView head = body();
    const std::size_t prefix = m_length < loader::kHeaderSize ? m_length : loader::kHeaderSize;
    if (const int rc = loader::check_header(ByteView(m_image.get(), prefix), m_length); rc != 0) return rc;
    const std::uint8_t* h = head.data();
    const loader::Header header = loader::decode_header(h);
    const int walked = loader::walk_records(
        header, head.size(),
        [&](std::uint64_t offset, std::uint8_t* out) {
            std::memcpy(out, h + offset, loader::kRecordSize);
            return true;
        },
        [](const loader::Record&) {});
    if (walked != 0) return loader::kOutside;
    const TableDescriptor tables[3] = {
        {header.tables[0].offset, header.tables[0].recordSize, header.tables[0].count},
        {header.tables[1].offset, header.tables[1].recordSize, header.tables[1].count},
        {header.tables[2].offset, header.tables[2].recordSize, header.tables[2].count},
    };

    m_bootRc4Off = header.bootRc4Off != 0;
    m_rc4DisableFlag = header.rc4DisableFlag != 0;
    m_signFlag = header.signFlag == loader::kSignFlagSigned;
    m_version = header.version;
    m_mergeVersion = header.mergeVersion;
    m_headerSize = header.headerSize;
    m_releaseTime = header.releaseTime;
    m_supportDevice = header.supportDevice;
    m_471 = tables[0];
    m_472 = tables[1];
    m_loader = tables[2];
    std::memcpy(m_trailer, m_image.get() + head.size(), sizeof(m_trailer));
    m_parsed = true;
    return 0;
}

// These getters are what the property members call. They do not look at m_parsed, so until
// ObjectInit has succeeded once they return the in-class defaults.
bool CQXBoot::GetBootRc4Off() { return m_bootRc4Off; }
bool CQXBoot::GetRc4DisableFlag() { return m_rc4DisableFlag; }
bool CQXBoot::GetSignFlag() { return m_signFlag; }
std::uint32_t CQXBoot::GetVersion() { return m_version; }
std::uint32_t CQXBoot::GetMergeVersion() { return m_mergeVersion; }
BootReleaseTime CQXBoot::GetReleaseTime() { return m_releaseTime; }
std::uint32_t CQXBoot::GetSupportDevice() { return m_supportDevice; }
unsigned char CQXBoot::GetEntry471Count() { return m_471.count; }
unsigned char CQXBoot::GetEntry472Count() { return m_472.count; }
unsigned char CQXBoot::GetEntryLoaderCount() { return m_loader.count; }

const CQXBoot::TableDescriptor* CQXBoot::table(ENUM_QXBOOTENTRY kind) const
{
    // A kind outside these three cases gives null, which record() and GetIndexByName turn into
    // their failure results.
    switch (kind) {
    case ENTRY471:
        return &m_471;
    case ENTRY472:
        return &m_472;
    case ENTRYLOADER:
        return &m_loader;
    }
    return nullptr;
}

std::optional<std::span<const std::uint8_t>> CQXBoot::record(ENUM_QXBOOTENTRY kind, unsigned char index) const
{
    if (!m_parsed) return std::nullopt;
    const TableDescriptor* t = table(kind);
    if (t == nullptr || index >= t->count) return std::nullopt;
    // The stride comes from the image, so offset 100, record size 60 and index 2 give 220. The sum
    // is made in 64 bits because 0xFFFFFFF0 + 0x40 would wrap to 0x30 in 32 bits and point at the
    // wrong bytes.
    return body().range(std::uint64_t{t->offset} + std::uint64_t{t->recordSize} * index, kRecordReadSize);
}

std::optional<std::span<const std::uint8_t>> CQXBoot::entry_data(std::span<const std::uint8_t> rec) const
{
    return body().range(get_le32(rec.data() + loader::kRecordDataOffsetOffset),
                        get_le32(rec.data() + loader::kRecordDataSizeOffset));
}

bool CQXBoot::GetEntryProperty(ENUM_QXBOOTENTRY kind, unsigned char index, unsigned int& size, unsigned int& delay,
                               char* name)
{
    const auto rec = record(kind, index);
    if (!rec) return false;
    size = get_le32(rec->data() + loader::kRecordDataSizeOffset);
    delay = get_le32(rec->data() + loader::kRecordDataDelayOffset);
    if (name != nullptr) {
        // Low byte of each 16-bit unit; a name that fills all 20 units has no
        // terminator of its own and loses its last character to one.
        for (std::size_t i = 0; i < loader::kNameUnits; ++i) {
            name[i] = static_cast<char>(rec->data()[loader::kRecordNameOffset + 2 * i]);
        }
        if (name[loader::kNameUnits - 1] != 0) name[loader::kNameUnits - 1] = 0;
    }
    return true;
}

// There is no parameter for the buffer's capacity, so the caller must provide at least the size
// that GetEntryProperty reports for the same entry.
bool CQXBoot::GetEntryData(ENUM_QXBOOTENTRY kind, unsigned char index, unsigned char* buffer)
{
    const auto rec = record(kind, index);
    if (!rec) return false;
    const auto data = entry_data(*rec);
    if (!data) return false;
    // Tested before the null check, so an empty entry succeeds even without a buffer.
    if (data->empty()) return true;
    if (buffer == nullptr) return false;
    std::memcpy(buffer, data->data(), data->size());
    return true;
}

bool CQXBoot::SaveEntryFile(ENUM_QXBOOTENTRY kind, unsigned char index, std::string path)
{
    const auto rec = record(kind, index);
    if (!rec) return false;
    const auto data = entry_data(*rec);
    if (!data) return false;
    return write_output_file(path, data->data(), data->size()).ok();
}

unsigned char CQXBoot::GetIndexByName(ENUM_QXBOOTENTRY kind, char* name)
{
    constexpr unsigned char kNotFound = 0xFF;
    const TableDescriptor* t = table(kind);
    if (!m_parsed || t == nullptr || name == nullptr) return kNotFound;
    for (unsigned i = 0; i < t->count; ++i) {
        const auto rec = record(kind, static_cast<unsigned char>(i));
        if (!rec) return kNotFound;
        unsigned short units[loader::kNameUnits];
        for (std::size_t u = 0; u < loader::kNameUnits; ++u) {
            units[u] = get_le16(rec->data() + loader::kRecordNameOffset + 2 * u);
        }
        // All 20 characters take part; the extra byte terminates a full name.
        char text[loader::kNameUnits + 1] = {};
        wchar_To_char(units, text, static_cast<int>(loader::kNameUnits));
        if (strcasecmp(text, name) == 0) return static_cast<unsigned char>(i);
    }
    return kNotFound;
}

// Writes exactly count bytes and adds no terminator beyond them; a caller that needs a string must
// keep one more zeroed byte, as GetIndexByName does.
void CQXBoot::wchar_To_char(unsigned short* units, char* text, int count)
{
    if (count <= 0) return;
    std::memset(text, 0, static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) text[i] = static_cast<char>(units[i] & 0xFF);
}
