// SPDX-License-Identifier: MIT
#include "inspect/partitions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#ifdef VORLINK_PARTITION_TABLES
#include <libfdisk/libfdisk.h>
#endif

#include "digest/crc.h"
#include "idblock/layout.h"
#include "util/le.h"

namespace inspect {

#ifdef VORLINK_PARTITION_TABLES

namespace {

struct ContextFree {
    void operator()(fdisk_context* cxt) const { fdisk_unref_context(cxt); }
};
struct TableFree {
    void operator()(fdisk_table* tb) const { fdisk_unref_table(tb); }
};

// The library's messages (what its checks found, in its own words) are not
// ours to print: its warnings are counted, nothing is shown.
int count_warnings(fdisk_context*, fdisk_ask* ask, void* data)
{
    const int type = fdisk_ask_get_type(ask);
    if (type == FDISK_ASKTYPE_WARN || type == FDISK_ASKTYPE_WARNX) ++*static_cast<unsigned*>(data);
    return 0;
}

void read_partitions(fdisk_context* cxt, std::uint64_t scale, PartitionTable& table)
{
    fdisk_table* raw = nullptr;
    if (fdisk_get_partitions(cxt, &raw) != 0 || raw == nullptr) return;
    const std::unique_ptr<fdisk_table, TableFree> tb(raw);
    for (std::size_t i = 0; i < fdisk_table_get_nents(tb.get()); ++i) {
        fdisk_partition* pa = fdisk_table_get_partition(tb.get(), i);
        if (pa == nullptr || !fdisk_partition_has_start(pa) || !fdisk_partition_has_size(pa)) continue;
        if (fdisk_partition_is_container(pa) || fdisk_partition_get_size(pa) == 0) continue;
        Partition p;
        p.number = fdisk_partition_get_partno(pa) + 1;
        // A crafted table may give any 64-bit start and size: a partition
        // whose end cannot be counted reaches to the last sector there is.
        const std::uint64_t start = fdisk_partition_get_start(pa);
        const std::uint64_t size = fdisk_partition_get_size(pa);
        constexpr std::uint64_t kMost = ~std::uint64_t{0};
        if (start > kMost / scale) continue;
        p.first = start * scale;
        const bool countable = size <= kMost - start && start + size <= kMost / scale;
        p.last = countable ? (start + size) * scale - 1 : kMost;
        if (const char* name = fdisk_partition_get_name(pa)) p.name = name;
        if (const fdisk_parttype* type = fdisk_partition_get_type(pa)) {
            if (const char* text = fdisk_parttype_get_string(type)) {
                p.type = text;
            } else {
                char code[16];
                std::snprintf(code, sizeof(code), "0x%02x", fdisk_parttype_get_code(type));
                p.type = code;
            }
        }
        table.partitions.push_back(std::move(p));
    }
}

// A GPT header, at the start of its sector (all fields little-endian).
constexpr std::size_t kGptSignatureOffset = 0;   // "EFI PART"
constexpr std::size_t kGptHeaderSizeOffset = 12;  // u32: the bytes its CRC-32 covers
constexpr std::size_t kGptHeaderCrcOffset = 16;   // u32, computed with itself zero
constexpr std::size_t kGptMyLbaOffset = 24;       // u64: the sector it is in
constexpr std::size_t kGptAltLbaOffset = 32;      // u64: the other copy's sector
constexpr std::size_t kGptFirstUsableOffset = 40; // u64
constexpr std::size_t kGptLastUsableOffset = 48;  // u64
constexpr std::size_t kGptDiskGuidOffset = 56;    // 16 bytes
constexpr std::size_t kGptEntriesLbaOffset = 72;  // u64
constexpr std::size_t kGptEntryCountOffset = 80;  // u32
constexpr std::size_t kGptEntrySizeOffset = 84;   // u32
constexpr std::size_t kGptEntriesCrcOffset = 88;  // u32
constexpr std::size_t kGptHeaderMinSize = 92;
static_assert(kGptEntriesCrcOffset + 4 == kGptHeaderMinSize);
static_assert(kGptHeaderMinSize <= idblock::kSectorSize);
constexpr char kGptSignature[] = "EFI PART";
// The most an entry array is read for its CRC-32: 128 entries of 128 bytes
// is what every tool writes; anything past 4 MiB is no table worth reading.
constexpr std::uint64_t kGptEntriesMaxBytes = 4u << 20;

struct GptHeader {
    std::uint64_t sector = 0;
    std::uint64_t alt = 0;
    std::uint64_t firstUsable = 0;
    std::uint64_t lastUsable = 0;
    std::uint64_t entries = 0;
    std::uint64_t entrySectors = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t entrySize = 0;
    std::uint32_t entriesCrc = 0;
    std::array<std::uint8_t, 16> guid{};
};

bool same_table(const GptHeader& a, const GptHeader& b)
{
    return a.alt == b.sector && b.alt == a.sector && a.firstUsable == b.firstUsable && a.lastUsable == b.lastUsable &&
           a.entryCount == b.entryCount && a.entrySize == b.entrySize && a.entriesCrc == b.entriesCrc && a.guid == b.guid;
}

// The header at sector, when it is one and its CRC-32 holds; what is wrong
// with it, otherwise, in problems.
std::optional<GptHeader> gpt_header(const InputFile& file, std::uint64_t sector, TablePart part,
                                    std::vector<TableProblem>& problems)
{
    std::uint8_t bytes[idblock::kSectorSize] = {};
    const bool inside = sector < file.size() / idblock::kSectorSize;
    if (!inside || !file.read_at(sector * idblock::kSectorSize, bytes, sizeof(bytes)) ||
        std::memcmp(bytes + kGptSignatureOffset, kGptSignature, 8) != 0) {
        problems.push_back({.kind = TableProblemKind::header_missing, .part = part, .found = sector});
        return std::nullopt;
    }
    const ByteView view(bytes, sizeof(bytes));
    const std::uint32_t size = *view.u32(kGptHeaderSizeOffset);
    const std::uint32_t stored = *view.u32(kGptHeaderCrcOffset);
    std::fill_n(bytes + kGptHeaderCrcOffset, 4, 0);
    const std::uint32_t computed = size >= kGptHeaderMinSize && size <= sizeof(bytes)
                                       ? digest::crc_32_reflected(0, bytes, size)
                                       : ~stored;  // a size no header has: never a match
    if (computed != stored) {
        problems.push_back({.kind = TableProblemKind::header_crc, .part = part, .found = computed, .expected = stored});
        return std::nullopt;
    }
    GptHeader h;
    h.sector = sector;
    h.alt = *view.u64(kGptAltLbaOffset);
    h.firstUsable = *view.u64(kGptFirstUsableOffset);
    h.lastUsable = *view.u64(kGptLastUsableOffset);
    h.entries = *view.u64(kGptEntriesLbaOffset);
    h.entryCount = *view.u32(kGptEntryCountOffset);
    h.entrySize = *view.u32(kGptEntrySizeOffset);
    h.entriesCrc = *view.u32(kGptEntriesCrcOffset);
    std::copy_n(bytes + kGptDiskGuidOffset, h.guid.size(), h.guid.begin());
    const std::uint64_t bytesOfEntries = std::uint64_t{h.entryCount} * h.entrySize;
    h.entrySectors = (bytesOfEntries + idblock::kSectorSize - 1) / idblock::kSectorSize;
    if (*view.u64(kGptMyLbaOffset) != sector) {
        problems.push_back({.kind = TableProblemKind::header_missing, .part = part, .found = sector});
        return std::nullopt;
    }
    return h;
}

// Checks the entry array a sound header describes against its CRC-32, read
// in pieces of one small buffer.
void check_gpt_entries(const InputFile& file, const GptHeader& h, TablePart part, std::vector<TableProblem>& problems)
{
    const std::uint64_t length = std::uint64_t{h.entryCount} * h.entrySize;
    const std::uint64_t cardSectors = file.size() / idblock::kSectorSize;
    if (length > kGptEntriesMaxBytes || h.entries >= cardSectors || h.entrySectors > cardSectors - h.entries) {
        problems.push_back(
            {.kind = TableProblemKind::entries_outside, .part = part, .found = h.entries, .expected = h.entrySectors});
        return;
    }
    std::uint8_t piece[16384];
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(piece), length - done));
        if (!file.read_at(h.entries * idblock::kSectorSize + done, piece, n)) {
            problems.push_back(
                {.kind = TableProblemKind::entries_outside, .part = part, .found = h.entries, .expected = h.entrySectors});
            return;
        }
        crc = digest::crc_32_reflected(crc, piece, n);
        done += n;
    }
    if (crc != h.entriesCrc) {
        problems.push_back({.kind = TableProblemKind::entries_crc, .part = part, .found = crc, .expected = h.entriesCrc});
    }
}

// Both copies of a GPT checked (headers, their CRC-32s, their entries, that
// they agree), and the sectors each occupies. Where one copy is missing, its
// parts are where the sound copy says they belong.
void read_gpt(const InputFile& file, PartitionTable& table)
{
    std::vector<TableProblem>& problems = table.problems;
    const std::uint64_t last = table.sectors - 1;
    const std::optional<GptHeader> primary = gpt_header(file, 1, TablePart::primary_header, problems);
    if (primary) {
        check_gpt_entries(file, *primary, TablePart::primary_entries, problems);
        if (primary->alt != last) {
            problems.push_back({.kind = TableProblemKind::backup_misplaced, .found = primary->alt, .expected = last});
        }
    }
    const std::uint64_t backupSector = primary && primary->alt < table.sectors ? primary->alt : last;
    const std::optional<GptHeader> backup = gpt_header(file, backupSector, TablePart::backup_header, problems);
    if (backup) check_gpt_entries(file, *backup, TablePart::backup_entries, problems);
    if (primary && backup && !same_table(*primary, *backup)) {
        problems.push_back({.kind = TableProblemKind::copies_differ});
    }

    const std::uint64_t span = primary ? primary->entrySectors : backup ? backup->entrySectors : 32;
    const std::uint64_t primaryEntries = primary ? primary->entries : 2;
    const std::uint64_t backupEntries = backup ? backup->entries : backupSector >= span ? backupSector - span : 0;
    // Only what lies on the card is a region of it: entries a header puts
    // elsewhere are a problem already.
    const auto on_card = [&table](std::uint64_t first, std::uint64_t count) {
        return count > 0 && first < table.sectors && count <= table.sectors - first;
    };
    table.regions.push_back({TablePart::primary_header, 1, 1});
    if (on_card(primaryEntries, span)) {
        table.regions.push_back({TablePart::primary_entries, primaryEntries, primaryEntries + span - 1});
    }
    if (on_card(backupEntries, span)) {
        table.regions.push_back({TablePart::backup_entries, backupEntries, backupEntries + span - 1});
    }
    table.regions.push_back({TablePart::backup_header, backupSector, backupSector});
}

// Partitions that share sectors, and partitions past the card's end: one
// pass over them in order of their first sector, each checked against the
// one reaching furthest before it.
void check_partitions(PartitionTable& table)
{
    std::vector<const Partition*> order;
    for (const Partition& p : table.partitions) order.push_back(&p);
    std::sort(order.begin(), order.end(), [](const Partition* a, const Partition* b) { return a->first < b->first; });
    const Partition* furthest = nullptr;
    for (const Partition* p : order) {
        if (furthest != nullptr && p->first <= furthest->last) {
            table.problems.push_back({.kind = TableProblemKind::partitions_overlap,
                                      .found = p->first,
                                      .expected = std::min(p->last, furthest->last),
                                      .number = furthest->number,
                                      .other = p->number});
        }
        if (furthest == nullptr || p->last > furthest->last) furthest = p;
        if (table.sectors == 0 || p->last > table.sectors - 1) {
            table.problems.push_back({.kind = TableProblemKind::partition_outside,
                                      .found = p->last,
                                      .expected = table.sectors == 0 ? 0 : table.sectors - 1,
                                      .number = p->number});
        }
    }
}

}  // namespace

Result<PartitionTable> read_partition_table(const InputFile& file, const std::string& path)
{
    PartitionTable table;
    table.read = true;
    table.sectors = file.size() / idblock::kSectorSize;
    if (!file.is_open() || file.base() != 0) return Failure{Fail::kRead, path, EINVAL};
    // An MBR, and the protective MBR in front of a GPT, end their sector in
    // 55 AA: without it there is no table, and the library (whose probing
    // reads about a megabyte of any card) is not asked.
    std::uint8_t signature[2] = {};
    if (file.size() < idblock::kSectorSize) return table;
    if (!file.read_at(510, signature, sizeof(signature))) return Failure{Fail::kRead, path, errno != 0 ? errno : EIO};
    if (signature[0] != 0x55 || signature[1] != 0xAA) return table;
    const std::unique_ptr<fdisk_context, ContextFree> cxt(fdisk_new_context());
    if (!cxt) return Failure{Fail::kRead, path, ENOMEM};
    // Warnings while the table is read: a damaged primary GPT read from its
    // backup, a protective MBR that does not cover the disk, ...
    unsigned warnings = 0;
    fdisk_set_ask(cxt.get(), count_warnings, &warnings);
    fdisk_disable_dialogs(cxt.get(), 1);
    // Only listed: the library then skips its search for filesystems the
    // table would collide with, a megabyte of reads across the card.
    fdisk_enable_listonly(cxt.get(), 1);
    // Read-only on the descriptor already open: the library neither opens
    // the path again nor closes what it was given.
    if (fdisk_assign_device_by_fd(cxt.get(), file.descriptor(), path.c_str(), 1) != 0) return table;
    if (!fdisk_has_label(cxt.get())) return table;
    const bool gpt = fdisk_is_label(cxt.get(), GPT) != 0;
    if (!gpt && fdisk_is_label(cxt.get(), DOS) == 0) return table;
    const unsigned long sectorSize = fdisk_get_sector_size(cxt.get());
    const std::uint64_t scale = sectorSize >= idblock::kSectorSize ? sectorSize / idblock::kSectorSize : 1;
    table.kind = gpt ? TableKind::gpt : TableKind::mbr;
    table.regions.push_back({TablePart::mbr, 0, scale - 1});
    read_partitions(cxt.get(), scale, table);
    // A protective MBR read as an MBR: a GPT the library could read from
    // neither copy. Its one partition covering the card is no table to
    // trust; ours name what is wrong with each copy.
    const bool unreadGpt = !gpt && scale == 1 &&
                           std::any_of(table.partitions.begin(), table.partitions.end(),
                                       [](const Partition& p) { return p.type == "0xee"; });
    if (unreadGpt) {
        table.kind = TableKind::gpt;
        table.partitions.clear();
    }
    // The GPT's own checks are ours, to name each problem with its values;
    // the library's count only the problems none of those name (an MBR's,
    // a GPT of sectors larger than 512 bytes, which ours do not read).
    if ((gpt || unreadGpt) && scale == 1) read_gpt(file, table);
    if (gpt && scale != 1) table.regions.push_back({TablePart::primary_header, scale, 2 * scale - 1});
    check_partitions(table);
    // The verify warns of each problem it counts: only the warnings of the
    // read come on top of its count.
    const unsigned whileRead = warnings;
    const int verified = fdisk_verify_disklabel(cxt.get());
    const unsigned counted = whileRead + (verified > 0 ? static_cast<unsigned>(verified) : 0);
    if (table.problems.empty() && counted > 0) {
        table.problems.push_back({.kind = TableProblemKind::unnamed, .found = counted});
    }
    fdisk_deassign_device(cxt.get(), 1);
    return table;
}

#else

Result<PartitionTable> read_partition_table(const InputFile& file, const std::string&)
{
    PartitionTable table;
    table.sectors = file.size() / idblock::kSectorSize;
    return table;
}

#endif

}  // namespace inspect
