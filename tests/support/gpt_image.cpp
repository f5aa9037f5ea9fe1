// SPDX-License-Identifier: MIT
#include "support/gpt_image.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "digest/crc.h"
#include "util/le.h"

namespace vt {

namespace {

// Builds a GPT disk image in memory and writes each piece at its sector. The room the entry array
// takes decides both the first usable sector and where the backup copy begins. One array serves
// both copies, so its checksum is taken once and goes into the two headers. What the headers claim
// about entry count and size can differ from what the array really holds.
constexpr std::uint32_t kEntrySize = 128;

// Rounded up to whole sectors: 128 entries take 16384 bytes, 32 sectors of 512 or 4 of 4096. The
// product is widened to 64 bits first, so a large entry count cannot wrap.
std::uint64_t array_sectors(const GptImage& image)
{
    return (std::uint64_t{image.entries} * kEntrySize + image.sectorSize - 1) / image.sectorSize;
}

}  // namespace

std::uint64_t GptImage::first_usable() const
{
    return 2 + array_sectors(*this);
}

// The sectors follow from entries and sectorSize as they are now, so set both before calling this.
GptImage& GptImage::with_one_sector_partitions(std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) partitions.emplace_back(first_usable() + i, first_usable() + i);
    return *this;
}

void write_gpt_image(const std::string& path, const GptImage& image)
{
    const std::uint64_t size = image.sectorSize;
    const std::uint64_t arraySectors = array_sectors(image);
    // The backup array ends just before the backup header in the last sector. With 131072 sectors
    // of 512 bytes and 128 entries it starts at 131039, which makes 131038 the last usable sector.
    const std::uint64_t backupEntries = image.lbas - 1 - arraySectors;
    std::vector<std::uint8_t> array(arraySectors * size, 0);
    // The loop below would write past the array otherwise.
    ASSERT_LE(image.partitions.size(), image.entries);
    for (std::size_t i = 0; i < image.partitions.size(); ++i) {
        std::uint8_t* e = array.data() + i * kEntrySize;
        // Used: a type GUID, a Linux file system's, in its mixed-endian bytes.
        static constexpr std::uint8_t kLinuxData[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                                        0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
        std::copy_n(kLinuxData, 16, e);
        put_le32(e + 16, static_cast<std::uint32_t>(i + 1));  // its own GUID
        put_le64(e + 32, image.partitions[i].first);
        put_le64(e + 40, image.partitions[i].second);
    }
    // Covers the real entries only, neither the padding of the last sector nor a larger claimed
    // count.
    const std::uint32_t entriesCrc =
        digest::crc_32_reflected(0, array.data(), std::size_t{image.entries} * kEntrySize);
    const auto header = [&](std::uint64_t self, std::uint64_t other, std::uint64_t at) {
        std::vector<std::uint8_t> h(size, 0);
        std::copy_n("EFI PART", 8, h.begin());
        put_le32(h.data() + 8, 0x10000);
        put_le32(h.data() + 12, image.headerSize);
        put_le64(h.data() + 24, self);
        put_le64(h.data() + 32, other);
        put_le64(h.data() + 40, image.first_usable());
        put_le64(h.data() + 48, backupEntries - 1);
        h[56] = 0x42;  // the disk's GUID
        put_le64(h.data() + 72, at);
        put_le32(h.data() + 80, image.claimed != 0 ? image.claimed : image.entries);
        put_le32(h.data() + 84, image.entrySize);
        put_le32(h.data() + 88, entriesCrc);
        // Comes last: the checksum covers the finished header with its own field still zero. The
        // length is capped at the sector, so an oversized headerSize does not read past the
        // buffer.
        put_le32(h.data() + 16, digest::crc_32_reflected(0, h.data(), std::min<std::size_t>(image.headerSize, h.size())));
        return h;
    };
    std::vector<std::uint8_t> mbr(size, 0);
    if (image.mbrType != 0) {
        mbr[446 + 4] = image.mbrType;  // one (protective) partition over the card
        put_le32(mbr.data() + 446 + 8, 1);
        put_le32(mbr.data() + 446 + 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(image.lbas - 1, 0xFFFFFFFF)));
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
    }

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    // Gives the file its full size first, leaving a hole wherever nothing is written.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(image.lbas * size)), 0);
    const auto put = [fd, size](const std::vector<std::uint8_t>& bytes, std::uint64_t lba) {
        return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(lba * size)) ==
               static_cast<ssize_t>(bytes.size());
    };
    const bool written = put(mbr, 0) && put(header(1, image.lbas - 1, 2), 1) && put(array, 2) &&
                         put(array, backupEntries) && put(header(image.lbas - 1, 1, backupEntries), image.lbas - 1);
    ::close(fd);
    ASSERT_TRUE(written) << path;
}

}  // namespace vt
