// SPDX-License-Identifier: MIT
#pragma once

// Finding idblocks and loader images inside a larger input: a whole disk or
// card image, or the device itself. Each starts on a 512-byte sector
// boundary and is judged by its own length, not by what follows it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/partitions.h"
#include "inspect/report.h"
#include "util/input_file.h"
#include "util/result.h"

namespace inspect {

// Every idblock (either layout) starting on a sector boundary of file, and
// every loader image whose header and records hold together (with its
// problem when its CRC-32 fails, or when the file's end cuts it short), in
// the order of their offsets; each report's image is the find's own bytes
// (cut short where the file ends first) and its offset set. A sound loader
// image or new idblock is not searched for further finds; a legacy
// idblock's payloads, which no checksum covers, are.
// With sector, only what starts there. The holes of a sparse file are
// passed over, never read. Fails with kRead and the errno when
// the file cannot be read.
//
// Every read the search and the checks of its candidates make is counted:
// once they would pass five times the input's bytes and 1 MiB, the search
// stops (an input crafted to start a claim at every sector would otherwise
// make it read itself over and over), and the last report is a marker
// saying where (is_stop_marker).
//
// Where only some of the input can hold boot code (the gaps between the
// partitions of a card), `within` gives those byte ranges, [first, end) in
// order: a find must start inside one.
struct Range {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};
Result<std::vector<Report>> scan(const InputFile& file, const std::string& path,
                                 std::optional<std::uint64_t> sector = std::nullopt,
                                 const std::vector<Range>* within = nullptr);

// The report that ends a search which stopped: no find, its one problem
// search_stopped.
bool is_stop_marker(const Report& report);

// What the inspector reports of an input: the one loader image or idblock
// it is, or what a scan finds in it (at sector only, when given). A file
// that is exactly one loader image whose records hold together, or one
// idblock (or one cut short), is analysed whole and read once, whatever
// sector says; anything else is scanned, a broken loader header at its
// start included. When the scan finds nothing, a loader image whose records
// do not hold together is reported as it is (without sector), and anything
// else as an unknown file (at sector, when given).
//
// What is scanned is a card: its partition table is read (into *table, when
// given), and every find is checked against it. A find that overlaps a part
// of the table, a partition or another find has the problem that says so.
// Where the table is sound, only what lies outside its partitions is
// searched (where a boot ROM reads), unless `everything` is set.
// sectorSize: the card's logical sector size, as read_partition_table takes
// it (0: what the card tells).
Result<std::vector<Report>> reports_of(const InputFile& file, const std::string& path,
                                       std::optional<std::uint64_t> sector = std::nullopt,
                                       PartitionTable* table = nullptr, bool everything = false,
                                       std::uint32_t sectorSize = 0);

// The byte ranges of a card outside the partitions of table, in order.
std::vector<Range> outside_partitions(const PartitionTable& table, std::uint64_t size);

// The placement problems of finds (in the order of their sectors, as scan
// gives them) on a card with table: each find against the parts of the
// table, the partitions and the other finds, at most one problem of each
// kind a find, in time O(n log n) however many a crafted card holds.
void check_placement(const PartitionTable& table, std::vector<Report>& finds);

}  // namespace inspect
