// SPDX-License-Identifier: MIT
#include "writer/writer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "digest/sha2.h"
#include "idblock/layout.h"
#include "inspect/scan.h"
#include "util/file.h"
#include "util/input_guard.h"
#include "util/pieces.h"

namespace writer {

namespace {

constexpr std::uint64_t kSector = idblock::kSectorSize;
// The last sector of the largest card a 64-bit byte count can address.
constexpr std::uint64_t kLastSector = ~std::uint64_t{0} / kSector - 1;
// The one buffer of each pass, and the second one the comparisons need.
constexpr std::size_t kPiece = 1u << 20;
// What of FILE is compared first with what the range holds.
constexpr std::size_t kFirstCompared = 4096;

std::string device_path(const std::string& name)
{
    return "/dev/" + name;
}


// A refusal of what CARD is, known from stat alone; nothing for an image or a disk.
std::optional<RefusalKind> kind_refusal(mode_t mode)
{
    if (S_ISREG(mode) || S_ISBLK(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return RefusalKind::card_directory;
    if (S_ISCHR(mode)) return RefusalKind::card_char_device;
    if (S_ISFIFO(mode)) return RefusalKind::card_fifo;
    return RefusalKind::card_other;
}

// What keeps a whole disk from being written: one of its partitions is a
// disk of its own, it or a partition is mounted, swap or held by another
// layer, or the running system's root lives on it.
void check_disk(const std::string& card, const BlockDeviceInfo& disk, const SystemFiles& system, Plan& plan,
                bool behindImage = false)
{
    const RefusalKind inUse = behindImage ? RefusalKind::image_in_use : RefusalKind::card_in_use;
    const RefusalKind held = behindImage ? RefusalKind::image_held : RefusalKind::card_held;
    std::vector<std::pair<DeviceNumber, std::string>> devices{{disk.number, disk.name}};
    for (const DeviceNumber part : disk.partitions) {
        const std::optional<BlockDeviceInfo> info = block_device_info(part, system);
        devices.emplace_back(part, info ? info->name : device_text(part));
    }
    for (const auto& [number, name] : devices) {
        if (const std::optional<std::string> use = use_of(number, system)) {
            plan.refusals.push_back({.kind = inUse, .subject = device_path(name), .other = *use});
        }
        for (const std::string& holder : holders_of(number, system)) {
            plan.refusals.push_back({.kind = held, .subject = device_path(name), .other = holder});
        }
    }
    if (const std::optional<DeviceNumber> root = root_device(system)) {
        const std::optional<BlockDeviceInfo> info = block_device_info(*root, system);
        if (info && info->diskNumber == disk.number) {
            plan.refusals.push_back({.kind = RefusalKind::card_root, .subject = card, .other = disk.name});
        }
    }
}

// What keeps an image from being written: a loop device it is behind (the
// kernel's backing file of the device, matched by device and inode) is
// mounted, swap or held, as a disk would be, or a write the image's owner may
// not make (root included: its bypass of the mode bits is no permission).
void check_image(const std::string& card, const struct stat& st, const WriteRequest& request,
                 const SystemFiles& system, Plan& plan)
{
    for (const DeviceNumber loop : loops_backed_by(st.st_dev, st.st_ino, system)) {
        if (const std::optional<BlockDeviceInfo> info = block_device_info(loop, system)) {
            check_disk(card, *info, system, plan, true);
        }
    }
    if (!request.dryRun && (st.st_mode & S_IWUSR) == 0) {
        plan.refusals.push_back({.kind = RefusalKind::card_read_only, .subject = card});
    }
}

// Where --backup may go: a name where nothing is yet (a backup never
// replaces a file, least of all the card, the file behind it or FILE), that
// would be a regular file on a file system of files; nothing is opened.
void check_backup(const WriteRequest& request, const struct stat& card, const SystemFiles& system, Plan& plan)
{
    const std::string& path = request.backup;
    const auto refuse = [&](RefusalKind kind) { plan.refusals.push_back({.kind = kind, .subject = path}); };
    std::vector<FileIdentity> kept{{static_cast<std::uint64_t>(card.st_dev), static_cast<std::uint64_t>(card.st_ino)}};
    for (const PlannedWrite& w : plan.writes) kept.push_back({w.source.device(), w.source.inode()});
    if (S_ISBLK(card.st_mode)) {
        const std::optional<BlockDeviceInfo> info = block_device_info(device_number(card.st_rdev), system);
        if (const std::optional<std::string> backing = info ? loop_backing_file(info->name, system) : std::nullopt) {
            if (const std::optional<FileIdentity> id = file_identity(*backing)) kept.push_back(*id);
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        const FileIdentity id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        if (std::find(kept.begin(), kept.end(), id) != kept.end()) return refuse(RefusalKind::backup_is_card);
        if (!S_ISREG(st.st_mode)) return refuse(RefusalKind::backup_not_file);
        if (disk_output(path) != DiskOutput::none) return refuse(RefusalKind::backup_in_dev);
        return refuse(RefusalKind::backup_exists);
    }
    if (::lstat(path.c_str(), &st) == 0) return refuse(RefusalKind::backup_exists);  // a link leading nowhere
    if (disk_output(path) != DiskOutput::none) return refuse(RefusalKind::backup_in_dev);
}

// Checks that FILE holds something, and unless it is written raw, that it
// is one sound idblock or loader image, whole.
Status check_file(PlannedWrite& w, std::size_t index, Plan& plan)
{
    if (w.source.size() == 0) {
        plan.refusals.push_back({.kind = RefusalKind::file_empty, .subject = w.file, .write = index});
        return {};
    }
    if (w.raw) return {};
    Result<std::vector<inspect::Report>> reports = inspect::reports_of(w.source, w.file, std::nullopt, nullptr, false);
    if (!reports) return reports.failure();
    if (reports->size() != 1 || reports->front().offset || reports->front().type == inspect::FileType::unknown) {
        plan.refusals.push_back({.kind = RefusalKind::file_not_boot_block, .subject = w.file, .write = index});
        return {};
    }
    const inspect::Report& report = reports->front();
    w.fileType = report.type;
    if (!report.problems.empty()) {
        plan.refusals.push_back(
            {.kind = RefusalKind::file_problems, .subject = w.file, .value = report.problems.size(), .write = index});
    }
    return {};
}

// Checks a backup's bytes against the SHA-256 of its header.
Result<bool> backup_sound(const InputFile& file, const BackupHeader& header)
{
    std::vector<std::uint8_t> piece(kPiece);
    Sha256Context ctx;
    backup_digest_begin(&ctx, header);
    for (const Piece p : Pieces(header.length, piece.size())) {
        if (!file.read_at(kBackupHeaderSize + p.offset, piece.data(), p.size)) return Failure{Fail::kRead, {}, io_errno()};
        sha256_hash(piece.data(), p.size, &ctx);
    }
    std::array<std::uint8_t, 32> digest{};
    sha256_end(digest.data(), &ctx);
    return digest == header.digest;
}

// Whether the card's search left sector out: a partition of a sound table.
bool unsearched_partition(const inspect::PartitionTable& table, std::uint64_t sector)
{
    if (table.kind == inspect::TableKind::none || table.damaged()) return false;
    return std::any_of(table.partitions.begin(), table.partitions.end(),
                       [sector](const inspect::Partition& p) { return p.first <= sector && sector <= p.last; });
}

// What the range holds now: zeros, the very bytes to be written, a boot
// block at the sector, or other data. The range is read once; FILE only as
// far as the two still agree, which for anything but the same bytes ends in
// its first sectors. A boot block at the sector is the one the card's search
// found there, judged by that search, and only where the search did not
// look (a partition the write is forced over) is it judged again.
Result<bool> classify_replaced(const std::string& cardPath, const Plan& plan, const std::vector<inspect::Report>& finds,
                               PlannedWrite& w)
{
    std::vector<std::uint8_t> old(kPiece);
    std::vector<std::uint8_t> fresh(kPiece);
    bool zeros = true;
    bool same = true;
    const std::uint64_t at = w.first * kSector;
    for (const Piece p : Pieces(w.fileBytes, kPiece)) {
        if (!zeros && !same) break;
        const std::uint64_t done = p.offset;
        const std::size_t n = p.size;
        if (!plan.card.read_at(at + done, old.data(), n)) return Failure{Fail::kRead, cardPath, io_errno()};
        zeros = zeros && std::all_of(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(n),
                                     [](std::uint8_t b) { return b == 0; });
        // FILE compared in steps that grow from a few sectors to the piece,
        // so that a difference near the start costs a few sectors of it.
        for (std::size_t from = 0; same && from < n;) {
            const std::size_t step = std::min(n - from, std::max(kFirstCompared, from));
            if (!w.source.read_at(w.sourceOffset + done + from, fresh.data(), step)) {
                return Failure{Fail::kRead, {}, io_errno()};
            }
            same = std::memcmp(old.data() + from, fresh.data(), step) == 0;
            from += step;
        }
    }
    if (same) {
        w.replaced = Replaced::same;
        return true;
    }
    if (zeros) {
        w.replaced = Replaced::zeros;
        return true;
    }
    w.replaced = Replaced::data;
    const auto searched = std::find_if(finds.begin(), finds.end(), [&](const inspect::Report& f) {
        return f.offset && *f.offset == at;
    });
    if (searched != finds.end()) {
        w.replaced = Replaced::boot_block;
        w.replacedType = searched->type;
        w.replacedProblems = searched->problems.size();
        return true;
    }
    if (!unsearched_partition(plan.table, w.first)) return true;
    Result<std::vector<inspect::Report>> found = inspect::reports_of(plan.card, cardPath, w.first, nullptr, false);
    if (found && !found->empty() && found->front().type != inspect::FileType::unknown) {
        w.replaced = Replaced::boot_block;
        w.replacedType = found->front().type;
        w.replacedProblems = found->front().problems.size();
    }
    return true;
}

// The sectors a find covers, both included.
std::pair<std::uint64_t, std::uint64_t> find_sectors(const inspect::Report& find)
{
    const std::uint64_t first = *find.offset / kSector;
    const std::uint64_t bytes = std::max<std::uint64_t>(find.image.size(), 1);
    return {first, (*find.offset + bytes - 1) / kSector};
}

// The boot blocks the card's search finds, searched once for every range.
// Searched where the inspector's verify searches (outside the partitions of
// a sound table, the whole card otherwise; a find inside a partition is that
// partition's overlap), but only up to the end of the range that reaches
// furthest, and held to the search's own bound: never more than verify would
// read.
Result<std::vector<inspect::Report>> search_finds(const std::string& cardPath, const Plan& plan)
{
    const std::uint64_t size = plan.card.size();
    std::uint64_t end = 0;
    for (const PlannedWrite& w : plan.writes) {
        end = std::max(end, w.last >= size / kSector ? size : (w.last + 1) * kSector);
    }
    std::vector<inspect::Range> within;
    if (plan.table.kind != inspect::TableKind::none && !plan.table.damaged()) {
        for (inspect::Range r : inspect::outside_partitions(plan.table, size)) {
            if (r.first >= end) break;
            r.end = std::min(r.end, end);
            within.push_back(r);
        }
    } else if (end > 0) {
        within.push_back({0, end});
    }
    if (within.empty()) return std::vector<inspect::Report>{};
    Result<std::vector<inspect::Report>> finds = inspect::scan(plan.card, cardPath, std::nullopt, &within);
    if (!finds) return finds.failure();
    std::vector<inspect::Report> kept;
    for (inspect::Report& f : *finds) {
        if (f.offset && !inspect::is_stop_marker(f) && f.type != inspect::FileType::unknown) kept.push_back(std::move(f));
    }
    return kept;
}

// The boot blocks at other sectors a range covers part of. A find at the
// range's first sector is the one the write replaces, and what lies within
// it is its own.
void check_finds(const std::vector<inspect::Report>& finds, PlannedWrite& w)
{
    std::optional<std::uint64_t> ownLast;  // the last sector of the find the write replaces
    for (const inspect::Report& f : finds) {
        if (find_sectors(f).first == w.first) ownLast = find_sectors(f).second;
    }
    for (const inspect::Report& f : finds) {
        const auto [first, last] = find_sectors(f);
        if (first == w.first || (ownLast && first > w.first && last <= *ownLast)) continue;
        if (first <= w.last && w.first <= last) {
            w.overlaps.push_back({.first = first, .last = last, .find = f.type});
        }
    }
}

// The regions of the table, the partitions and the boot blocks at other
// sectors a range overlaps.
void check_overlaps(const WriteRequest& request, const std::vector<inspect::Report>& finds, std::size_t index,
                    Plan& plan)
{
    PlannedWrite& w = plan.writes[index];
    const auto overlaps = [&w](std::uint64_t first, std::uint64_t last) { return first <= w.last && w.first <= last; };
    for (const inspect::TableRegion& region : plan.table.regions) {
        if (overlaps(region.first, region.last)) w.overlaps.push_back({false, region.part, 0, region.first, region.last});
    }
    for (const inspect::Partition& p : plan.table.partitions) {
        if (overlaps(p.first, p.last)) w.overlaps.push_back({true, inspect::TablePart::mbr, p.number, p.first, p.last});
    }
    check_finds(finds, w);
    if (request.forceOverlap) return;
    for (const Overlap& o : w.overlaps) {
        plan.refusals.push_back({.kind = RefusalKind::overlap, .first = o.first, .last = o.last, .region = o, .write = index});
    }
}

// What the card holds by its superblocks, refused wherever a write would
// break it and no partition stands for it (whatever --force-overlap says):
// a card without a table, or with a table of no partitions (a file system's
// boot sector ends in 55 AA as an MBR does), that holds something whole.
Status check_card_contents(const std::string& cardPath, Plan& plan)
{
    if (plan.table.kind == inspect::TableKind::none) {
        plan.cardContents = plan.table.contents;
    } else if (plan.table.partitions.empty()) {
        Result<std::optional<inspect::Contents>> whole = inspect::probe_contents(plan.card, cardPath, 0, plan.card.size());
        if (!whole) return whole.failure();
        plan.cardContents = std::move(*whole);
    }
    if (plan.cardContents) {
        plan.refusals.push_back({.kind = RefusalKind::card_holds, .subject = cardPath, .contents = plan.cardContents});
    }
    return {};
}

// And what starts at a range's first sector, or at a MiB boundary inside
// it, outside every partition. Each is probed as a window from there to the
// next partition or the card's end: the probe looks for each superblock at
// its offset from the window's start, so what it finds is something that
// starts where the write does. The window is not cut at the range's end,
// because the probe judges some signatures by the room they claim (swap
// counts the pages its header names, and is not found in a window shorter
// than them), and a write over the start of any of them breaks it.
Status check_range_contents(const std::string& cardPath, std::size_t index, Plan& plan)
{
    PlannedWrite& w = plan.writes[index];
    const std::uint64_t sectors = plan.card.size() / kSector;
    // Where a signature may start in the range: its first sector, and each
    // MiB boundary inside it, where partitioning tools put what they make
    // (one probe a MiB, whatever the range's length).
    constexpr std::uint64_t kAlign = (std::uint64_t{1} << 20) / kSector;
    for (std::uint64_t at = w.first; at <= w.last && at < sectors;) {
        std::uint64_t end = sectors - 1;  // the window's last sector
        bool inPartition = false;
        for (const inspect::Partition& p : plan.table.partitions) {
            if (p.first <= at && at <= p.last) inPartition = true;  // the partition's own: an overlap
            if (p.first > at) end = std::min(end, p.first - 1);
        }
        if (!inPartition) {
            Result<std::optional<inspect::Contents>> found =
                inspect::probe_contents(plan.card, cardPath, at * kSector, (end - at + 1) * kSector);
            if (!found) return found.failure();
            if (*found) {
                w.probedFirst = at;
                w.probedLast = std::min(w.last, end);
                w.rangeContents = std::move(*found);
                break;
            }
        }
        const std::uint64_t next = (at / kAlign + 1) * kAlign;
        if (next <= at) break;  // the last MiB 64 bits count
        at = next;
    }
    if (!w.rangeContents) return {};
    plan.refusals.push_back({.kind = RefusalKind::range_holds,
                             .first = w.probedFirst,
                             .last = w.probedLast,
                             .contents = w.rangeContents,
                             .write = index});
    return {};
}

// Two ranges of the run that share a sector: whichever is written second
// would undo part of the first.
void check_each_other(Plan& plan)
{
    for (std::size_t later = 1; later < plan.writes.size(); ++later) {
        const PlannedWrite& b = plan.writes[later];
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            const PlannedWrite& a = plan.writes[earlier];
            if (a.first <= b.last && b.first <= a.last) {
                plan.refusals.push_back({.kind = RefusalKind::ranges_overlap,
                                         .subject = b.file,
                                         .other = a.file,
                                         .first = a.first,
                                         .last = a.last,
                                         .value = earlier,
                                         .write = later});
            }
        }
    }
}

}  // namespace

std::vector<WriteItem> items_of(const WriteRequest& request)
{
    if (!request.items.empty()) return request.items;
    return {{request.sector, request.file, request.raw}};
}

Plan::Plan(Plan&& other) noexcept
    : kind(other.kind),
      cardBytes(other.cardBytes),
      table(std::move(other.table)),
      cardContents(std::move(other.cardContents)),
      writes(std::move(other.writes)),
      refusals(std::move(other.refusals)),
      placed(other.placed),
      restore(other.restore),
      cardFd(std::exchange(other.cardFd, -1)),
      card(std::move(other.card))
{
}

Plan::~Plan()
{
    if (cardFd >= 0) ::close(cardFd);
}

namespace {

// What CARD is, before anything opens it: a path that leads nowhere is
// never created, and nothing but an image or a whole disk is opened. Each
// reason not to go on is a refusal of the plan.
Status check_card_kind(const WriteRequest& request, const SystemFiles& system, struct stat& st, Plan& plan)
{
    const std::string& cardPath = request.card;
    if (::stat(cardPath.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return Failure{Fail::kOpen, cardPath, errno};
        plan.refusals.push_back({.kind = RefusalKind::card_missing, .subject = cardPath});
        return {};
    }
    if (const std::optional<RefusalKind> refused = kind_refusal(st.st_mode)) {
        plan.refusals.push_back({.kind = *refused, .subject = cardPath});
        return {};
    }
    plan.kind = S_ISBLK(st.st_mode) ? CardKind::disk : CardKind::image;
    if (plan.kind == CardKind::image) {
        check_image(cardPath, st, request, system, plan);
        return {};
    }
    const std::optional<BlockDeviceInfo> info = block_device_info(device_number(st.st_rdev), system);
    if (!info) return Failure{Fail::kOpen, cardPath, ENODEV};
    if (info->partition) {
        plan.refusals.push_back({.kind = RefusalKind::card_partition, .subject = cardPath, .other = device_path(info->disk)});
        return {};
    }
    check_disk(cardPath, *info, system, plan);
    return {};
}

// Whether f is CARD itself.
bool is_card(const InputFile& f, const struct stat& st)
{
    return f.device() == st.st_dev && f.inode() == st.st_ino;
}

// The backup of --restore, whose bytes must hold, each of its ranges a
// write; its header in *backup.
Status plan_restore(const WriteRequest& request, const struct stat& st, std::optional<BackupHeader>& backup, Plan& plan)
{
    InputFile file;
    if (const int err = file.open(request.file); err != 0) return Failure{Fail::kOpen, request.file, err};
    if (is_card(file, st)) {
        plan.refusals.push_back({.kind = RefusalKind::file_is_card, .subject = request.file});
        return {};
    }
    backup = read_backup_header(file);
    const Result<bool> sound = backup ? backup_sound(file, *backup) : Result<bool>(false);
    if (!sound) return Failure{Fail::kRead, request.file, sound.failure().err};
    // A backup holds the bytes of at least one sector a range, each kept
    // from a sector a card can have.
    const std::vector<BackupRange> ranges = backup ? backup_ranges(*backup) : std::vector<BackupRange>{};
    const bool outlandish = std::any_of(ranges.begin(), ranges.end(), [](const BackupRange& r) {
        return r.length == 0 || r.sector > kLastSector;
    });
    if (!*sound || outlandish) {
        plan.refusals.push_back({.kind = RefusalKind::backup_unsound, .subject = request.file});
        return {};
    }
    std::uint64_t offset = backup_header_size(*backup);
    for (const BackupRange& r : ranges) {
        PlannedWrite w;
        w.file = request.file;
        w.first = r.sector;
        w.fileBytes = r.length;
        w.sourceOffset = offset;
        offset += r.length;
        if (const int err = w.source.open(request.file); err != 0) return Failure{Fail::kOpen, request.file, err};
        plan.writes.push_back(std::move(w));
    }
    return {};
}

// Each FILE a write: a sound boot block, or a raw file; none of them CARD.
Status plan_files(const WriteRequest& request, const struct stat& st, Plan& plan)
{
    for (const WriteItem& item : items_of(request)) {
        PlannedWrite w;
        w.file = item.file;
        w.raw = item.raw;
        w.first = item.sector;
        if (const int err = w.source.open(item.file); err != 0) return Failure{Fail::kOpen, item.file, err};
        w.fileBytes = w.source.size();
        const std::size_t index = plan.writes.size();
        plan.writes.push_back(std::move(w));
        if (is_card(plan.writes.back().source, st)) {
            plan.refusals.push_back({.kind = RefusalKind::file_is_card, .subject = item.file, .write = index});
            continue;
        }
        if (Status checked = check_file(plan.writes.back(), index, plan); !checked) return checked.failure();
    }
    return {};
}

// CARD opened once, never created or truncated; a disk exclusively, which
// fails while anything else holds it so (a mount, another writer). A card
// busy or read-only is a refusal.
Status open_card(const WriteRequest& request, const struct stat& st, Plan& plan)
{
    const std::string& cardPath = request.card;
    const int flags = (request.dryRun ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY |
                      (plan.kind == CardKind::disk ? O_EXCL : 0);
    plan.cardFd = ::open(cardPath.c_str(), flags);
    if (plan.cardFd < 0) {
        if (errno == EBUSY) {
            plan.refusals.push_back({.kind = RefusalKind::card_busy, .subject = cardPath});
        } else if (errno == EROFS || (errno == EACCES && ::access(cardPath.c_str(), R_OK) == 0)) {
            plan.refusals.push_back({.kind = RefusalKind::card_read_only, .subject = cardPath});
        } else {
            return Failure{Fail::kOpen, cardPath, errno};
        }
        return {};
    }
    struct stat opened {};
    if (::fstat(plan.cardFd, &opened) != 0) return Failure{Fail::kOpen, cardPath, errno};
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || opened.st_mode != st.st_mode) {
        return Failure{Fail::kOpen, cardPath, ESTALE};  // replaced between the checks and the open
    }
    // A disk the kernel holds read-only opens for writing all the same, and
    // fails at the first write.
    int readOnly = 0;
    if (plan.kind == CardKind::disk && !request.dryRun && ::ioctl(plan.cardFd, BLKROGET, &readOnly) == 0 &&
        readOnly != 0) {
        plan.refusals.push_back({.kind = RefusalKind::card_read_only, .subject = cardPath});
        return {};
    }
    const int copy = ::dup(plan.cardFd);
    if (copy < 0) return Failure{Fail::kOpen, cardPath, errno};
    if (const int err = plan.card.adopt(copy, InputFile::Kinds::withBlockDevices); err != 0) {
        return Failure{Fail::kOpen, cardPath, err};
    }
    plan.cardBytes = plan.card.size();
    return {};
}

// Each range, against the card's end; a last sector past what 64 bits
// count is the largest they do.
void check_ends(Plan& plan)
{
    for (std::size_t i = 0; i < plan.writes.size(); ++i) {
        PlannedWrite& w = plan.writes[i];
        const std::uint64_t sectors = (w.fileBytes + kSector - 1) / kSector;
        w.last = sectors - 1 > ~std::uint64_t{0} - w.first ? ~std::uint64_t{0} : w.first + sectors - 1;
        w.fits = w.first <= plan.cardBytes / kSector && w.fileBytes <= plan.cardBytes - w.first * kSector;
        if (!w.fits) {
            plan.refusals.push_back({.kind = plan.kind == CardKind::image ? RefusalKind::grows_image : RefusalKind::past_end,
                                     .first = w.first,
                                     .last = w.last,
                                     .value = plan.cardBytes / kSector,
                                     .write = i});
        }
    }
}

// The card's table, what it holds and its boot blocks, read once for every
// range; then each range against them, and against each other; and what
// each range that fits holds now.
Status check_placement(const WriteRequest& request, Plan& plan)
{
    const std::string& cardPath = request.card;
    Result<inspect::PartitionTable> table = inspect::read_partition_table(plan.card, cardPath, request.sectorSize);
    if (!table) return table.failure();
    plan.table = std::move(*table);
    if (Status probed = inspect::probe_card(plan.card, cardPath, plan.table); !probed) return probed.failure();
    if (Status checked = check_card_contents(cardPath, plan); !checked) return checked.failure();
    const Result<std::vector<inspect::Report>> finds = search_finds(cardPath, plan);
    if (!finds) return finds.failure();
    for (std::size_t i = 0; i < plan.writes.size(); ++i) {
        if (!plan.cardContents) {
            if (Status checked = check_range_contents(cardPath, i, plan); !checked) return checked.failure();
        }
        check_overlaps(request, *finds, i, plan);
    }
    check_each_other(plan);
    plan.placed = true;
    for (PlannedWrite& w : plan.writes) {
        if (!w.fits) continue;
        if (const Result<bool> classified = classify_replaced(cardPath, plan, *finds, w); !classified) {
            return classified.failure();
        }
    }
    return {};
}

}  // namespace

Result<Plan> plan_write(const WriteRequest& request, const SystemFiles& system)
{
    Plan plan;
    plan.restore = request.restore;
    // Each step ends the plan with the refusals it found, before the next
    // opens or reads anything more.
    struct stat st {};
    if (Status checked = check_card_kind(request, system, st, plan); !checked) return checked.failure();
    if (!plan.refusals.empty()) return plan;
    std::optional<BackupHeader> backup;
    const Status files = request.restore ? plan_restore(request, st, backup, plan) : plan_files(request, st, plan);
    if (!files) return files.failure();
    if (!plan.refusals.empty()) return plan;
    if (Status opened = open_card(request, st, plan); !opened) return opened.failure();
    if (!plan.refusals.empty()) return plan;
    if (backup && backup->cardBytes != plan.cardBytes) {
        plan.refusals.push_back({.kind = RefusalKind::backup_other_card, .subject = request.file, .value = backup->cardBytes});
        return plan;
    }
    if (!request.backup.empty()) check_backup(request, st, system, plan);
    check_ends(plan);
    if (Status placed = check_placement(request, plan); !placed) return placed.failure();
    return plan;
}

}  // namespace writer
