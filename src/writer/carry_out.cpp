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
        if (!out.open(request.backup)) {
            return failed_at(Failure{Fail::kOutputCreate, request.backup, io_errno()}, WriteStage::backup);
        }
        // On the medium under its name before the card is touched, and never
        // over a file that came to its name since the plan.
        out.set_commit_rule({.sync = true, .noReplace = true});
        const std::array<std::uint8_t, kBackupHeaderSize> blank{};
        if (!out.write(blank.data(), blank.size())) {
            return failed_at(Failure{Fail::kOutputWrite, request.backup, io_errno()}, WriteStage::backup);
        }
        BackupHeader header{.sector = plan.first, .length = length, .cardBytes = plan.cardBytes, .digest = {}};
        Sha256Context ctx;
        backup_digest_begin(&ctx, header);
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
            if (!pread_all(plan.cardFd, piece.data(), n, at + done)) {
                return failed_at(Failure{Fail::kRead, request.card, io_errno()}, WriteStage::backup, (at + done) / kSector);
            }
            sha256_hash(piece.data(), n, &ctx);
            if (!out.write(piece.data(), n)) {
                return failed_at(Failure{Fail::kOutputWrite, request.backup, io_errno()}, WriteStage::backup);
            }
            done += n;
        }
        sha256_end(header.digest.data(), &ctx);
        const std::array<std::uint8_t, kBackupHeaderSize> bytes = backup_header_bytes(header);
        if (!out.write_at(0, bytes.data(), bytes.size()) || !out.commit()) {
            return failed_at(Failure{Fail::kOutputWrite, request.backup, io_errno()}, WriteStage::backup);
        }
    }

    StopSignalsHeld held;
    const bool image = plan.kind == CardKind::image;
    const Failure unsized = failed_at(Failure{Fail::kOutputWrite, request.card}, WriteStage::write, plan.first);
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

    // One pass, then the sync: a failed write or sync is never success.
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
        if (hooks.beforePiece) hooks.beforePiece(plan.cardFd, done);
        if (std::optional<Result<Written>> changed = resized()) return std::move(*changed);
        if (!plan.source.read_at(plan.sourceOffset + done, piece.data(), n)) {
            return failed_at(Failure{Fail::kRead, request.file, io_errno()}, WriteStage::file, (at + done) / kSector);
        }
        const bool wrote = hooks.write ? hooks.write(plan.cardFd, piece.data(), n, at + done)
                                       : pwrite_all(plan.cardFd, piece.data(), n, at + done);
        if (!wrote) {
            return failed_at(Failure{Fail::kOutputWrite, request.card, io_errno()}, WriteStage::write, (at + done) / kSector);
        }
        done += n;
        written.writtenBytes = done;
        progress(done);
    }
    if (std::optional<Result<Written>> changed = resized()) return std::move(*changed);
    // A sync or flush that fails names the first sector of the range: which
    // of its sectors did not reach the medium, nothing says.
    if ((hooks.sync ? hooks.sync(plan.cardFd) : ::fsync(plan.cardFd)) != 0) {
        return failed_at(Failure{Fail::kOutputWrite, request.card, io_errno()}, WriteStage::sync, plan.first);
    }
    // The read-back must come from the medium, not from what the kernel
    // still holds of the write: a disk's buffers are flushed and dropped
    // (BLKFLSBUF); an image's clean pages are dropped (they are the file).
    if (plan.kind == CardKind::disk) {
        if ((hooks.flush ? hooks.flush(plan.cardFd) : ::ioctl(plan.cardFd, BLKFLSBUF, 0)) != 0) {
            return failed_at(Failure{Fail::kOutputWrite, request.card, io_errno()}, WriteStage::flush, plan.first);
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
            return failed_at(Failure{Fail::kRead, request.file, io_errno()}, WriteStage::read_back, (at + done) / kSector);
        }
        if (!pread_all(plan.cardFd, back.data(), n, at + done)) {
            const Failure unread =
                failed_at(Failure{Fail::kRead, request.card, io_errno()}, WriteStage::read_back, (at + done) / kSector);
            if (std::optional<Result<Written>> changed = resized()) return std::move(*changed);  // cut meanwhile
            return unread;
        }
        const auto differ = std::mismatch(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n), back.begin());
        if (differ.first != piece.begin() + static_cast<std::ptrdiff_t>(n)) {
            written.mismatch = (at + done + static_cast<std::uint64_t>(differ.first - piece.begin())) / kSector;
            written.signal = held.taken();
            return written;
        }
        done += n;
        progress(length + done);
    }
    if (std::optional<Result<Written>> changed = resized()) return std::move(*changed);
    written.signal = held.taken();
    return written;
}

}  // namespace writer
