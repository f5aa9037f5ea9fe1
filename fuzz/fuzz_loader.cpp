// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the loader image reader. Whatever ObjectInit
// accepts, every entry operation must stay inside the image: the buffers
// handed out are exactly as large as the entry says, so AddressSanitizer sees
// any overrun.
//
// About half of the inputs (fixes_trailer) get their trailer replaced by the
// CRC-32 of the rest, so that the tag and structure checks behind the CRC
// are reached by mutated inputs too; the others run as they are.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_image.h"
#include "digest/crc32.h"
#include "loader/format.h"
#include "loader/qxboot.h"
#include "util/le.h"

namespace {

// Valid kinds and a few that every operation must refuse.
constexpr std::uint32_t kKinds[] = {ENTRY471, ENTRY472, ENTRYLOADER, 0, 3, 5, 0xFF, 0xFFFFFFFFu};

const char* const kNames[] = {"FlashHead", "FlashData", "FlashBoot", "UsbHead", "", "ABCDEFGHIJKLMNOPQRST"};


void exercise(const std::uint8_t* data, std::size_t size, bool fixTrailer)
{
    std::optional<std::unique_ptr<unsigned char[]>> image = image_from_input(data, size, fixTrailer);
    if (!image) return;

    CQXBoot boot(image->release(), static_cast<unsigned int>(size));
    if (boot.ObjectInit() != 0) return;

    // The getters, through the properties.
    volatile bool flags = static_cast<bool>(boot.BootRc4Off) ^ static_cast<bool>(boot.Rc4DisableFlag) ^
                          static_cast<bool>(boot.SignFlag);
    volatile std::uint32_t words = static_cast<std::uint32_t>(boot.Version) ^
                                   static_cast<std::uint32_t>(boot.MergeVersion) ^
                                   static_cast<std::uint32_t>(boot.SupportDevice);
    const BootReleaseTime time = boot.ReleaseTime;
    volatile std::uint16_t year = time.year;
    (void)flags;
    (void)words;
    (void)year;
    check(boot.CrcCheck());

    for (std::uint32_t rawKind : kKinds) {
        const auto kind = static_cast<ENUM_QXBOOTENTRY>(rawKind);
        const bool validKind = rawKind == ENTRY471 || rawKind == ENTRY472 || rawKind == ENTRYLOADER;
        unsigned count = 0;
        if (rawKind == ENTRY471) count = boot.Entry471Count;
        if (rawKind == ENTRY472) count = boot.Entry472Count;
        if (rawKind == ENTRYLOADER) count = boot.EntryLoaderCount;

        for (unsigned i = 0; i < 256; ++i) {
            const auto index = static_cast<unsigned char>(i);
            unsigned int entrySize = 0;
            unsigned int delay = 0;
            char name[20];
            const bool found = boot.GetEntryProperty(kind, index, entrySize, delay, name);
            // An accepted image has every entry it counts, and no other.
            check(found == (validKind && i < count));
            unsigned int sizeAgain = 0;
            check(boot.GetEntryProperty(kind, index, sizeAgain, delay, nullptr) == found);
            if (!found) {
                unsigned char none = 0;
                check(!boot.GetEntryData(kind, index, &none));
                continue;
            }
            check(sizeAgain == entrySize);
            check(std::memchr(name, 0, sizeof(name)) != nullptr);
            check(entrySize <= size);

            std::unique_ptr<unsigned char[]> buffer(new unsigned char[entrySize]);
            check(boot.GetEntryData(kind, index, buffer.get()));
        }

        for (const char* text : kNames) {
            char copy[32];
            std::strncpy(copy, text, sizeof(copy) - 1);
            copy[sizeof(copy) - 1] = 0;
            const unsigned char index = boot.GetIndexByName(kind, copy);
            check(index == 0xFF || (validKind && index < count));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    exercise(data, size, fixes_trailer(data, size));
    return 0;
}
