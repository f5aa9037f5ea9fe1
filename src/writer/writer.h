// SPDX-License-Identifier: MIT
#pragma once

// Putting a boot block on a card: an idblock or a loader image written at the
// sector the board's boot ROM reads, on a disk image or a block device,
// after every check that could refuse it, and read back after.
//
// plan_write opens both files and checks everything before a byte is
// written: what CARD is (an image or a whole disk, not a partition, not
// mounted, held or busy, not the disk the system runs from), that FILE
// verifies, and where the range lands against the card's partition table.
// Every reason not to write is a Refusal with its values; the front end
// words them. carry_out then keeps what is there (--backup), writes in one
// pass, syncs, drops the kernel's cached copy and compares what the card
// gives back with what was written.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inspect/partitions.h"
#include "inspect/report.h"
#include "util/device.h"
#include "util/input_file.h"
#include "util/result.h"
#include "writer/backup.h"

namespace writer {

// One write of a run: FILE at its sector. A raw file is written as it is,
// with every check of the card and the range and none of its content.
struct WriteItem {
    std::uint64_t sector = 0;
    std::string file;
    bool raw = false;
};

struct WriteRequest {
    std::string file;     // the boot block of a run of one write; the backup file when restoring
    std::string card;
    std::uint64_t sector = 0;  // where to write; a restore takes the backup's own
    bool raw = false;          // file is written as it is, with no check of its content
    // Several writes planned together, in the order they are made; empty: the
    // one write of file, sector and raw.
    std::vector<WriteItem> items;
    bool restore = false;      // file is a backup to put back
    bool forceOverlap = false;
    bool dryRun = false;       // opened read-only, checked, nothing written
    std::string backup;        // where to keep what the writes replace; empty: nowhere
    std::uint32_t sectorSize = 0;  // the card's logical sector size, for its table; 0: what the card tells
};

// The writes of a request that is no restore: its items, or the one of
// file, sector and raw.
std::vector<WriteItem> items_of(const WriteRequest& request);

enum class CardKind : std::uint8_t { image, disk };

enum class RefusalKind : std::uint8_t {
    card_missing,        // subject: CARD; nothing is ever created
    card_directory,      // subject: CARD
    card_char_device,    // subject: CARD
    card_fifo,           // subject: CARD
    card_other,          // subject: CARD: a socket
    card_partition,      // subject: CARD; other: the disk it belongs to
    card_in_use,         // subject: the device (the disk or a partition); other: where it is mounted, or "swap"
    card_held,           // subject: the device; other: what holds it
    card_root,           // subject: CARD; other: the disk's name; the root file system lives on it
    card_busy,           // subject: CARD: another process has it open exclusively
    card_read_only,      // subject: CARD: opened read-only (a card's lock switch, a read-only loop device),
                         // or an image whose owner may not write it (refused for root too)
    image_in_use,        // subject: the loop device (or its partition) the image is behind; other: where it is mounted, or "swap"
    image_held,          // subject: the loop device (or its partition) the image is behind; other: what holds it
    file_is_card,        // subject: FILE
    file_not_boot_block, // subject: FILE: no idblock or loader image
    file_problems,       // subject: FILE; value: how many problems the inspector found
    file_empty,          // subject: FILE
    grows_image,         // first, last: the range; value: the image's sectors
    past_end,            // first, last: the range; value: the disk's sectors
    overlap,             // part/number: the region; first, last: its sectors
    card_holds,          // subject: CARD; contents: what the card without a partition table holds whole
    range_holds,         // first, last: the sectors probed; contents: the signature found there, outside every partition
    backup_unsound,      // subject: the backup: no backup file, or its bytes fail their SHA-256
    backup_other_card,   // subject: the backup; value: the size of the card it came from, in bytes
    backup_is_card,      // subject: --backup's path, which is CARD, the file behind a loop device CARD, or FILE
    backup_exists,       // subject: --backup's path: a file is there, and a backup never replaces one
    backup_not_file,     // subject: --backup's path: a FIFO, a terminal, a device, a socket or a directory
    backup_in_dev,       // subject: --backup's path: it would be made among the device nodes
    ranges_overlap,      // write: the later one; value: the earlier one; subject, other: their files;
                         // first, last: the earlier one's range (the later one's is its write's)
};

// A region of the card the range overlaps: a part of the table, a
// partition, or a boot block found at another sector.
struct Overlap {
    bool partition = false;
    inspect::TablePart part = inspect::TablePart::mbr;
    std::size_t number = 0;   // the partition's
    std::uint64_t first = 0;  // the region's sectors, both included
    std::uint64_t last = 0;
    // A boot block the card's search found (first: its sector); unknown for
    // a part of the table or a partition.
    inspect::FileType find = inspect::FileType::unknown;
};

struct Refusal {
    RefusalKind kind = RefusalKind::card_missing;
    std::string subject{};
    std::string other{};
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t value = 0;
    Overlap region{};
    std::optional<inspect::Contents> contents{};
    // The write of the plan the refusal is about (an index of Plan::writes);
    // nothing for one about the card, the backup or the run as a whole.
    std::optional<std::size_t> write{};
};

// What the range holds before the write.
enum class Replaced : std::uint8_t { zeros, same, boot_block, data };

// How far carry_out came with a write of the plan.
enum class WriteState : std::uint8_t { not_started, done, failed };

// One range of the plan: the file written there and what the range meets on
// the card.
struct PlannedWrite {
    std::string file;  // FILE, or the backup a restored range comes from
    bool raw = false;
    inspect::FileType fileType = inspect::FileType::unknown;  // unknown for a backup or a raw file
    std::uint64_t fileBytes = 0;
    std::uint64_t first = 0;  // the sectors written, both included
    std::uint64_t last = 0;
    std::vector<Overlap> overlaps;   // what the range overlaps (refused unless forced)
    // Nothing where the range reaches past the card's end: nothing was read.
    std::optional<Replaced> replaced;
    inspect::FileType replacedType = inspect::FileType::unknown;  // for boot_block
    std::size_t replacedProblems = 0;  // for boot_block: what the inspector finds wrong with it
    // What starts at the range's first sector outside every partition, as
    // the probe found; probedFirst..probedLast: the range's sectors up to
    // the next partition or the card's end.
    std::optional<inspect::Contents> rangeContents;
    std::uint64_t probedFirst = 0;
    std::uint64_t probedLast = 0;
    bool fits = false;  // the range lies within the card
    WriteState state = WriteState::not_started;

    // What is written: FILE, or the bytes of a backup (a window past its header).
    InputFile source;
    std::uint64_t sourceOffset = 0;
};

struct Plan {
    CardKind kind = CardKind::image;
    std::uint64_t cardBytes = 0;
    inspect::PartitionTable table;
    // What the card holds whole, by its superblocks: a card without a table,
    // or whose table has no partitions. Each partition's is in table.
    std::optional<inspect::Contents> cardContents;
    // Every range, in the order they are written (the request's).
    std::vector<PlannedWrite> writes;
    std::vector<Refusal> refusals;   // empty: the writes may go ahead
    bool placed = false;  // the card was opened and the ranges checked against it: the fields above are known
    bool restore = false;  // the writes put a backup's ranges back

    // Held open from the checks to the writes: the card (read-write unless a
    // dry run, exclusively for a disk).
    int cardFd = -1;
    InputFile card;

    Plan() = default;
    Plan(Plan&& other) noexcept;
    Plan& operator=(Plan&&) = delete;
    Plan(const Plan&) = delete;
    ~Plan();
};

// Everything checked, nothing written. Every range gets the checks of the
// card and of its place on it, and two ranges of the run that share a sector
// are refused; the card's table is read and searched once for them all. A
// card without a table that holds a
// file system or another signature whole, and a range whose sectors outside
// the partitions hold one, are refused whatever forceOverlap says; a range
// over part of a boot block at another sector is an overlap. Fails (kOpen,
// kRead with the errno) only where a file cannot be opened or read; every
// reason not to write is a refusal in the plan.
Result<Plan> plan_write(const WriteRequest& request, const SystemFiles& system = {});

// For tests: stand-ins for the calls a failure cannot be produced through
// from outside, each given the card's descriptor and answering as the call
// would (the real call where unset); and the progress of the write and the
// read-back in bytes.
struct WriteHooks {
    // In place of one positioned write of the pass: true when all n bytes
    // were written, else false with errno set.
    std::function<bool(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t offset)> write;
    // In place of fsync after the pass: 0, or -1 with errno set.
    std::function<int(int fd)> sync;
    // In place of the BLKFLSBUF ioctl that follows the sync on a disk: 0, or
    // -1 with errno set. An image is not flushed.
    std::function<int(int fd)> flush;
    // Called after the write, the sync and the flush, before the read-back.
    std::function<void(int fd)> afterWrite;
    // Called before each piece (of 1 MiB) of the pass is written, with the
    // bytes written so far: where a test raises a signal or changes the card.
    std::function<void(int fd, std::uint64_t done)> beforePiece;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// The step of carry_out that failed, in its Failure's part; the Failure's
// value is the sector the step failed at: a write's or a read-back's the
// first of the piece that failed, a sync's or flush's the range's first.
enum class WriteStage : int { backup = 1, file, write, sync, flush, read_back };

// What the run came to: about the write it stopped at (the last one when
// every one was written), whose state in the plan says which one that is.
struct Written {
    std::optional<std::uint64_t> mismatch;  // the first sector read back unlike what was written
    // An image whose size changed during the write (another program cut or
    // grew it): its size now. The pass stopped there; the range is not
    // whole.
    std::optional<std::uint64_t> resized;
    std::uint64_t writtenBytes = 0;  // of the range in progress, before the pass ended
    // SIGINT, SIGTERM or SIGHUP arrived during the writes: held until the
    // last range was written and read back, then given here (the signal is
    // consumed); 0 when none came.
    int signal = 0;
};

// Carries out a plan without refusals: the backup of every range kept and
// synced with its folder before the card is touched (kOutputCreate,
// kOutputWrite of it); then each range in turn written and synced
// (kOutputWrite of CARD, with the sector in value), read back and compared
// (kRead) before the next starts: each MiB with the CRC-32 of what was
// written, FILE read again only for a MiB that differs. The first that fails or reads back
// different ends the run: its state is failed, those after it stay
// not_started. An image is checked for its size before each piece and after
// each pass, so that one cut meanwhile is never grown again. SIGINT, SIGTERM
// and SIGHUP are held from the first byte written to the last read back.
Result<Written> carry_out(Plan& plan, const WriteRequest& request, const WriteHooks& hooks = {});

}  // namespace writer
