// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <optional>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "util/result.h"

#include "digest/crc32.h"
#include "digest/sha2.h"
#include "idblock/layout.h"
#include "util/file.h"
#include "util/output.h"
#include "util/pieces.h"
#include "writer/writer.h"

namespace writer {

namespace {

constexpr std::uint64_t kSector = idblock::kSectorSize;
// The one buffer of each pass, and the second one the read-back compares.
constexpr std::size_t kPiece = 1u << 20;

// The signals that ask a run to stop (a terminal's ^C, a supervisor, a
// closed session): held while the card is written and read back, so that a
// range is never left half written by one; what arrived is told after.
class StopSignalsHeld {
public:
    StopSignalsHeld()
    {
        sigemptyset(&m_set);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&m_set, sig);
        sigprocmask(SIG_BLOCK, &m_set, &m_previous);
    }
    ~StopSignalsHeld()
    {
        taken();
        sigprocmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

    // The first of the held signals that arrived (each is taken, so that
    // none ends the process once they are let through again); 0 if none.
    int taken()
    {
        const timespec now{0, 0};
        for (int sig; (sig = sigtimedwait(&m_set, nullptr, &now)) > 0;) {
            if (m_first == 0) m_first = sig;
        }
        return m_first;
    }

private:
    sigset_t m_set;
    sigset_t m_previous;
    int m_first = 0;
};

// An image's size now; nothing when fstat fails (errno set).
std::optional<std::uint64_t> image_size(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// A failure of step stage at sector.
Failure failed_at(Failure failure, WriteStage stage, std::uint64_t sector = 0)
{
    failure.part = static_cast<int>(stage);
    failure.value = static_cast<std::int64_t>(sector);
    return failure;
}

// What is there now, every range of the plan kept complete before the
// first byte is written: one range as "VLNKOLD2", which every release
// restores, several as "VLNKOLD3".
Status keep_backup(const Plan& plan, const WriteRequest& request, std::vector<std::uint8_t>& piece)
{
    // More ranges than a backup's header lists would make a file no restore
    // reads: none is made, and nothing written.
    if (plan.writes.size() > kBackupMaxRanges) {
        return failed_at(Failure{Fail::kOutputCreate, request.backup, E2BIG}, WriteStage::backup);
    }
    OutputFile out;
    if (!out.open(request.backup)) {
        return failed_at(Failure{Fail::kOutputCreate, request.backup, io_errno()}, WriteStage::backup);
    }
    // On the medium under its name before the card is touched, and never
    // over a file that came to its name since the plan.
    out.set_commit_rule({.sync = true, .noReplace = true});
    BackupHeader header{.sector = plan.writes.front().first, .cardBytes = plan.cardBytes};
    if (plan.writes.size() > 1) {
        header.version = 3;
        for (const PlannedWrite& w : plan.writes) header.ranges.push_back({w.first, w.fileBytes});
    }
    for (const PlannedWrite& w : plan.writes) header.length += w.fileBytes;
    const std::vector<std::uint8_t> blank(backup_header_size(header), 0);
    if (!out.write(blank.data(), blank.size())) {
        return failed_at(Failure{Fail::kOutputWrite, request.backup, io_errno()}, WriteStage::backup);
    }
    Sha256Context ctx;
    backup_digest_begin(&ctx, header);
    for (const PlannedWrite& w : plan.writes) {
        const std::uint64_t at = w.first * kSector;
        for (const Piece p : Pieces(w.fileBytes, kPiece)) {
            if (!pread_all(plan.cardFd, piece.data(), p.size, at + p.offset)) {
                return failed_at(Failure{Fail::kRead, request.card, io_errno()}, WriteStage::backup,
                                 (at + p.offset) / kSector);
            }
            sha256_hash(piece.data(), p.size, &ctx);
            if (!out.write(piece.data(), p.size)) {
                return failed_at(Failure{Fail::kOutputWrite, request.backup, io_errno()}, WriteStage::backup);
            }
        }
    }
    sha256_end(header.digest.data(), &ctx);
    const std::vector<std::uint8_t> bytes = backup_header_bytes(header);
    if (!out.write_at(0, bytes.data(), bytes.size()) || !out.commit()) {
        return failed_at(Failure{Fail::kOutputWrite, request.backup, io_errno()}, WriteStage::backup);
    }
    return {};
}

// One range: written in one pass, synced (and on a disk flushed), read back
// and compared. Nothing when it read back the same; else what ends the run.
std::optional<Result<Written>> write_range(Plan& plan, PlannedWrite& w, const WriteRequest& request,
                                           const WriteHooks& hooks, StopSignalsHeld& held, Written& written,
                                           std::vector<std::uint8_t>& piece, std::vector<std::uint8_t>& back)
{
    const std::uint64_t at = w.first * kSector;
    const std::uint64_t length = w.fileBytes;
    const auto progress = [&](std::uint64_t done) {
        if (hooks.progress) hooks.progress(done, 2 * length);
    };
    written.writtenBytes = 0;
    const bool image = plan.kind == CardKind::image;
    const Failure unsized = failed_at(Failure{Fail::kOutputWrite, request.card}, WriteStage::write, w.first);
    // An image another program cut or grew: the pass ends there, so that a
    // cut image is not grown again by the next piece.
    const auto resized = [&]() -> std::optional<Result<Written>> {
        if (!image) return std::nullopt;
        const std::optional<std::uint64_t> size = image_size(plan.cardFd);
        if (!size) {
            Failure failed = unsized;
            failed.err = io_errno();
            return Result<Written>(failed);
        }
        if (*size == plan.cardBytes) return std::nullopt;
        written.resized = *size;
        written.signal = held.taken();
        return Result<Written>(written);
    };
    const std::string& file = w.file;
    // The CRC-32 of each piece as written: what the read-back is compared
    // with, so that FILE is read once for the write and not again for the
    // comparison. A piece whose CRC differs is compared byte for byte with
    // FILE to name its first sector that differs.
    const Pieces pieces(length, kPiece);
    std::vector<std::uint32_t> crcs;
    crcs.reserve(pieces.count());

    // One pass, then the sync: a failed write or sync is never success.
    for (const Piece p : pieces) {
        const std::uint64_t done = p.offset;
        const std::size_t n = p.size;
        if (hooks.beforePiece) hooks.beforePiece(plan.cardFd, done);
        if (std::optional<Result<Written>> changed = resized()) return changed;
        if (!w.source.read_at(w.sourceOffset + done, piece.data(), n)) {
            return Result<Written>(
                failed_at(Failure{Fail::kRead, file, io_errno()}, WriteStage::file, (at + done) / kSector));
        }
        crcs.push_back(crc_32_update(0, piece.data(), n));
        const bool wrote = hooks.write ? hooks.write(plan.cardFd, piece.data(), n, at + done)
                                       : pwrite_all(plan.cardFd, piece.data(), n, at + done);
        if (!wrote) {
            return Result<Written>(
                failed_at(Failure{Fail::kOutputWrite, request.card, io_errno()}, WriteStage::write, (at + done) / kSector));
        }
        written.writtenBytes = done + n;
        progress(done + n);
    }
    if (std::optional<Result<Written>> changed = resized()) return changed;
    // A sync or flush that fails names the first sector of the range: which
    // of its sectors did not reach the medium, nothing says.
    if ((hooks.sync ? hooks.sync(plan.cardFd) : ::fsync(plan.cardFd)) != 0) {
        return Result<Written>(
            failed_at(Failure{Fail::kOutputWrite, request.card, io_errno()}, WriteStage::sync, w.first));
    }
    // The read-back must come from the medium, not from what the kernel
    // still holds of the write: a disk's buffers are flushed and dropped
    // (BLKFLSBUF); an image's clean pages are dropped (they are the file).
    if (plan.kind == CardKind::disk) {
        if ((hooks.flush ? hooks.flush(plan.cardFd) : ::ioctl(plan.cardFd, BLKFLSBUF, 0)) != 0) {
            return Result<Written>(
                failed_at(Failure{Fail::kOutputWrite, request.card, io_errno()}, WriteStage::flush, w.first));
        }
    } else {
        ::posix_fadvise(plan.cardFd, static_cast<off_t>(at), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    }
    if (hooks.afterWrite) hooks.afterWrite(plan.cardFd);

    // Read back and compared, piece by piece.
    for (const Piece p : pieces) {
        const std::uint64_t done = p.offset;
        const std::size_t n = p.size;
        if (!pread_all(plan.cardFd, back.data(), n, at + done)) {
            const Failure unread =
                failed_at(Failure{Fail::kRead, request.card, io_errno()}, WriteStage::read_back, (at + done) / kSector);
            if (std::optional<Result<Written>> changed = resized()) return changed;  // cut meanwhile
            return Result<Written>(unread);
        }
        if (crc_32_update(0, back.data(), n) != crcs[p.index]) {
            if (!w.source.read_at(w.sourceOffset + done, piece.data(), n)) {
                return Result<Written>(
                    failed_at(Failure{Fail::kRead, file, io_errno()}, WriteStage::read_back, (at + done) / kSector));
            }
            const auto end = piece.begin() + static_cast<std::ptrdiff_t>(n);
            const auto differ = std::mismatch(piece.begin(), end, back.begin()).first;
            // Where FILE itself changed since it was written to agree with
            // what the card gives back, the piece's first sector is named.
            const std::uint64_t offset = differ == end ? 0 : static_cast<std::uint64_t>(differ - piece.begin());
            written.mismatch = (at + done + offset) / kSector;
            written.signal = held.taken();
            return Result<Written>(written);
        }
        progress(length + done + n);
    }
    if (std::optional<Result<Written>> changed = resized()) return changed;
    return std::nullopt;
}

}  // namespace

Result<Written> carry_out(Plan& plan, const WriteRequest& request, const WriteHooks& hooks)
{
    Written written;
    if (!plan.refusals.empty() || request.dryRun || plan.cardFd < 0 || plan.writes.empty()) return written;
    std::vector<std::uint8_t> piece(kPiece);
    if (!request.backup.empty()) {
        if (Status kept = keep_backup(plan, request, piece); !kept) return kept.failure();
    }

    // Held once for the whole run, to the last range read back: a signal
    // leaves neither a range half written nor a plan half carried out.
    StopSignalsHeld held;
    std::vector<std::uint8_t> back(kPiece);
    for (PlannedWrite& w : plan.writes) {
        if (std::optional<Result<Written>> ended = write_range(plan, w, request, hooks, held, written, piece, back)) {
            w.state = WriteState::failed;
            return std::move(*ended);
        }
        w.state = WriteState::done;
    }
    written.signal = held.taken();
    return written;
}

}  // namespace writer
