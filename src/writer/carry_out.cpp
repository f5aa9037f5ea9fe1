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
// and compared. Each step answers nothing when the range may go on, else
// what ends the run.
class RangeWrite {
public:
    using Ended = std::optional<Result<Written>>;

    RangeWrite(Plan& plan, PlannedWrite& w, const WriteRequest& request, const WriteHooks& hooks,
               StopSignalsHeld& held, Written& written, std::vector<std::uint8_t>& piece,
               std::vector<std::uint8_t>& back)
        : m_plan(plan), m_w(w), m_request(request), m_hooks(hooks), m_held(held), m_written(written),
          m_piece(piece), m_back(back), m_at(w.first * kSector), m_pieces(w.fileBytes, kPiece)
    {
    }

    // Nothing when it read back the same; else what ends the run.
    Ended run()
    {
        m_written.writtenBytes = 0;
        if (Ended ended = write_pass()) return ended;
        if (Ended ended = settle()) return ended;
        if (Ended ended = read_back()) return ended;
        return resized();
    }

private:
    void progress(std::uint64_t done) const
    {
        if (m_hooks.progress) m_hooks.progress(done, 2 * m_w.fileBytes);
    }

    Ended failed(Fail fail, const std::string& subject, WriteStage stage, std::uint64_t sector) const
    {
        return Result<Written>(failed_at(Failure{fail, subject, io_errno()}, stage, sector));
    }

    // An image another program cut or grew: the pass ends there, so that a
    // cut image is not grown again by the next piece.
    Ended resized()
    {
        if (m_plan.kind != CardKind::image) return std::nullopt;
        const std::optional<std::uint64_t> size = image_size(m_plan.cardFd);
        if (!size) return failed(Fail::kOutputWrite, m_request.card, WriteStage::write, m_w.first);
        if (*size == m_plan.cardBytes) return std::nullopt;
        m_written.resized = *size;
        m_written.signal = m_held.taken();
        return Result<Written>(m_written);
    }

    // One pass: FILE read once, each piece's CRC-32 kept as written, which
    // is what the read-back is compared with.
    Ended write_pass()
    {
        m_crcs.reserve(m_pieces.count());
        for (const Piece p : m_pieces) {
            const std::uint64_t sector = (m_at + p.offset) / kSector;
            if (m_hooks.beforePiece) m_hooks.beforePiece(m_plan.cardFd, p.offset);
            if (Ended changed = resized()) return changed;
            if (!m_w.source.read_at(m_w.sourceOffset + p.offset, m_piece.data(), p.size)) {
                return failed(Fail::kRead, m_w.file, WriteStage::file, sector);
            }
            m_crcs.push_back(crc_32_update(0, m_piece.data(), p.size));
            const bool wrote = m_hooks.write ? m_hooks.write(m_plan.cardFd, m_piece.data(), p.size, m_at + p.offset)
                                             : pwrite_all(m_plan.cardFd, m_piece.data(), p.size, m_at + p.offset);
            if (!wrote) return failed(Fail::kOutputWrite, m_request.card, WriteStage::write, sector);
            m_written.writtenBytes = p.offset + p.size;
            progress(p.offset + p.size);
        }
        return resized();
    }

    // The sync: a failed write or sync is never success. A sync or flush
    // that fails names the first sector of the range: which of its sectors
    // did not reach the medium, nothing says. The read-back must come from
    // the medium, not from what the kernel still holds of the write: a
    // disk's buffers are flushed and dropped (BLKFLSBUF); an image's clean
    // pages are dropped (they are the file).
    Ended settle()
    {
        const int fd = m_plan.cardFd;
        if ((m_hooks.sync ? m_hooks.sync(fd) : ::fsync(fd)) != 0) {
            return failed(Fail::kOutputWrite, m_request.card, WriteStage::sync, m_w.first);
        }
        if (m_plan.kind == CardKind::disk) {
            if ((m_hooks.flush ? m_hooks.flush(fd) : ::ioctl(fd, BLKFLSBUF, 0)) != 0) {
                return failed(Fail::kOutputWrite, m_request.card, WriteStage::flush, m_w.first);
            }
        } else {
            ::posix_fadvise(fd, static_cast<off_t>(m_at), static_cast<off_t>(m_w.fileBytes), POSIX_FADV_DONTNEED);
        }
        if (m_hooks.afterWrite) m_hooks.afterWrite(fd);
        return std::nullopt;
    }

    // Read back and compared, piece by piece, with the CRC-32 written. A
    // piece whose CRC differs is compared byte for byte with FILE to name
    // its first sector that differs.
    Ended read_back()
    {
        for (const Piece p : m_pieces) {
            const std::uint64_t sector = (m_at + p.offset) / kSector;
            if (!pread_all(m_plan.cardFd, m_back.data(), p.size, m_at + p.offset)) {
                const Ended unread = failed(Fail::kRead, m_request.card, WriteStage::read_back, sector);
                if (Ended changed = resized()) return changed;  // cut meanwhile
                return unread;
            }
            if (crc_32_update(0, m_back.data(), p.size) != m_crcs[p.index]) return differs(p);
            progress(m_w.fileBytes + p.offset + p.size);
        }
        return std::nullopt;
    }

    // The first sector of piece p that reads back unlike FILE.
    Ended differs(const Piece p)
    {
        if (!m_w.source.read_at(m_w.sourceOffset + p.offset, m_piece.data(), p.size)) {
            return failed(Fail::kRead, m_w.file, WriteStage::read_back, (m_at + p.offset) / kSector);
        }
        const auto end = m_piece.begin() + static_cast<std::ptrdiff_t>(p.size);
        const auto differ = std::mismatch(m_piece.begin(), end, m_back.begin()).first;
        // Where FILE itself changed since it was written to agree with
        // what the card gives back, the piece's first sector is named.
        const std::uint64_t offset = differ == end ? 0 : static_cast<std::uint64_t>(differ - m_piece.begin());
        m_written.mismatch = (m_at + p.offset + offset) / kSector;
        m_written.signal = m_held.taken();
        return Result<Written>(m_written);
    }

    Plan& m_plan;
    PlannedWrite& m_w;
    const WriteRequest& m_request;
    const WriteHooks& m_hooks;
    StopSignalsHeld& m_held;
    Written& m_written;
    std::vector<std::uint8_t>& m_piece;
    std::vector<std::uint8_t>& m_back;
    const std::uint64_t m_at;
    const Pieces m_pieces;
    std::vector<std::uint32_t> m_crcs{};
};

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
        if (std::optional<Result<Written>> ended = RangeWrite(plan, w, request, hooks, held, written, piece, back).run()) {
            w.state = WriteState::failed;
            return std::move(*ended);
        }
        w.state = WriteState::done;
    }
    written.signal = held.taken();
    return written;
}

}  // namespace writer
