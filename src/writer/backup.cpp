// SPDX-License-Identifier: MIT
#include "writer/backup.h"

#include <algorithm>
#include <cstring>

#include "util/le.h"

namespace writer {

// Turns a backup's header into its on-disk bytes and back, and starts the SHA-256 that covers it.
// Version 3 carries a list of ranges and a header that grows with it, while versions 1 and 2 have
// one range and a fixed header. Reading checks structure and lengths only. The digest is seeded
// from a header rebuilt out of its fields, so writer and restorer must fill those fields alike.
std::vector<BackupRange> backup_ranges(const BackupHeader& header)
{
    if (header.version == 3) return header.ranges;
    return {{header.sector, header.length}};
}

std::size_t backup_header_size(const BackupHeader& header)
{
    if (header.version != 3) return kBackupHeaderSize;
    const std::size_t used = kBackupRangesOffset + kBackupRangeSize * header.ranges.size();
    // Rounds up to whole 512-byte blocks: 28 ranges use 64 + 448 = 512 bytes and stay at 512,
    // while 29 use 528 and take 1024.
    return (used + kBackupHeaderSize - 1) / kBackupHeaderSize * kBackupHeaderSize;
}

std::vector<std::uint8_t> backup_header_bytes(const BackupHeader& header)
{
    std::vector<std::uint8_t> bytes(backup_header_size(header), 0);
    const char* magic = header.version == 1 ? kBackupMagicV1 : header.version == 3 ? kBackupMagicV3 : kBackupMagic;
    // Copies eight bytes, leaving out the string's terminating zero.
    std::memcpy(bytes.data() + kBackupMagicOffset, magic, kBackupSectorOffset);
    if (header.version == 3) {
        put_le64(bytes.data() + kBackupCountOffset, header.ranges.size());
        for (std::size_t i = 0; i < header.ranges.size(); ++i) {
            std::uint8_t* entry = bytes.data() + kBackupRangesOffset + i * kBackupRangeSize;
            put_le64(entry + kBackupRangeSectorOffset, header.ranges[i].sector);
            put_le64(entry + kBackupRangeLengthOffset, header.ranges[i].length);
        }
    } else {
        put_le64(bytes.data() + kBackupSectorOffset, header.sector);
    }
    put_le64(bytes.data() + kBackupLengthOffset, header.length);
    put_le64(bytes.data() + kBackupCardBytesOffset, header.cardBytes);
    std::copy(header.digest.begin(), header.digest.end(), bytes.begin() + kBackupDigestOffset);
    return bytes;
}

std::optional<BackupHeader> read_backup_header(const InputFile& file)
{
    std::array<std::uint8_t, kBackupHeaderSize> bytes{};
    if (file.size() < kBackupHeaderSize || !file.read_at(0, bytes.data(), bytes.size())) return std::nullopt;
    BackupHeader header;
    if (std::memcmp(bytes.data() + kBackupMagicOffset, kBackupMagic, kBackupSectorOffset) == 0) {
        header.version = 2;
    } else if (std::memcmp(bytes.data() + kBackupMagicOffset, kBackupMagicV1, kBackupSectorOffset) == 0) {
        header.version = 1;
    } else if (std::memcmp(bytes.data() + kBackupMagicOffset, kBackupMagicV3, kBackupSectorOffset) == 0) {
        header.version = 3;
    } else {
        return std::nullopt;
    }
    const ByteView view(bytes.data(), bytes.size());
    header.length = *view.u64(kBackupLengthOffset);
    header.cardBytes = *view.u64(kBackupCardBytesOffset);
    std::copy_n(bytes.begin() + kBackupDigestOffset, header.digest.size(), header.digest.begin());
    if (header.version != 3) {
        header.sector = *view.u64(kBackupSectorOffset);
        // Cannot wrap, since a file shorter than the header was turned away above.
        if (header.length != file.size() - kBackupHeaderSize) return std::nullopt;
        return header;
    }
    // Several ranges: a list of at least two, within the file, whose lengths
    // add up to what follows the header.
    const std::uint64_t count = *view.u64(kBackupCountOffset);
    // Bounds the count before it sizes an allocation; at most (65536 - 64) / 16 = 4092 ranges
    // pass.
    if (count < 2 || count > kBackupMaxRanges) return std::nullopt;
    // Must come before the size is computed, which depends on how many ranges the header holds.
    header.ranges.resize(static_cast<std::size_t>(count));
    const std::size_t size = backup_header_size(header);
    if (file.size() < size) return std::nullopt;
    std::vector<std::uint8_t> list(size);
    if (!file.read_at(0, list.data(), list.size())) return std::nullopt;
    const ByteView entries(list.data(), list.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < header.ranges.size(); ++i) {
        const std::size_t at = kBackupRangesOffset + i * kBackupRangeSize;
        header.ranges[i] = {*entries.u64(at + kBackupRangeSectorOffset), *entries.u64(at + kBackupRangeLengthOffset)};
        // Refuses lengths whose sum would wrap past 64 bits and could then match the header's
        // total by accident.
        if (header.ranges[i].length > ~std::uint64_t{0} - total) return std::nullopt;
        total += header.ranges[i].length;
    }
    if (total != header.length || header.length != file.size() - size) return std::nullopt;
    return header;
}

void backup_digest_begin(Sha256Context* ctx, const BackupHeader& header)
{
    sha256_begin(ctx);
    if (header.version == 1) return;
    const std::vector<std::uint8_t> bytes = backup_header_bytes(header);
    // Stops short of the digest field, whose value is not known yet when a backup is being made.
    sha256_hash(bytes.data(), kBackupDigestOffset, ctx);
    if (header.version == 3) {
        // Takes in the zero padding too, up to the rounded header size.
        sha256_hash(bytes.data() + kBackupRangesOffset, static_cast<unsigned long>(bytes.size() - kBackupRangesOffset), ctx);
    }
}

}  // namespace writer
