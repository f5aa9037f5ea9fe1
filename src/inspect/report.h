// SPDX-License-Identifier: MIT
#pragma once

// What vorlink-inspect finds in one file: the kind of file told from its
// bytes, everything its list shows, and every problem a verify reports. The
// file is read through positioned reads and streamed checks only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "idblock/head_entries.h"
#include "idblock/idblock_view.h"
#include "idblock/layout.h"
#include "loader/format.h"
#include "loader/image_file.h"
#include "loader/image_layout.h"
#include "util/result.h"

namespace inspect {

// The short names the inspector's files use for the layouts they read.
using loader::Entry;

enum class FileType { loader, legacy_idblock, new_idblock, unknown };


enum class DigestStatus {
    ok,        // the SHA-256 in the head matches the image
    mismatch,  // it does not
    absent,    // the image is not in this file (a head file on its own)
};

struct HeadImage {
    idblock::HeadImage record;
    // The entry holding the image in a loader image (kind label and index),
    // or nothing for an idblock, where the image is at its sectors.
    std::optional<loader::Entry> entry;
    DigestStatus status = DigestStatus::absent;
};

struct HeadReport {
    std::string where;         // "471 entry 0" / "loader entry 0" / "sector 0"
    std::optional<idblock::HeadPlace> entry;  // the entry holding it; nothing in an idblock
    std::size_t size = 0;      // bytes of the head: 2048 or 4096
    bool scrambled = false;    // stored block-wise scrambled
    idblock::Head head;
    std::vector<HeadImage> images;
};

// An entry of a loader image as a problem names it.
struct EntryRef {
    ENUM_QXBOOTENTRY kind = ENTRY471;
    std::uint8_t index = 0;
    std::optional<std::string> name;  // nothing when its record lies outside the file
};

// What can be wrong with a file. A problem is its kind and the values it
// concerns (which ones, the comment says); the front end puts it into words.
enum class ProblemKind {
    // Loader images.
    short_image,          // found: the file's bytes, fewer than a header and a trailer
    newer_merge,          // found: the merge version; expected: the newest one read
    record_outside,       // entry: whose record lies outside the file
    data_outside,         // entry: whose data lies outside the file
    no_trailer,           // found: the file's bytes, fewer than a trailer
    crc_mismatch,         // expected: the stored CRC-32; found: the computed one
    no_usb_head_entry,    // an image packed with -n without a 471 entry
    no_flash_head_entry,  // ... without a loader entry
    head_entry_size,      // entry: a head entry; found: its bytes, no head's size
    no_head,              // entry: a head entry that holds no head
    head_digest,          // entry: the head entry (none in a new idblock)
    head_image_count,     // entry: the head entry; expected: the images it describes; found: those the image holds
    image_size,           // entry: the head entry; image; count: its sectors; other: the entry; found: its bytes
    image_digest,         // entry: the head entry; image; other: the entry holding the image
    // New idblocks.
    short_head,           // found: the file's bytes, fewer than a head
    too_many_images,      // found: the images the head describes
    image_outside,        // image; start, count: its sectors
    idblock_image_digest, // image
    // Legacy idblocks.
    short_legacy,         // found: the file's bytes, fewer than 4 sectors
    not_sector1,          // sector 1 is not the legacy sector 1
    start_sectors,        // start: FlashData's start sector; count: FlashBoot's
    payload_sectors,      // found: the payload sectors; expected: at least the FlashData sectors
    length,               // found: the file's bytes; expected: what sector 0 describes
    // Disk images.
    search_stopped,       // start: the sector the search of a disk image stopped at
    // A find the end of the card cuts short; start, count: the sectors in
    // the card its own header describes; expected: the card's last sector.
    loader_cut,           // a loader image: the sectors its header and records describe
    image_past_end,       // image: a new idblock's image, its sectors
    // A find against the card around it; start, count: the find's sectors
    // in the card, found, expected: the other region's first sector and its
    // sector count.
    overlaps_table,       // image: the TablePart (inspect/partitions.h) it overlaps
    overlaps_partition,   // image: the number of the partition it overlaps
    overlaps_find,        // another find of the same card
    // Anything else.
    unknown_file,
};

struct Problem {
    ProblemKind kind = ProblemKind::unknown_file;
    std::optional<EntryRef> entry = std::nullopt;
    std::optional<EntryRef> other = std::nullopt;
    std::uint64_t image = 0;
    std::uint64_t found = 0;
    std::uint64_t expected = 0;
    std::uint64_t start = 0;
    std::uint64_t count = 0;
};

struct Report {
    std::string path;
    // Where it starts in the input, when it was found inside a larger one (a
    // disk image, a device); nothing for a file that is one image or idblock.
    std::optional<std::uint64_t> offset;
    FileType type = FileType::unknown;
    loader::ImageFile image;  // the file, for every kind
    // Loader images.
    std::optional<std::uint32_t> computedCrc;
    bool crcOk = false;
    // Heads: of an "LDR " image (USB head, flash head) or of a new idblock.
    std::vector<HeadReport> heads;
    // Legacy idblocks.
    std::optional<idblock::LegacySectors> legacy;
    bool legacyScrambledPayloads = false;
    // Everything that is wrong; empty for a sound file.
    std::vector<Problem> problems;
};

// Opens path, tells its kind and checks it (CRC-32, structure, SHA-256
// digests). Fails with kRead and the errno when it cannot be opened or read
// (EINVAL: not a regular file).
Status analyse(const std::string& path, Report& report);
// The same on a file already open (path is what the report names).
Status analyse(InputFile file, const std::string& path, Report& report);

// Where a find lies in the input it was found in (a card): its first byte
// and the input's bytes.
struct Place {
    std::uint64_t offset = 0;
    std::uint64_t inputSize = 0;
};

struct Extent;

// analyse for a find at place: file holds its bytes as far as the input
// does, up to extent's length. A find is never a head file on its own: each
// image of a new idblock that the input does not hold is image_past_end. A
// loader image whose header and records describe more than the input holds
// is reported cut (loader_cut, its one problem: its trailer is not there, so
// no CRC-32 is computed), with the records that lie before the end.
Status analyse_find(InputFile file, const std::string& path, const Place& place, const Extent& extent,
                    Report& report);

// What starts a file and the bytes it occupies by its own header, read
// from its first sectors, its header and record tables alone (no CRC-32 or
// digest is computed).
struct Extent {
    FileType type = FileType::unknown;
    // A loader image's length by its records (nothing when they do not hold
    // together), an idblock's by its header; nothing for anything else. A
    // loader image's records hold together when they lie inside the file
    // and their data inside the format's reach: its length may then pass
    // the file's end (an image cut short).
    std::optional<std::uint64_t> length;
};
Result<Extent> extent_of(InputFile file, const std::string& path);

// The bytes an idblock occupies by its own description: the legacy header
// sectors and payloads, or a new idblock's head and the end of its last
// image. Nothing for anything but an idblock.
std::optional<std::uint64_t> idblock_length(const Report& report);

// True when every byte is 0x20..0x7E.
bool is_printable_ascii(const std::string& text);
std::string hex_bytes(const std::uint8_t* data, std::size_t length);
EntryRef entry_ref(const loader::Entry& entry);

}  // namespace inspect
