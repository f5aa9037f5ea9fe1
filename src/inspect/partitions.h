// SPDX-License-Identifier: MIT
#pragma once

// The partition table of a card or disk image, or of a block device: what
// kind it is, the sectors the table itself occupies, and its partitions, all
// in the card's own 512-byte sectors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/contents.h"
#include "util/input_file.h"
#include "util/result.h"

namespace inspect {

enum class TableKind : std::uint8_t { none, mbr, gpt };

// The parts of a table, each a range of sectors.
enum class TablePart : std::uint8_t {
    mbr,              // sector 0: the MBR, or the protective MBR of a GPT
    primary_header,   // the primary GPT header (sector 1)
    primary_entries,  // its partition entries
    backup_entries,   // the backup GPT's entries, before its header
    backup_header,    // the backup GPT header (the last sector)
    ebr,              // an extended boot record: the link of an MBR's chain of logical partitions
    mbr_partition,    // a partition of a hybrid MBR, beside the GPT it stands in front of
};

struct TableRegion {
    TablePart part = TablePart::mbr;
    std::uint64_t first = 0;  // sectors, both included
    std::uint64_t last = 0;
    std::size_t number = 0;  // an MBR partition's entry, from 1
    bool operator==(const TableRegion&) const = default;
};

struct Partition {
    std::size_t number = 0;   // as the table counts them, from 1
    std::uint64_t first = 0;  // sectors, both included
    std::uint64_t last = 0;
    std::string name;         // a GPT partition's name; empty for MBR
    std::string type;         // a GPT type GUID, or an MBR type as "0x83"
    std::string typeName = {};  // the type's name ("Linux filesystem", "EFI System"); empty where none is known
    // An MBR's extended partition: the container of the logical partitions
    // (numbered from 5) and of the EBRs that chain them.
    bool extended = false;
    // What it holds (probe_card): nothing where no signature was found, and
    // for an extended partition, whose logical partitions are probed instead.
    std::optional<Contents> contents = std::nullopt;
};

// What is wrong with a table, each with its values.
enum class TableProblemKind : std::uint8_t {
    header_missing,      // part: the GPT header; found: the sector where it is missing
    header_crc,          // part: the GPT header; expected: its stored CRC-32; found: its bytes'
    header_size,         // part: the GPT header; found: the size it claims; expected, number: the least and most a header has
    entries_crc,         // part: the GPT entries; expected: the CRC-32 their header stores; found: theirs
    entries_outside,     // part: the GPT entries; found: their first sector; expected: their sector count
    entries_too_large,   // part: the GPT entries; found: the bytes their header claims; expected: the most read
    entry_size,          // part: the GPT entries; found: the entry size their header claims; expected: 128
    copies_differ,       // the primary and backup GPT headers describe different tables
    backup_misplaced,    // found: the sector the primary GPT names for its backup, past the card or
                         // with no sound backup there; expected: the card's last sector
    partitions_overlap,  // number, other: two partitions; found, expected: the sectors they share, first and last
    partition_outside,   // number: the partition; found: its last sector; expected: the card's last sector
    partition_over_table,  // number: the partition; part: the table's part; found, expected: the sectors they share
    no_protective_mbr,   // a sound GPT behind a sector 0 that is no protective MBR (blank, or no 0xEE entry)
    protective_mbr_size,  // number, found: the first and last sector the protective MBR covers; expected: the card's last
    mbr_partition_unmatched,  // number: a hybrid MBR's entry; found, expected: its sectors, which no GPT partition has
    extended_twice,      // number, other: two extended partitions of one MBR
    unnamed,             // found: problems the library's own checks found that are none of the above
};

// What is worth knowing of a sound table.
enum class TableNoteKind : std::uint8_t {
    ends_short,  // found: the table's last sector (its backup header's); expected: the card's last sector
};

struct TableNote {
    TableNoteKind kind = TableNoteKind::ends_short;
    std::uint64_t found = 0;
    std::uint64_t expected = 0;
};

struct TableProblem {
    TableProblemKind kind = TableProblemKind::unnamed;
    TablePart part = TablePart::mbr;
    std::uint64_t found = 0;
    std::uint64_t expected = 0;
    std::size_t number = 0;
    std::size_t other = 0;
};

struct PartitionTable {
    TableKind kind = TableKind::none;
    std::uint64_t sectors = 0;  // of the whole card
    std::vector<TableRegion> regions;
    std::vector<Partition> partitions;
    // What its checks found: the GPT headers and their CRC-32s, primary and
    // backup disagreeing, partitions overlapping or past the card's end.
    // Empty for a sound table or none.
    std::vector<TableProblem> problems;
    bool damaged() const { return !problems.empty(); }
    // What a sound table is worth a word for: a GPT whose backup stands
    // where its primary says, short of the card's end (an image written to
    // a larger card).
    std::vector<TableNote> notes;
    // Set by the search of a card (reports_of): the sectors after the last
    // partition (or the table's parts before it), both included, which a
    // sound table says hold no boot code and which were not searched (a
    // GPT's backup among them). Nothing where the whole card was searched.
    struct Unsearched {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
    };
    std::optional<Unsearched> unsearched;
    bool read = false;  // false: this build reads no partition tables
    // The card's logical sector size, in which its table counts (512, or
    // 4096 for many eMMC and UFS parts); every sector above is 512 bytes
    // all the same.
    std::uint32_t sectorSize = 512;
    // What a card without a table holds whole (probe_card); nothing on a
    // card with a table, whose partitions each tell their own.
    std::optional<Contents> contents = std::nullopt;
};

// The table of file (a whole card: a window must start at 0). A card
// without a table (no 55 AA at the end of its first sector) gives kind none.
// The table counts in logical sectors of sectorSize bytes (a power of two
// from 512 to 4096); 0: what a block device says of itself, or for an image
// 4096 where its GPT header stands at byte 4096, else 512. Fails with kRead
// and the errno when the file cannot be read (EINVAL: a sector size no card
// has).
Result<PartitionTable> read_partition_table(const InputFile& file, const std::string& path,
                                            std::uint32_t sectorSize = 0);

// The partitions probe_card probes at most, in the table's order: a
// crafted table of thousands would otherwise cost a probe each.
inline constexpr std::size_t kMostPartitionsProbed = 128;

// What each partition of table holds (its contents), each probed within its
// own sectors (cut at the card's end), an extended partition not at all;
// what a card without a table (kind none) holds, probed whole, in
// table.contents. Fails as probe_contents does.
Status probe_card(const InputFile& file, const std::string& path, PartitionTable& table);

}  // namespace inspect
