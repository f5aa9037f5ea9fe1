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

namespace writer {

namespace {

constexpr std::uint64_t kSector = idblock::kSectorSize;
// The last sector of the largest card a 64-bit byte count can address.
constexpr std::uint64_t kLastSector = ~std::uint64_t{0} / kSector - 1;
// The one buffer of each pass, and the second one the comparisons need.
constexpr std::size_t kPiece = 1u << 20;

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
void check_backup(const WriteRequest& request, const struct stat& card, const InputFile& source,
                  const SystemFiles& system, Plan& plan)
{
    const std::string& path = request.backup;
    const auto refuse = [&](RefusalKind kind) { plan.refusals.push_back({.kind = kind, .subject = path}); };
    std::vector<FileIdentity> kept{{static_cast<std::uint64_t>(card.st_dev), static_cast<std::uint64_t>(card.st_ino)},
                                   {source.device(), source.inode()}};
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

// Checks that FILE is one sound idblock or loader image, whole.
void check_boot_block(const std::string& path, Plan& plan, Result<std::vector<inspect::Report>> reports)
{
    if (plan.source.size() == 0) {
        plan.refusals.push_back({.kind = RefusalKind::file_empty, .subject = path});
        return;
    }
    if (reports->size() != 1 || reports->front().offset || reports->front().type == inspect::FileType::unknown) {
        plan.refusals.push_back({.kind = RefusalKind::file_not_boot_block, .subject = path});
        return;
    }
    const inspect::Report& report = reports->front();
    plan.fileType = report.type;
    if (!report.problems.empty()) {
        plan.refusals.push_back(
            {.kind = RefusalKind::file_problems, .subject = path, .value = report.problems.size()});
    }
}

// Checks a backup's bytes against the SHA-256 of its header.
Result<bool> backup_sound(const InputFile& file, const BackupHeader& header)
{
    std::vector<std::uint8_t> piece(kPiece);
    Sha256Context ctx;
    backup_digest_begin(&ctx, header);
    for (std::uint64_t done = 0; done < header.length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), header.length - done));
        if (!file.read_at(kBackupHeaderSize + done, piece.data(), n)) return Failure{Fail::kRead, {}, io_errno()};
        sha256_hash(piece.data(), n, &ctx);
        done += n;
    }
    std::array<std::uint8_t, 32> digest{};
    sha256_end(digest.data(), &ctx);
    return digest == header.digest;
}

// What the range holds now: zeros, the very bytes to be written, a boot
// block the inspector recognises at the sector, or other data.
Result<bool> classify_replaced(const std::string& cardPath, Plan& plan)
{
    std::vector<std::uint8_t> old(kPiece);
    std::vector<std::uint8_t> fresh(kPiece);
    bool zeros = true;
    bool same = true;
    const std::uint64_t at = plan.first * kSector;
    for (std::uint64_t done = 0; done < plan.fileBytes && (zeros || same);) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, plan.fileBytes - done));
        if (!plan.card.read_at(at + done, old.data(), n)) return Failure{Fail::kRead, cardPath, io_errno()};
        if (!plan.source.read_at(plan.sourceOffset + done, fresh.data(), n)) {
            return Failure{Fail::kRead, {}, io_errno()};
        }
        zeros = zeros && std::all_of(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(n),
                                     [](std::uint8_t b) { return b == 0; });
        same = same && std::memcmp(old.data(), fresh.data(), n) == 0;
        done += n;
    }
    if (same) {
        plan.replaced = Replaced::same;
        return true;
    }
    if (zeros) {
        plan.replaced = Replaced::zeros;
        return true;
    }
    plan.replaced = Replaced::data;
    Result<std::vector<inspect::Report>> found = inspect::reports_of(plan.card, cardPath, plan.first, nullptr, false);
    if (found && !found->empty() && found->front().type != inspect::FileType::unknown) {
        plan.replaced = Replaced::boot_block;
        plan.replacedType = found->front().type;
        plan.replacedProblems = found->front().problems.size();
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

// The boot blocks at other sectors the range covers part of. Searched where
// the inspector's verify searches (outside the partitions of a sound table,
// the whole card otherwise; a find inside a partition is that partition's
// overlap), but only up to the range's end, and held to the search's own
// bound: never more than verify would read. A find at the range's first
// sector is the one the write replaces, and what lies within it is its own.
Status check_finds(const std::string& cardPath, Plan& plan, std::vector<Overlap>& found)
{
    const std::uint64_t size = plan.card.size();
    const std::uint64_t end = plan.last >= size / kSector ? size : (plan.last + 1) * kSector;
    std::vector<inspect::Range> within;
    if (plan.table.kind != inspect::TableKind::none && !plan.table.damaged()) {
        for (inspect::Range r : inspect::outside_partitions(plan.table, size)) {
            if (r.first >= end) break;
            r.end = std::min(r.end, end);
            within.push_back(r);
        }
    } else {
        within.push_back({0, end});
    }
    if (within.empty()) return {};
    Result<std::vector<inspect::Report>> finds = inspect::scan(plan.card, cardPath, std::nullopt, &within);
    if (!finds) return finds.failure();
    std::optional<std::uint64_t> ownLast;  // the last sector of the find the write replaces
    for (const inspect::Report& f : *finds) {
        if (f.offset && !inspect::is_stop_marker(f) && f.type != inspect::FileType::unknown &&
            find_sectors(f).first == plan.first) {
            ownLast = find_sectors(f).second;
        }
    }
    for (const inspect::Report& f : *finds) {
        if (!f.offset || inspect::is_stop_marker(f) || f.type == inspect::FileType::unknown) continue;
        const auto [first, last] = find_sectors(f);
        if (first == plan.first || (ownLast && first > plan.first && last <= *ownLast)) continue;
        if (first <= plan.last && plan.first <= last) {
            found.push_back({.first = first, .last = last, .find = f.type});
        }
    }
    return {};
}

// The regions of the table, the partitions and the boot blocks at other
// sectors the range overlaps.
Status check_overlaps(const std::string& cardPath, const WriteRequest& request, Plan& plan)
{
    const auto overlaps = [&plan](std::uint64_t first, std::uint64_t last) {
        return first <= plan.last && plan.first <= last;
    };
    for (const inspect::TableRegion& region : plan.table.regions) {
        if (overlaps(region.first, region.last)) plan.overlaps.push_back({false, region.part, 0, region.first, region.last});
    }
    for (const inspect::Partition& p : plan.table.partitions) {
        if (overlaps(p.first, p.last)) plan.overlaps.push_back({true, inspect::TablePart::mbr, p.number, p.first, p.last});
    }
    if (Status s = check_finds(cardPath, plan, plan.overlaps); !s) return s;
    if (request.forceOverlap) return {};
    for (const Overlap& o : plan.overlaps) {
        plan.refusals.push_back({.kind = RefusalKind::overlap, .first = o.first, .last = o.last, .region = o});
    }
    return {};
}

// What the card holds by its superblocks, refused wherever a write would
// break it and no partition stands for it (whatever --force-overlap says):
// a card without a table, or with a table of no partitions (a file system's
// boot sector ends in 55 AA as an MBR does), that holds something whole; and
// what starts at the range's first sector, or at a MiB boundary inside it,
// outside every partition. Each is probed as a window from there to the next
// partition or the card's end: the probe looks for each superblock at its offset from the
// window's start, so what it finds is something that starts where the write
// does. The window is not cut at the range's end, because the probe judges
// some signatures by the room they claim (swap counts the pages its header
// names, and is not found in a window shorter than them), and a write over
// the start of any of them breaks it.
Status check_contents(const std::string& cardPath, Plan& plan)
{
    const std::uint64_t sectors = plan.card.size() / kSector;
    if (plan.table.kind == inspect::TableKind::none) {
        plan.cardContents = plan.table.contents;
    } else if (plan.table.partitions.empty()) {
        Result<std::optional<inspect::Contents>> whole = inspect::probe_contents(plan.card, cardPath, 0, plan.card.size());
        if (!whole) return whole.failure();
        plan.cardContents = std::move(*whole);
    }
    if (plan.cardContents) {
        plan.refusals.push_back({.kind = RefusalKind::card_holds, .subject = cardPath, .contents = plan.cardContents});
        return {};
    }
    // Where a signature may start in the range: its first sector, and each
    // MiB boundary inside it, where partitioning tools put what they make
    // (one probe a MiB, whatever the range's length).
    constexpr std::uint64_t kAlign = (std::uint64_t{1} << 20) / kSector;
    for (std::uint64_t at = plan.first; at <= plan.last && at < sectors;) {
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
                plan.probedFirst = at;
                plan.probedLast = std::min(plan.last, end);
                plan.rangeContents = std::move(*found);
                break;
            }
        }
        const std::uint64_t next = (at / kAlign + 1) * kAlign;
        if (next <= at) break;  // the last MiB 64 bits count
        at = next;
    }
    if (!plan.rangeContents) return {};
    plan.refusals.push_back({.kind = RefusalKind::range_holds,
                             .first = plan.probedFirst,
                             .last = plan.probedLast,
                             .contents = plan.rangeContents});
    return {};
}

}  // namespace

Plan::Plan(Plan&& other) noexcept
    : kind(other.kind),
      cardBytes(other.cardBytes),
      table(std::move(other.table)),
      fileType(other.fileType),
      fileBytes(other.fileBytes),
      first(other.first),
      last(other.last),
      overlaps(std::move(other.overlaps)),
      replaced(other.replaced),
      replacedType(other.replacedType),
      replacedProblems(other.replacedProblems),
      cardContents(std::move(other.cardContents)),
      rangeContents(std::move(other.rangeContents)),
      probedFirst(other.probedFirst),
      probedLast(other.probedLast),
      refusals(std::move(other.refusals)),
      placed(other.placed),
      cardFd(std::exchange(other.cardFd, -1)),
      card(std::move(other.card)),
      source(std::move(other.source)),
      sourceOffset(other.sourceOffset)
{
}

Plan::~Plan()
{
    if (cardFd >= 0) ::close(cardFd);
}

Result<Plan> plan_write(const WriteRequest& request, const SystemFiles& system)
{
    Plan plan;
    const std::string& cardPath = request.card;

    // What CARD is, before anything opens it: a path that leads nowhere is
    // never created, and nothing but an image or a whole disk is opened.
    struct stat st {};
    if (::stat(cardPath.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return Failure{Fail::kOpen, cardPath, errno};
        plan.refusals.push_back({.kind = RefusalKind::card_missing, .subject = cardPath});
        return plan;
    }
    if (const std::optional<RefusalKind> refused = kind_refusal(st.st_mode)) {
        plan.refusals.push_back({.kind = *refused, .subject = cardPath});
        return plan;
    }
    plan.kind = S_ISBLK(st.st_mode) ? CardKind::disk : CardKind::image;
    if (plan.kind == CardKind::disk) {
        const std::optional<BlockDeviceInfo> info = block_device_info(device_number(st.st_rdev), system);
        if (!info) return Failure{Fail::kOpen, cardPath, ENODEV};
        if (info->partition) {
            plan.refusals.push_back({.kind = RefusalKind::card_partition, .subject = cardPath, .other = device_path(info->disk)});
            return plan;
        }
        check_disk(cardPath, *info, system, plan);
    } else {
        check_image(cardPath, st, request, system, plan);
    }
    if (!plan.refusals.empty()) return plan;

    // FILE: a sound boot block (or a backup whose bytes hold), not CARD.
    if (const int err = plan.source.open(request.file); err != 0) return Failure{Fail::kOpen, request.file, err};
    if (plan.source.device() == st.st_dev && plan.source.inode() == st.st_ino) {
        plan.refusals.push_back({.kind = RefusalKind::file_is_card, .subject = request.file});
        return plan;
    }
    std::uint64_t sector = request.sector;
    std::optional<BackupHeader> backup;
    if (request.restore) {
        backup = read_backup_header(plan.source);
        const Result<bool> sound = backup ? backup_sound(plan.source, *backup) : Result<bool>(false);
        if (!sound) return Failure{Fail::kRead, request.file, sound.failure().err};
        // A backup holds the bytes of at least one sector, kept from a sector
        // a card can have.
        if (!*sound || backup->length == 0 || backup->sector > kLastSector) {
            plan.refusals.push_back({.kind = RefusalKind::backup_unsound, .subject = request.file});
            return plan;
        }
        sector = backup->sector;
        plan.fileBytes = backup->length;
        plan.sourceOffset = kBackupHeaderSize;
    } else {
        Result<std::vector<inspect::Report>> reports =
            inspect::reports_of(plan.source, request.file, std::nullopt, nullptr, false);
        if (!reports) return reports.failure();
        check_boot_block(request.file, plan, std::move(reports));
        plan.fileBytes = plan.source.size();
        if (!plan.refusals.empty()) return plan;
    }

    // CARD opened once, never created or truncated; a disk exclusively,
    // which fails while anything else holds it so (a mount, another writer).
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
        return plan;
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
        return plan;
    }
    const int copy = ::dup(plan.cardFd);
    if (copy < 0) return Failure{Fail::kOpen, cardPath, errno};
    if (const int err = plan.card.adopt(copy, InputFile::Kinds::withBlockDevices); err != 0) {
        return Failure{Fail::kOpen, cardPath, err};
    }
    plan.cardBytes = plan.card.size();
    if (backup && backup->cardBytes != plan.cardBytes) {
        plan.refusals.push_back({.kind = RefusalKind::backup_other_card, .subject = request.file, .value = backup->cardBytes});
        return plan;
    }
    if (!request.backup.empty()) check_backup(request, st, plan.source, system, plan);

    // The range, against the card's end and its table; a last sector past
    // what 64 bits count is the largest they do.
    plan.first = sector;
    const std::uint64_t sectors = (plan.fileBytes + kSector - 1) / kSector;
    plan.last = sectors - 1 > ~std::uint64_t{0} - sector ? ~std::uint64_t{0} : sector + sectors - 1;
    const bool fits = sector <= plan.cardBytes / kSector && plan.fileBytes <= plan.cardBytes - sector * kSector;
    if (!fits) {
        plan.refusals.push_back({.kind = plan.kind == CardKind::image ? RefusalKind::grows_image : RefusalKind::past_end,
                                 .first = plan.first,
                                 .last = plan.last,
                                 .value = plan.cardBytes / kSector});
    }
    Result<inspect::PartitionTable> table = inspect::read_partition_table(plan.card, cardPath, request.sectorSize);
    if (!table) return table.failure();
    plan.table = std::move(*table);
    if (Status probed = inspect::probe_card(plan.card, cardPath, plan.table); !probed) return probed.failure();
    if (Status checked = check_contents(cardPath, plan); !checked) return checked.failure();
    if (Status checked = check_overlaps(cardPath, request, plan); !checked) return checked.failure();
    plan.placed = true;
    if (fits) {
        if (const Result<bool> classified = classify_replaced(cardPath, plan); !classified) return classified.failure();
    }
    return plan;
}

}  // namespace writer
