// SPDX-License-Identifier: MIT
#pragma once

// Fixed names: CQXBoot is the loader image reader as it has always been
// called, kept whole with its names, its property accessors and its return
// conventions for the code and tests that use it. The tools read images
// through loader::ImageFile (loader/image_file.h); new code does too.
//
// The reader verifies an image held whole in memory and gives
// access to its header fields and to each entry's record and stored
// (still scrambled) data. A loader image is untrusted input: every access is
// bounds-checked and nothing outside the buffer is ever read.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "loader/format.h"
#include "loader/property.h"
#include "util/le.h"

class CQXBoot {
public:
    // Takes over the buffer (allocated with new[]); null is kept as null.
    CQXBoot(unsigned char* image, unsigned int length);
    ~CQXBoot() = default;
    CQXBoot(const CQXBoot&) = delete;
    CQXBoot& operator=(const CQXBoot&) = delete;

    property<CQXBoot, bool, 1> BootRc4Off;
    property<CQXBoot, bool, 1> Rc4DisableFlag;
    property<CQXBoot, bool, 1> SignFlag;
    property<CQXBoot, std::uint32_t, 1> Version;
    property<CQXBoot, std::uint32_t, 1> MergeVersion;
    property<CQXBoot, BootReleaseTime, 1> ReleaseTime;
    property<CQXBoot, std::uint32_t, 1> SupportDevice;
    property<CQXBoot, unsigned char, 1> Entry471Count;
    property<CQXBoot, unsigned char, 1> Entry472Count;
    property<CQXBoot, unsigned char, 1> EntryLoaderCount;

    // 0, or: -1 no buffer, -2 CRC mismatch (or shorter than the trailer),
    // -3 unknown tag, -4 "LDR " with a newer merge version, -5 the header,
    // tables or entry ranges do not lie inside the image.
    int ObjectInit();

    bool GetBootRc4Off();
    bool GetRc4DisableFlag();
    bool GetSignFlag();
    std::uint32_t GetVersion();
    std::uint32_t GetMergeVersion();
    BootReleaseTime GetReleaseTime();
    std::uint32_t GetSupportDevice();
    unsigned char GetEntry471Count();
    unsigned char GetEntry472Count();
    unsigned char GetEntryLoaderCount();

    bool CrcCheck();
    // size = dataSize, delay = dataDelay; name (20 bytes) when not null.
    bool GetEntryProperty(ENUM_QXBOOTENTRY kind, unsigned char index, unsigned int& size, unsigned int& delay,
                          char* name);
    // Copies the entry's dataSize stored bytes into buffer.
    bool GetEntryData(ENUM_QXBOOTENTRY kind, unsigned char index, unsigned char* buffer);
    // Writes the entry's stored bytes as the whole of the file at path (replaced
    // only by the complete file); false when it cannot be created or written.
    bool SaveEntryFile(ENUM_QXBOOTENTRY kind, unsigned char index, std::string path);
    // Index of the first entry of the kind with that name (any letter case), or 0xFF.
    unsigned char GetIndexByName(ENUM_QXBOOTENTRY kind, char* name);
    static void wchar_To_char(unsigned short* units, char* text, int count);

private:
    struct TableDescriptor {
        std::uint32_t offset = 0;
        std::uint8_t recordSize = 0;
        std::uint8_t count = 0;
    };

    const TableDescriptor* table(ENUM_QXBOOTENTRY kind) const;
    // The bytes before the trailer: everything a record or an entry's data
    // may occupy.
    ByteView body() const;
    // The record of (kind, index), or nothing for an invalid kind, an index
    // past the count, or an image that ObjectInit has not accepted.
    std::optional<std::span<const std::uint8_t>> record(ENUM_QXBOOTENTRY kind, unsigned char index) const;
    // The stored data a record points at, or nothing when it is not inside.
    std::optional<std::span<const std::uint8_t>> entry_data(std::span<const std::uint8_t> rec) const;

    bool m_bootRc4Off = false;
    bool m_rc4DisableFlag = false;
    bool m_signFlag = false;
    std::uint32_t m_version = 0;
    std::uint32_t m_mergeVersion = 0;
    BootReleaseTime m_releaseTime{};
    std::uint32_t m_supportDevice = 0;
    TableDescriptor m_471{};
    TableDescriptor m_472{};
    TableDescriptor m_loader{};
    unsigned char m_trailer[4] = {};

    std::unique_ptr<unsigned char[]> m_image;
    std::uint32_t m_length = 0;
    std::uint16_t m_headerSize = 0;
    bool m_parsed = false;
};
