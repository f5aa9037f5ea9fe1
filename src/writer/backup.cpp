// SPDX-License-Identifier: MIT
#include "writer/backup.h"

#include <algorithm>
#include <cstring>

#include "util/le.h"

namespace writer {

std::array<std::uint8_t, kBackupHeaderSize> backup_header_bytes(const BackupHeader& header)
{
    std::array<std::uint8_t, kBackupHeaderSize> bytes{};
    std::memcpy(bytes.data() + kBackupMagicOffset, header.version == 1 ? kBackupMagicV1 : kBackupMagic,
                kBackupSectorOffset);
    put_le64(bytes.data() + kBackupSectorOffset, header.sector);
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
    } else {
        return std::nullopt;
    }
    const ByteView view(bytes.data(), bytes.size());
    header.sector = *view.u64(kBackupSectorOffset);
    header.length = *view.u64(kBackupLengthOffset);
    header.cardBytes = *view.u64(kBackupCardBytesOffset);
    std::copy_n(bytes.begin() + kBackupDigestOffset, header.digest.size(), header.digest.begin());
    if (header.length != file.size() - kBackupHeaderSize) return std::nullopt;
    return header;
}

void backup_digest_begin(Sha256Context* ctx, const BackupHeader& header)
{
    sha256_begin(ctx);
    if (header.version == 1) return;
    const std::array<std::uint8_t, kBackupHeaderSize> bytes = backup_header_bytes(header);
    sha256_hash(bytes.data(), kBackupDigestOffset, ctx);
}

}  // namespace writer
