// SPDX-License-Identifier: MIT
#include "inspect/partitions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "digest/crc.h"
#include "idblock/layout.h"
#include "inspect/libraries.h"
#include "util/le.h"
#include "util/pieces.h"

namespace inspect {

#ifdef VORLINK_PARTITION_TABLES

namespace {

// What the library makes, freed by its own function.
template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

// The library's messages (what its checks found, in its own words) are not
// ours to print: its warnings are counted, nothing is shown.
struct Warnings {
    const Fdisk* fd = nullptr;
    unsigned count = 0;
};

int count_warnings(fdisk_context*, fdisk_ask* ask, void* data)
{
    Warnings& warnings = *static_cast<Warnings*>(data);
    const int type = warnings.fd->fdisk_ask_get_type(ask);
    if (type == FDISK_ASKTYPE_WARN || type == FDISK_ASKTYPE_WARNX) ++warnings.count;
    return 0;
}

void read_partitions(const Fdisk& fd, fdisk_context* cxt, std::uint64_t scale, PartitionTable& table)
{
    fdisk_table* raw = nullptr;
    if (fd.fdisk_get_partitions(cxt, &raw) != 0 || raw == nullptr) return;
    const Owned<fdisk_table> tb(raw, fd.fdisk_unref_table);
    // Walked with the library's iterator: asking for the partition by its
    // index walks the list from its head each time, quadratic in a table
    // of many thousands of entries.
    const Owned<fdisk_iter> itr(fd.fdisk_new_iter(FDISK_ITER_FORWARD), fd.fdisk_free_iter);
    if (!itr) return;
    fdisk_partition* pa = nullptr;
    while (fd.fdisk_table_next_partition(tb.get(), itr.get(), &pa) == 0) {
        if (pa == nullptr || !fd.fdisk_partition_has_start(pa) || !fd.fdisk_partition_has_size(pa)) continue;
        if (fd.fdisk_partition_get_size(pa) == 0) continue;
        Partition p;
        p.extended = fd.fdisk_partition_is_container(pa) != 0;
        p.number = fd.fdisk_partition_get_partno(pa) + 1;
        // A crafted table may give any 64-bit start and size: a partition
        // whose end cannot be counted reaches to the last sector there is.
        const std::uint64_t start = fd.fdisk_partition_get_start(pa);
        const std::uint64_t size = fd.fdisk_partition_get_size(pa);
        constexpr std::uint64_t kMost = ~std::uint64_t{0};
        if (start > kMost / scale) continue;
        p.first = start * scale;
        const bool countable = size <= kMost - start && start + size <= kMost / scale;
        p.last = countable ? (start + size) * scale - 1 : kMost;
        if (const char* name = fd.fdisk_partition_get_name(pa)) p.name = name;
        if (const fdisk_parttype* type = fd.fdisk_partition_get_type(pa)) {
            if (const char* text = fd.fdisk_parttype_get_string(type)) {
                p.type = text;
            } else {
                char code[16];
                std::snprintf(code, sizeof(code), "0x%02x", fd.fdisk_parttype_get_code(type));
                p.type = code;
            }
            if (const char* name = fd.fdisk_parttype_get_name(type)) p.typeName = name;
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
// A GPT entry (128 bytes or more): its type GUID, its own GUID, its first
// and last sector, its attributes, its name of 36 UTF-16LE units.
constexpr std::size_t kGptEntryTypeOffset = 0;
constexpr std::size_t kGptEntryFirstOffset = 32;
constexpr std::size_t kGptEntryLastOffset = 40;
constexpr std::size_t kGptEntryNameOffset = 56;
constexpr std::size_t kGptEntryNameUnits = 36;
constexpr std::size_t kGptEntryMinSize = 128;
static_assert(kGptEntryNameOffset + 2 * kGptEntryNameUnits == kGptEntryMinSize);

// The largest logical sector a card's table may count in.
constexpr std::uint32_t kMostSectorSize = 4096;
// The largest entry array read: 128 entries of 128 bytes is what every tool
// writes; 8 MiB holds 65,536 of them. A header claiming more is a damaged
// table, refused before the library reads (and holds) what it claims.
constexpr std::uint64_t kGptEntriesMaxBytes = 8u << 20;
// The library's own checks of an MBR compare every partition with every
// other: asked only of tables of at most this many, where that stays a few
// milliseconds. Ours, which name what they find, check every table.
constexpr std::uint64_t kLibraryVerifyMostEntries = 4096;

// The card's logical sectors, in which its table counts: lbas of them, each
// scale 512-byte sectors long. What is shown is always in 512-byte sectors.
struct Geometry {
    std::uint32_t size = idblock::kSectorSize;
    std::uint64_t scale = 1;
    std::uint64_t lbas = 0;

    // The 512-byte sectors of count logical sectors from lba, as a region.
    TableRegion region(TablePart part, std::uint64_t lba, std::uint64_t count) const
    {
        return {part, lba * scale, (lba + count) * scale - 1};
    }
};

struct GptHeader {
    std::uint64_t sector = 0;  // logical sectors, as the header counts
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

// The header at logical sector lba, when it is one and its CRC-32 holds;
// what is wrong with it, otherwise, in problems (in 512-byte sectors).
std::optional<GptHeader> gpt_header(const InputFile& file, const Geometry& g, std::uint64_t lba, TablePart part,
                                    std::vector<TableProblem>& problems)
{
    std::array<std::uint8_t, kMostSectorSize> bytes{};
    const std::size_t length = g.size;
    if (lba >= g.lbas || !file.read_at(lba * g.size, bytes.data(), length) ||
        std::memcmp(bytes.data() + kGptSignatureOffset, kGptSignature, 8) != 0) {
        problems.push_back({.kind = TableProblemKind::header_missing, .part = part, .found = lba * g.scale});
        return std::nullopt;
    }
    const ByteView view(bytes.data(), length);
    const std::uint32_t size = *view.u32(kGptHeaderSizeOffset);
    const std::uint32_t stored = *view.u32(kGptHeaderCrcOffset);
    std::fill_n(bytes.begin() + kGptHeaderCrcOffset, 4, 0);
    if (size < kGptHeaderMinSize || size > length) {
        problems.push_back(
            {.kind = TableProblemKind::header_size, .part = part, .found = size, .expected = kGptHeaderMinSize, .number = length});
        return std::nullopt;
    }
    const std::uint32_t computed = digest::crc_32_reflected(0, bytes.data(), size);
    if (computed != stored) {
        problems.push_back({.kind = TableProblemKind::header_crc, .part = part, .found = computed, .expected = stored});
        return std::nullopt;
    }
    GptHeader h;
    h.sector = lba;
    h.alt = *view.u64(kGptAltLbaOffset);
    h.firstUsable = *view.u64(kGptFirstUsableOffset);
    h.lastUsable = *view.u64(kGptLastUsableOffset);
    h.entries = *view.u64(kGptEntriesLbaOffset);
    h.entryCount = *view.u32(kGptEntryCountOffset);
    h.entrySize = *view.u32(kGptEntrySizeOffset);
    h.entriesCrc = *view.u32(kGptEntriesCrcOffset);
    std::copy_n(bytes.begin() + kGptDiskGuidOffset, h.guid.size(), h.guid.begin());
    const std::uint64_t bytesOfEntries = std::uint64_t{h.entryCount} * h.entrySize;
    h.entrySectors = (bytesOfEntries + g.size - 1) / g.size;
    if (*view.u64(kGptMyLbaOffset) != lba) {
        problems.push_back({.kind = TableProblemKind::header_missing, .part = part, .found = lba * g.scale});
        return std::nullopt;
    }
    return h;
}

// Checks the entry array a sound header describes against its CRC-32, read
// in pieces of one small buffer.
void check_gpt_entries(const InputFile& file, const Geometry& g, const GptHeader& h, TablePart part,
                       std::vector<TableProblem>& problems)
{
    const std::uint64_t length = std::uint64_t{h.entryCount} * h.entrySize;
    if (length > kGptEntriesMaxBytes) {
        problems.push_back(
            {.kind = TableProblemKind::entries_too_large, .part = part, .found = length, .expected = kGptEntriesMaxBytes});
        return;
    }
    // An entry is 128 bytes, or 128 times a power of two.
    if (h.entrySize < kGptEntryMinSize || h.entrySize % kGptEntryMinSize != 0 ||
        ((h.entrySize / kGptEntryMinSize) & (h.entrySize / kGptEntryMinSize - 1)) != 0) {
        problems.push_back(
            {.kind = TableProblemKind::entry_size, .part = part, .found = h.entrySize, .expected = kGptEntryMinSize});
        return;
    }
    const TableProblem outside{.kind = TableProblemKind::entries_outside,
                               .part = part,
                               .found = h.entries <= ~std::uint64_t{0} / g.scale ? h.entries * g.scale : ~std::uint64_t{0},
                               .expected = h.entrySectors * g.scale};
    if (h.entries >= g.lbas || h.entrySectors > g.lbas - h.entries) {
        problems.push_back(outside);
        return;
    }
    std::uint8_t piece[16384];
    std::uint32_t crc = 0;
    for (const Piece p : Pieces(length, sizeof(piece))) {
        if (!file.read_at(h.entries * g.size + p.offset, piece, p.size)) {
            problems.push_back(outside);
            return;
        }
        crc = digest::crc_32_reflected(crc, piece, p.size);
    }
    if (crc != h.entriesCrc) {
        problems.push_back({.kind = TableProblemKind::entries_crc, .part = part, .found = crc, .expected = h.entriesCrc});
    }
}

// Both copies of a GPT checked (headers, their CRC-32s, their entries, that
// they agree), and the sectors each occupies. Where one copy is missing, its
// parts are where the sound copy says they belong.
void read_gpt(const InputFile& file, const Geometry& g, PartitionTable& table)
{
    std::vector<TableProblem>& problems = table.problems;
    const std::uint64_t last = g.lbas - 1;
    const std::optional<GptHeader> primary = gpt_header(file, g, 1, TablePart::primary_header, problems);
    if (primary) check_gpt_entries(file, g, *primary, TablePart::primary_entries, problems);
    const std::uint64_t backupSector = primary && primary->alt < g.lbas ? primary->alt : last;
    const std::size_t before = problems.size();
    const std::optional<GptHeader> backup = gpt_header(file, g, backupSector, TablePart::backup_header, problems);
    if (backup) check_gpt_entries(file, g, *backup, TablePart::backup_entries, problems);
    if (primary && backup && !same_table(*primary, *backup)) {
        problems.push_back({.kind = TableProblemKind::copies_differ});
    }
    // A backup short of the card's end where the primary puts it, sound and
    // agreeing, is a table written for a smaller card: sound, and worth a
    // note. One past the card's end, or missing where the primary says, is
    // misplaced.
    if (primary && primary->alt != last) {
        const std::uint64_t alt = primary->alt <= ~std::uint64_t{0} / g.scale ? primary->alt * g.scale : ~std::uint64_t{0};
        if (primary->alt < last && problems.size() == before) {
            table.notes.push_back({.kind = TableNoteKind::ends_short, .found = alt + g.scale - 1, .expected = table.sectors - 1});
        } else {
            problems.push_back({.kind = TableProblemKind::backup_misplaced, .found = alt, .expected = last * g.scale});
        }
    }

    // 16 KiB of entries where no header tells.
    const std::uint64_t span = primary ? primary->entrySectors : backup ? backup->entrySectors : (16384 + g.size - 1) / g.size;
    const std::uint64_t primaryEntries = primary ? primary->entries : 2;
    const std::uint64_t backupEntries = backup ? backup->entries : backupSector >= span ? backupSector - span : 0;
    // Only what lies on the card is a region of it: entries a header puts
    // elsewhere are a problem already.
    const auto on_card = [&g](std::uint64_t first, std::uint64_t count) {
        return count > 0 && first < g.lbas && count <= g.lbas - first;
    };
    table.regions.push_back(g.region(TablePart::primary_header, 1, 1));
    if (on_card(primaryEntries, span)) table.regions.push_back(g.region(TablePart::primary_entries, primaryEntries, span));
    if (on_card(backupEntries, span)) table.regions.push_back(g.region(TablePart::backup_entries, backupEntries, span));
    table.regions.push_back(g.region(TablePart::backup_header, backupSector, 1));
}

// The larger entry array a sound GPT header (primary or backup) claims, in
// bytes; 0 where neither is sound.
std::uint64_t gpt_entries_claimed(const InputFile& file, const Geometry& g)
{
    std::vector<TableProblem> ignored;
    std::uint64_t most = 0;
    for (const std::uint64_t lba : {std::uint64_t{1}, g.lbas - 1}) {
        if (const std::optional<GptHeader> h = gpt_header(file, g, lba, TablePart::primary_header, ignored)) {
            most = std::max(most, std::uint64_t{h->entryCount} * h->entrySize);
        }
    }
    return most;
}

// What the card's first bytes say, read in one piece: whether its first
// sector ends in 55 AA, and whether a GPT signature stands at byte 512 or
// at byte 4096 (the primary header of a card of 512- or 4096-byte sectors).
struct FirstBytes {
    std::array<std::uint8_t, idblock::kSectorSize> mbr{};
    bool signature = false;
    bool gptAt512 = false;
    bool gptAt4096 = false;
};

std::optional<FirstBytes> first_bytes(const InputFile& file)
{
    std::array<std::uint8_t, kMostSectorSize + 8> head{};
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), file.size()));
    if (!file.read_at(0, head.data(), n)) return std::nullopt;
    FirstBytes first;
    std::copy_n(head.begin(), first.mbr.size(), first.mbr.begin());
    first.signature = head[510] == 0x55 && head[511] == 0xAA;
    first.gptAt512 = n >= 520 && std::memcmp(head.data() + 512, kGptSignature, 8) == 0;
    first.gptAt4096 = n >= kMostSectorSize + 8 && std::memcmp(head.data() + kMostSectorSize, kGptSignature, 8) == 0;
    return first;
}

bool usable_sector_size(std::uint64_t size)
{
    return size >= idblock::kSectorSize && size <= kMostSectorSize && (size & (size - 1)) == 0;
}

// The card's logical sector size: what the caller says, else what a block
// device says of itself, else for an image 4096 bytes where a GPT header
// stands at byte 4096 and none at byte 512.
std::uint32_t logical_sector_size(const InputFile& file, const FirstBytes& first, std::uint32_t given)
{
    if (given != 0) return given;
    struct stat st {};
    int size = 0;
    if (::fstat(file.descriptor(), &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(file.descriptor(), BLKSSZGET, &size) == 0) {
        return usable_sector_size(static_cast<std::uint64_t>(size)) ? static_cast<std::uint32_t>(size) : idblock::kSectorSize;
    }
    return first.gptAt4096 && !first.gptAt512 ? kMostSectorSize : idblock::kSectorSize;
}

// A GUID as it is written: its first three fields little-endian.
std::string guid_text(const ByteView& v, std::size_t at)
{
    char text[37];
    std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", *v.u32(at),
                  static_cast<unsigned>(*v.u16(at + 4)), static_cast<unsigned>(*v.u16(at + 6)), *v.u8(at + 8),
                  *v.u8(at + 9), *v.u8(at + 10), *v.u8(at + 11), *v.u8(at + 12), *v.u8(at + 13), *v.u8(at + 14),
                  *v.u8(at + 15));
    return text;
}

// A GPT partition's name, UTF-16LE up to its first zero unit, in UTF-8; a
// unit that pairs with nothing becomes U+FFFD.
std::string entry_name(const ByteView& v, std::size_t at)
{
    std::string name;
    const auto put = [&name](std::uint32_t c) {
        if (c < 0x80) {
            name += static_cast<char>(c);
        } else if (c < 0x800) {
            name += static_cast<char>(0xC0 | (c >> 6));
            name += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            name += static_cast<char>(0xE0 | (c >> 12));
            name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            name += static_cast<char>(0xF0 | (c >> 18));
            name += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            name += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            name += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (std::size_t i = 0; i < kGptEntryNameUnits; ++i) {
        const std::uint16_t unit = *v.u16(at + 2 * i);
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < kGptEntryNameUnits) {
            const std::uint16_t low = *v.u16(at + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                put(0x10000 + ((std::uint32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        put(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return name;
}

// The partitions of a GPT: from the entry array of a sound header, in
// pieces of one small buffer, a used entry (a type GUID other than zeros) a
// partition. Entries that fail their CRC-32 give none (false): what they
// say of the card is not to be trusted.
bool gpt_partitions(const InputFile& file, const Geometry& g, const GptHeader& h, PartitionTable& table)
{
    const std::uint64_t length = std::uint64_t{h.entryCount} * h.entrySize;
    if (h.entrySize < kGptEntryMinSize || length > kGptEntriesMaxBytes || h.entries >= g.lbas ||
        h.entrySectors > g.lbas - h.entries) {
        return false;
    }
    std::vector<std::uint8_t> piece(std::max<std::size_t>(16384 / h.entrySize, 1) * h.entrySize);
    constexpr std::uint64_t kMost = ~std::uint64_t{0};
    std::vector<Partition> found;
    std::uint32_t crc = 0;
    for (const Piece read : Pieces(length, piece.size())) {
        const std::uint64_t done = read.offset;
        const std::size_t n = read.size;
        if (!file.read_at(h.entries * g.size + done, piece.data(), n)) return false;
        crc = digest::crc_32_reflected(crc, piece.data(), n);
        for (std::size_t at = 0; at + h.entrySize <= n; at += h.entrySize) {
            const ByteView e(piece.data() + at, h.entrySize);
            if (std::all_of(piece.begin() + static_cast<std::ptrdiff_t>(at),
                            piece.begin() + static_cast<std::ptrdiff_t>(at + 16), [](std::uint8_t b) { return b == 0; })) {
                continue;
            }
            const std::uint64_t first = *e.u64(kGptEntryFirstOffset);
            const std::uint64_t last = *e.u64(kGptEntryLastOffset);
            if (last < first || first > kMost / g.scale) continue;
            Partition p;
            p.number = static_cast<std::size_t>((done + at) / h.entrySize) + 1;
            p.first = first * g.scale;
            p.last = last < kMost / g.scale - 1 ? (last + 1) * g.scale - 1 : kMost;
            p.name = entry_name(e, kGptEntryNameOffset);
            p.type = guid_text(e, kGptEntryTypeOffset);
            found.push_back(std::move(p));
        }
    }
    if (crc != h.entriesCrc) return false;
    table.partitions = std::move(found);
    return true;
}

// The sound GPT header a card has, primary or else backup; nothing where
// it has neither.
std::optional<GptHeader> sound_gpt_header(const InputFile& file, const Geometry& g)
{
    std::vector<TableProblem> ignored;
    if (std::optional<GptHeader> h = gpt_header(file, g, 1, TablePart::primary_header, ignored)) return h;
    return gpt_header(file, g, g.lbas - 1, TablePart::backup_header, ignored);
}

// An MBR and an EBR: four entries from byte 446, each its type at 4, its
// first sector at 8 and its sector count at 12 (little-endian); 55 AA at 510.
constexpr std::size_t kMbrEntriesOffset = 446;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::size_t kMbrTypeOffset = 4;
constexpr std::size_t kMbrStartOffset = 8;
constexpr std::size_t kMbrCountOffset = 12;
constexpr std::size_t kMbrSignatureOffset = 510;
constexpr std::uint8_t kProtectiveType = 0xEE;
static_assert(kMbrEntriesOffset + 4 * kMbrEntrySize == kMbrSignatureOffset);
// The longest chain of EBRs followed: a logical partition for each, more
// than any tool makes; a crafted chain stops there.
constexpr std::size_t kMostEbrs = 16384;

// One of the four entries of an MBR or an EBR, in logical sectors; an entry
// of type 0 or no sectors is unused.
struct MbrEntry {
    std::uint8_t type = 0;
    std::uint64_t start = 0;
    std::uint64_t count = 0;

    bool used() const { return type != 0 && count != 0; }
};

// The four entries of the record in the first 512 bytes of sector.
std::array<MbrEntry, 4> mbr_entries(const std::uint8_t* sector)
{
    const ByteView view(sector, kMbrSignatureOffset + 2);
    std::array<MbrEntry, 4> entries{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = kMbrEntriesOffset + i * kMbrEntrySize;
        entries[i] = {*view.u8(at + kMbrTypeOffset), *view.u32(at + kMbrStartOffset), *view.u32(at + kMbrCountOffset)};
    }
    return entries;
}

// The EBRs of each extended partition, followed from its first sector: in
// each, the second entry gives the next EBR's place in the container. The
// chain ends at an empty entry, at a record without 55 AA, at a link that
// does not lead forward inside the container (no chain loops), or at the
// bound.
void read_ebrs(const InputFile& file, const Geometry& g, PartitionTable& table)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> containers;  // logical sectors
    for (const Partition& p : table.partitions) {
        if (p.extended) containers.emplace_back(p.first / g.scale, p.last / g.scale);
    }
    std::array<std::uint8_t, kMostSectorSize> bytes{};
    for (const auto& [first, last] : containers) {
        std::uint64_t at = first;
        for (std::size_t n = 0; n < kMostEbrs && at <= last && at < g.lbas; ++n) {
            if (!file.read_at(at * g.size, bytes.data(), g.size)) break;
            if (bytes[kMbrSignatureOffset] != 0x55 || bytes[kMbrSignatureOffset + 1] != 0xAA) break;
            table.regions.push_back(g.region(TablePart::ebr, at, 1));
            const MbrEntry link = mbr_entries(bytes.data())[1];
            if (!link.used() || first + link.start <= at) break;  // forward only: no loop, no link to itself
            at = first + link.start;
        }
    }
}

// Partitions that share sectors, partitions past the card's end and
// partitions over the table's own sectors: one pass over them in order of
// their first sector, each checked against the one reaching furthest before
// it, then each part of the table against them.
void check_partitions(PartitionTable& table)
{
    // An extended partition holds its logical partitions and their EBRs:
    // it is checked against the card's end alone.
    std::vector<const Partition*> order;
    for (const Partition& p : table.partitions) {
        if (!p.extended) {
            order.push_back(&p);
        } else if (table.sectors == 0 || p.last > table.sectors - 1) {
            table.problems.push_back({.kind = TableProblemKind::partition_outside,
                                      .found = p.last,
                                      .expected = table.sectors == 0 ? 0 : table.sectors - 1,
                                      .number = p.number});
        }
    }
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
    // A partition over the table's own sectors: for each part of the table,
    // of the partitions starting at or before its last sector the one
    // reaching furthest, found by a binary search and a running maximum.
    std::vector<const Partition*> reach(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        reach[i] = i == 0 || order[i]->last > reach[i - 1]->last ? order[i] : reach[i - 1];
    }
    for (const TableRegion& region : table.regions) {
        // A hybrid MBR's partitions describe what the partitions hold.
        if (region.part == TablePart::mbr_partition) continue;
        const auto after = std::upper_bound(order.begin(), order.end(), region.last,
                                            [](std::uint64_t sector, const Partition* p) { return sector < p->first; });
        if (after == order.begin()) continue;
        const Partition* p = reach[static_cast<std::size_t>(after - order.begin()) - 1];
        if (p->last < region.first) continue;
        table.problems.push_back({.kind = TableProblemKind::partition_over_table,
                                  .part = region.part,
                                  .found = std::max(p->first, region.first),
                                  .expected = std::min(p->last, region.last),
                                  .number = p->number});
    }
}

}  // namespace

// The MBR's own partitions beside a GPT (a hybrid MBR: its entries other
// than the protective 0xEE one), each a part of the table; one that is no
// partition of the GPT, sector for sector, is a problem: the two tables
// disagree on what the card holds.
void hybrid_partitions(const FirstBytes& first, const Geometry& g, PartitionTable& table)
{
    const std::array<MbrEntry, 4> entries = mbr_entries(first.mbr.data());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MbrEntry& e = entries[i];
        if (!e.used() || e.type == kProtectiveType) continue;
        TableRegion region = g.region(TablePart::mbr_partition, e.start, e.count);
        region.number = i + 1;
        table.regions.push_back(region);
        const bool matched = std::any_of(table.partitions.begin(), table.partitions.end(), [&](const Partition& p) {
            return p.first == region.first && p.last == region.last;
        });
        if (!matched) {
            table.problems.push_back({.kind = TableProblemKind::mbr_partition_unmatched,
                                      .part = TablePart::mbr_partition,
                                      .found = region.first,
                                      .expected = region.last,
                                      .number = region.number});
        }
    }
}

// The protective MBR's 0xEE partition covers the card from sector 1 to its
// last sector (or as far as 32 bits count), or to the end of a table that
// ends short of the card; else the two tables disagree on the card's size.
// A hybrid MBR's covers only what its other partitions leave.
void check_protective(const FirstBytes& first, const Geometry& g, PartitionTable& table)
{
    const std::array<MbrEntry, 4> entries = mbr_entries(first.mbr.data());
    if (std::any_of(entries.begin(), entries.end(), [](const MbrEntry& e) { return e.used() && e.type != kProtectiveType; })) {
        return;
    }
    for (const MbrEntry& e : entries) {
        if (e.type != kProtectiveType) continue;
        const std::uint64_t start = e.start;
        const std::uint64_t count = e.count;
        const std::uint64_t last = start + count - 1;  // logical sectors
        const std::uint64_t whole = std::min<std::uint64_t>(g.lbas - 1, 0xFFFFFFFF);
        const bool covers = start == 1 && count > 0 &&
                            (last == whole || (!table.notes.empty() && (last + 1) * g.scale - 1 == table.notes[0].found));
        if (!covers) {
            table.problems.push_back({.kind = TableProblemKind::protective_mbr_size,
                                      .part = TablePart::mbr,
                                      .found = count == 0 ? start * g.scale : (last + 1) * g.scale - 1,
                                      .expected = (whole + 1) * g.scale - 1,
                                      .number = start * g.scale});
        }
        return;
    }
}

bool extended_type(std::uint8_t type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The numbers of the MBR's extended entries.
std::vector<std::size_t> extended_entries(const FirstBytes& first)
{
    const std::array<MbrEntry, 4> entries = mbr_entries(first.mbr.data());
    std::vector<std::size_t> extended;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (extended_type(entries[i].type)) extended.push_back(i + 1);
    }
    return extended;
}

// An MBR of more than one extended partition, which no tool writes: read by
// our checks alone (libfdisk 2.38 leaks what it reads of such a table), its
// four entries its partitions, the second extended partition a problem.
void two_extended(const FirstBytes& first, const Geometry& g, const std::vector<std::size_t>& extended,
                  PartitionTable& table)
{
    table.kind = TableKind::mbr;
    table.regions.push_back(g.region(TablePart::mbr, 0, 1));
    const std::array<MbrEntry, 4> entries = mbr_entries(first.mbr.data());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MbrEntry& e = entries[i];
        if (!e.used()) continue;
        Partition p;
        p.number = i + 1;
        p.first = e.start * g.scale;
        p.last = (e.start + e.count) * g.scale - 1;
        char code[8];
        std::snprintf(code, sizeof(code), "0x%02x", e.type);
        p.type = code;
        p.extended = extended_type(e.type);
        table.partitions.push_back(std::move(p));
    }
    table.problems.push_back(
        {.kind = TableProblemKind::extended_twice, .part = TablePart::mbr, .number = extended[0], .other = extended[1]});
}

bool protective(const FirstBytes& first)
{
    const std::array<MbrEntry, 4> entries = mbr_entries(first.mbr.data());
    return std::any_of(entries.begin(), entries.end(), [](const MbrEntry& e) { return e.type == kProtectiveType; });
}

// The names the library knows of the GPT types of partitions read without
// it; none where the library cannot be loaded (the table is ours all the same).
void name_gpt_types(PartitionTable& table)
{
    const Result<const Fdisk*> library = fdisk_library();
    if (!library) return;
    const Fdisk& fd = **library;
    const Owned<fdisk_context> cxt(fd.fdisk_new_context(), fd.fdisk_unref_context);
    fdisk_label* gpt = cxt ? fd.fdisk_get_label(cxt.get(), "gpt") : nullptr;
    if (gpt == nullptr) return;
    for (Partition& p : table.partitions) {
        const Owned<fdisk_parttype> type(fd.fdisk_label_get_parttype_from_string(gpt, p.type.c_str()),
                                         fd.fdisk_unref_parttype);
        const char* name = type ? fd.fdisk_parttype_get_name(type.get()) : nullptr;
        if (name != nullptr) p.typeName = name;
    }
}

// A GPT with a sound header, read by our own checks (the library's copy of
// a table of many thousand entries would take tens of megabytes): its
// partitions from the primary's entries, or the backup's where those fail.
// Behind a sector 0 that is no protective MBR, a damaged one.
void own_gpt(const InputFile& file, const FirstBytes& first, const Geometry& g, PartitionTable& table)
{
    table.kind = TableKind::gpt;
    table.regions.push_back(g.region(TablePart::mbr, 0, 1));
    if (!first.signature || !protective(first)) {
        table.problems.push_back({.kind = TableProblemKind::no_protective_mbr, .part = TablePart::mbr});
    }
    std::vector<TableProblem> ignored;
    for (const std::uint64_t lba : {std::uint64_t{1}, g.lbas - 1}) {
        const std::optional<GptHeader> h = gpt_header(file, g, lba, TablePart::primary_header, ignored);
        if (h && gpt_partitions(file, g, *h, table)) break;
    }
    name_gpt_types(table);
    read_gpt(file, g, table);
    if (first.signature && protective(first)) check_protective(first, g, table);
    if (first.signature) hybrid_partitions(first, g, table);
    check_partitions(table);
}

namespace {

// The tables read without the library: a GPT claiming a larger entry array
// than any table has, an MBR of more than one extended partition, a GPT of
// a sound header. True when the table was one of them, read into table.
bool read_own(const InputFile& file, const FirstBytes& first, const Geometry& g, bool sound, PartitionTable& table)
{
    // A GPT claiming a larger entry array than any table has is read no
    // further: the library would allocate and read all it claims.
    if (const std::uint64_t claimed = gpt_entries_claimed(file, g); claimed > kGptEntriesMaxBytes) {
        table.kind = TableKind::gpt;
        table.regions = {g.region(TablePart::mbr, 0, 1), g.region(TablePart::primary_header, 1, 1),
                         g.region(TablePart::backup_header, g.lbas - 1, 1)};
        table.problems.push_back({.kind = TableProblemKind::entries_too_large,
                                  .part = TablePart::primary_entries,
                                  .found = claimed,
                                  .expected = kGptEntriesMaxBytes});
        return true;
    }
    // An MBR of more than one extended partition is never handed to the
    // library (libfdisk 2.38 leaks what it reads of one, in front of a GPT
    // too): before a sound GPT, a hybrid MBR read with the GPT by our
    // checks; else its entries and EBRs by ours.
    if (const std::vector<std::size_t> extended = extended_entries(first); extended.size() > 1) {
        if (sound) {
            own_gpt(file, first, g, table);
        } else {
            two_extended(first, g, extended, table);
            read_ebrs(file, g, table);
            check_partitions(table);
        }
        return true;
    }
    // A GPT of a sound header is ours to read and check; the library reads
    // MBRs, and a protective MBR whose GPT has no sound header left.
    if (sound) {
        own_gpt(file, first, g, table);
        return true;
    }
    return false;
}

// The tables the library reads: MBRs, and a protective MBR whose GPT has
// no sound header left; none where it finds no table it reads.
Status read_by_library(const InputFile& file, const std::string& path, const FirstBytes& first, const Geometry& g,
                       PartitionTable& table)
{
    const Result<const Fdisk*> library = fdisk_library();
    if (!library) return library.failure();
    const Fdisk& fd = **library;
    const Owned<fdisk_context> cxt(fd.fdisk_new_context(), fd.fdisk_unref_context);
    if (!cxt) return Failure{Fail::kRead, path, ENOMEM};
    // Warnings while the table is read: a damaged primary GPT read from its
    // backup, a protective MBR that does not cover the disk, ...
    Warnings warnings{.fd = &fd};
    fd.fdisk_set_ask(cxt.get(), count_warnings, &warnings);
    fd.fdisk_disable_dialogs(cxt.get(), 1);
    // Only listed: the library then skips its search for filesystems the
    // table would collide with, a megabyte of reads across the card.
    fd.fdisk_enable_listonly(cxt.get(), 1);
    // Told the logical sector size: an image does not say it.
    if (fd.fdisk_save_user_sector_size(cxt.get(), g.size, g.size) != 0) return Failure{Fail::kRead, path, EINVAL};
    // Read-only on the descriptor already open: the library neither opens
    // the path again nor closes what it was given.
    const bool assigned = fd.fdisk_assign_device_by_fd(cxt.get(), file.descriptor(), path.c_str(), 1) == 0;
    const bool gpt = assigned && fd.fdisk_has_label(cxt.get()) && fd.fdisk_is_labeltype(cxt.get(), FDISK_DISKLABEL_GPT) != 0;
    const bool dos = assigned && fd.fdisk_has_label(cxt.get()) && fd.fdisk_is_labeltype(cxt.get(), FDISK_DISKLABEL_DOS) != 0;
    if (assigned && fd.fdisk_get_sector_size(cxt.get()) != g.size) return Failure{Fail::kRead, path, EINVAL};
    if (!gpt && !dos) {
        if (assigned) fd.fdisk_deassign_device(cxt.get(), 1);
        return {};
    }
    table.kind = gpt ? TableKind::gpt : TableKind::mbr;
    table.regions.push_back(g.region(TablePart::mbr, 0, 1));
    read_partitions(fd, cxt.get(), g.scale, table);
    // A protective MBR read as an MBR: a GPT the library could read from
    // neither copy. Its one partition covering the card is no table to
    // trust; ours name what is wrong with each copy.
    const bool unreadGpt = !gpt && protective(first);
    if (unreadGpt) {
        table.kind = TableKind::gpt;
        table.partitions.clear();
    }
    // A GPT's checks are all ours, to name each problem with its values. An
    // MBR's are the library's too, counted where none of ours name a
    // problem (and asked only of a table whose size keeps them quick).
    if (gpt || unreadGpt) {
        read_gpt(file, g, table);
        check_protective(first, g, table);
        hybrid_partitions(first, g, table);
    } else {
        read_ebrs(file, g, table);
    }
    check_partitions(table);
    // The verify warns of each problem it counts: only the warnings of the
    // read come on top of its count.
    const unsigned whileRead = warnings.count;
    const bool mbr = !gpt && !unreadGpt;
    const int verified = mbr && table.partitions.size() <= kLibraryVerifyMostEntries ? fd.fdisk_verify_disklabel(cxt.get()) : 0;
    const unsigned counted = mbr ? whileRead + (verified > 0 ? static_cast<unsigned>(verified) : 0) : 0;
    if (table.problems.empty() && counted > 0) {
        table.problems.push_back({.kind = TableProblemKind::unnamed, .found = counted});
    }
    fd.fdisk_deassign_device(cxt.get(), 1);
    return {};
}

}  // namespace

Result<PartitionTable> read_partition_table(const InputFile& file, const std::string& path, std::uint32_t sectorSize)
{
    PartitionTable table;
    table.read = true;
    table.sectors = file.size() / idblock::kSectorSize;
    if (!file.is_open() || file.base() != 0) return Failure{Fail::kRead, path, EINVAL};
    if (sectorSize != 0 && !usable_sector_size(sectorSize)) return Failure{Fail::kRead, path, EINVAL};
    // An MBR, and the protective MBR in front of a GPT, end their sector in
    // 55 AA; a GPT behind a blank sector 0 has its signature at byte 512 or
    // 4096. Without either there is no table, and the library (whose
    // probing reads about a megabyte of any card) is not asked.
    if (file.size() < idblock::kSectorSize) return table;
    const std::optional<FirstBytes> first = first_bytes(file);
    if (!first) return Failure{Fail::kRead, path, errno != 0 ? errno : EIO};
    if (!first->signature && !first->gptAt512 && !first->gptAt4096) return table;
    table.sectorSize = logical_sector_size(file, *first, sectorSize);
    const Geometry g{table.sectorSize, table.sectorSize / idblock::kSectorSize, file.size() / table.sectorSize};
    if (g.lbas < 2) return table;
    const bool sound = sound_gpt_header(file, g).has_value();
    if (!first->signature) {
        if (sound) own_gpt(file, *first, g, table);
        return table;
    }
    if (read_own(file, *first, g, sound, table)) return table;
    if (Status read = read_by_library(file, path, *first, g, table); !read) return read.failure();
    return table;
}

#else

Result<PartitionTable> read_partition_table(const InputFile& file, const std::string&, std::uint32_t)
{
    PartitionTable table;
    table.sectors = file.size() / idblock::kSectorSize;
    return table;
}

#endif

}  // namespace inspect
