// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "digest/sha2.h"
#include "idblock/layout.h"
#include "util/file.h"
#include "util/output.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr std::uint64_t kSector = idblock::kSectorSize;
// The one buffer of each pass, and the second one the read-back compares.
constexpr std::size_t kPiece = 1u << 20;

}  // namespace

Result<Written> carry_out(Plan& plan, const WriteRequest& request, const WriteHooks& hooks)
{
    Written written;
    if (!plan.refusals.empty() || request.dryRun || plan.cardFd < 0) return written;
    const std::uint64_t at = plan.first * kSector;
    const std::uint64_t length = plan.fileBytes;
    std::vector<std::uint8_t> piece(kPiece);
    const auto progress = [&](std::uint64_t done) {
        if (hooks.progress) hooks.progress(done, 2 * length);
    };

    // What is there now, kept complete before the first byte is written.
    if (!request.backup.empty()) {
        OutputFile out;
        if (!out.open(request.backup)) return Failure{Fail::kOutputCreate, request.backup, io_errno()};
        const std::array<std::uint8_t, kBackupHeaderSize> blank{};
        if (!out.write(blank.data(), blank.size())) return Failure{Fail::kOutputWrite, request.backup, io_errno()};
        Sha256Context ctx;
        sha256_begin(&ctx);
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
            if (!pread_all(plan.cardFd, piece.data(), n, at + done)) {
                return Failure{Fail::kRead, request.card, io_errno()};
            }
            sha256_hash(piece.data(), n, &ctx);
            if (!out.write(piece.data(), n)) return Failure{Fail::kOutputWrite, request.backup, io_errno()};
            done += n;
        }
        BackupHeader header{.sector = plan.first, .length = length, .cardBytes = plan.cardBytes, .digest = {}};
        sha256_end(header.digest.data(), &ctx);
        const std::array<std::uint8_t, kBackupHeaderSize> bytes = backup_header_bytes(header);
        if (!out.write_at(0, bytes.data(), bytes.size()) || !out.commit()) {
            return Failure{Fail::kOutputWrite, request.backup, io_errno()};
        }
    }

    // One pass, then the sync: a failed write or sync is never success.
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
        if (!plan.source.read_at(plan.sourceOffset + done, piece.data(), n)) {
            return Failure{Fail::kRead, request.file, io_errno()};
        }
        const bool wrote = hooks.write ? hooks.write(plan.cardFd, piece.data(), n, at + done)
                                       : pwrite_all(plan.cardFd, piece.data(), n, at + done);
        if (!wrote) {
            Failure failed{Fail::kOutputWrite, request.card, io_errno()};
            failed.value = static_cast<std::int64_t>((at + done) / kSector);
            return failed;
        }
        done += n;
        progress(done);
    }
    // A sync or flush that fails names the first sector of the range: which
    // of its sectors did not reach the medium, nothing says.
    const Failure unsynced{Fail::kOutputWrite, request.card, 0, static_cast<std::int64_t>(plan.first)};
    if ((hooks.sync ? hooks.sync(plan.cardFd) : ::fsync(plan.cardFd)) != 0) {
        Failure failed = unsynced;
        failed.err = io_errno();
        return failed;
    }
    // The read-back must come from the medium, not from what the kernel
    // still holds of the write: a disk's buffers are flushed and dropped
    // (BLKFLSBUF); an image's clean pages are dropped (they are the file).
    if (plan.kind == CardKind::disk) {
        if ((hooks.flush ? hooks.flush(plan.cardFd) : ::ioctl(plan.cardFd, BLKFLSBUF, 0)) != 0) {
            Failure failed = unsynced;
            failed.err = io_errno();
            return failed;
        }
    } else {
        ::posix_fadvise(plan.cardFd, static_cast<off_t>(at), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    }
    if (hooks.afterWrite) hooks.afterWrite(plan.cardFd);

    // Read back and compared, piece by piece.
    std::vector<std::uint8_t> back(kPiece);
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
        if (!plan.source.read_at(plan.sourceOffset + done, piece.data(), n)) {
            return Failure{Fail::kRead, request.file, io_errno()};
        }
        if (!pread_all(plan.cardFd, back.data(), n, at + done)) return Failure{Fail::kRead, request.card, io_errno()};
        const auto differ = std::mismatch(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n), back.begin());
        if (differ.first != piece.begin() + static_cast<std::ptrdiff_t>(n)) {
            written.mismatch = (at + done + static_cast<std::uint64_t>(differ.first - piece.begin())) / kSector;
            return written;
        }
        done += n;
        progress(length + done);
    }
    return written;
}

}  // namespace writer
