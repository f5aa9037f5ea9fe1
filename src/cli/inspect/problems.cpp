// SPDX-License-Identifier: MIT
#include "cli/inspect/view.h"

#include <cstring>

#include "util/text.h"

namespace inspect_cli {

namespace {

// Puts findings into words: the text functions turn a Problem, TableProblem, TableNote or
// Unrebuildable into an English phrase with its numbers, and the key functions give a kind its
// fixed name for the JSON view. Fields such as found, expected, start and image have no one
// meaning; the case that reads them sets it, so whoever fills them for a kind must follow that
// case. A new problem kind needs a case in both its text and its key function. problem_texts and
// problem_keys walk report.problems in the same order, so their results match index by index.
// Nothing here keeps state.
std::string n(std::uint64_t value)
{
    return std::to_string(value);
}

std::string label(const std::optional<EntryRef>& entry)
{
    return entry ? entry_label(*entry) : std::string();
}

// The path as one word a shell reads back as it is shown: quoted unless
// it holds only characters no shell treats specially.
std::string shell_word(const std::string& path)
{
    // An empty path is not plain: unquoted it would vanish from the command, quoted it stays a
    // word of its own.
    const bool plain = !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789/._+-:@,=") == std::string::npos;
    if (plain) return path;
    std::string quoted = "'";
    // Nothing can escape a quote inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// "sectors 16..39 overlap", "sector 0 overlaps".
std::string overlapping(std::uint64_t first, std::uint64_t count)
{
    return counted_sectors_text(first, count) + (count == 1 ? " overlaps" : " overlap");
}

}  // namespace

// Words one fault of a partition table. The switch has no default, so a compiler that checks
// enumerators can point out a kind without a case, and such a kind would get the closing phrase.
std::string table_problem_text(const TableProblem& p)
{
    const std::string part = table_part_label(p.part);
    switch (p.kind) {
    case TableProblemKind::header_missing:
        return "no " + part + " at sector " + n(p.found);
    case TableProblemKind::header_crc:
        // The checksums travel in the general number fields; the casts hand hex32 the 32 bits it
        // prints. expected is the stored value, found the computed one.
        return "the " + part + " stores CRC-32 " + hex32(static_cast<std::uint32_t>(p.expected)) +
               ", its bytes give " + hex32(static_cast<std::uint32_t>(p.found));
    case TableProblemKind::header_size:
        // Here expected is the smallest size allowed and number the largest: found 600 with 92 and
        // 512 reads as 600 bytes long, not 92 to 512.
        return "the " + part + " claims to be " + n(p.found) + " bytes long, not " + n(p.expected) + " to " +
               n(p.number);
    case TableProblemKind::entries_crc:
        return "the " + part + " have CRC-32 " + hex32(static_cast<std::uint32_t>(p.found)) + ", their header stores " +
               hex32(static_cast<std::uint32_t>(p.expected));
    case TableProblemKind::entries_outside:
        // found is the first sector and expected a count, not a wanted value: 2 and 32 stand for
        // sectors 2 to 33.
        return "the " + part + " (" + counted_sectors_text(p.found, p.expected) + ") lie outside the card";
    case TableProblemKind::entries_too_large:
        return "the " + part + " would take " + n(p.found) + " bytes, more than the " + n(p.expected) +
               " bytes a table is read for";
    case TableProblemKind::entry_size:
        // expected is the base size, named twice: with 128, sizes such as 256 and 512 fit the
        // phrase and 200 does not.
        return "the " + part + " are " + n(p.found) + " bytes each, not " + n(p.expected) + " or " + n(p.expected) +
               " times a power of two";
    case TableProblemKind::copies_differ:
        return "the primary and backup GPT headers describe different tables";
    case TableProblemKind::backup_misplaced:
        return "the primary GPT header puts its backup at sector " + n(p.found) + ", not at the card's last sector " +
               n(p.expected);
    case TableProblemKind::partitions_overlap:
        // This pair goes to sectors_text, not to counted_sectors_text as for entries_outside, so
        // found and expected must suit that helper and the two must not be swapped.
        return "partitions " + n(p.number) + " and " + n(p.other) + " share " + sectors_text(p.found, p.expected);
    case TableProblemKind::partition_outside:
        return "partition " + n(p.number) + " ends at sector " + n(p.found) + ", past the card's last sector " +
               n(p.expected);
    case TableProblemKind::partition_over_table:
        return "partition " + n(p.number) + " shares " + sectors_text(p.found, p.expected) + " with the " + part;
    case TableProblemKind::protective_mbr_size:
        // Sector 0 holds the MBR itself, so the wanted range starts at 1; number and found give
        // the range it really covers.
        return "the protective MBR covers " + sectors_text(p.number, p.found) + ", not " + sectors_text(1, p.expected) +
               " of the card";
    case TableProblemKind::extended_twice:
        return "partitions " + n(p.number) + " and " + n(p.other) + " are both extended partitions";
    case TableProblemKind::no_protective_mbr:
        return "valid GPT, sector 0 is no protective MBR";
    case TableProblemKind::mbr_partition_unmatched:
        return "the hybrid MBR's partition " + n(p.number) + " (" + sectors_text(p.found, p.expected) +
               ") is no partition of the GPT";
    case TableProblemKind::unnamed:
        return n(p.found) + (p.found == 1 ? " problem" : " problems") + " found by the table's own checks";
    }
    return "unknown problem";
}

std::string table_note_text(const TableNote& note, const std::string& path)
{
    // The text stands after the switch, so a kind added without a return of its own would be given
    // the ends_short sentence.
    switch (note.kind) {
    case TableNoteKind::ends_short:
        break;
    }
    // For standard input there is no path to name, so the command shows CARD. A path is first made
    // printable and then quoted where needed, so that /dev/my card appears as one word in single
    // quotes.
    return "the table ends at sector " + n(note.found) + ", short of the card's last sector " + n(note.expected) +
           " (an image written to a larger card): sfdisk --relocate gpt-bak-std " +
           (path == "-" ? std::string("CARD") : shell_word(printable(path))) +
           " moves its backup to the card's end";
}

// Words one fault of an image, an idblock or a find on a card. The phrases name no file, so the
// caller has to show the path beside them.
std::string problem_text(const Problem& p)
{
    switch (p.kind) {
    case ProblemKind::short_image:
        return "truncated: " + n(p.found) + " bytes, shorter than a header and a trailer";
    case ProblemKind::newer_merge:
        return "merge version " + hex32(static_cast<std::uint32_t>(p.found)) + " is newer than " +
               hex32(static_cast<std::uint32_t>(p.expected));
    case ProblemKind::record_outside:
        return "record of " + label(p.entry) + " lies outside the file";
    case ProblemKind::data_outside:
        return "data of " + label(p.entry) + " lies outside the file";
    case ProblemKind::no_trailer:
        return "truncated: " + n(p.found) + " bytes, no room for a trailer";
    case ProblemKind::crc_mismatch:
        return "CRC-32 mismatch: stored " + hex32(static_cast<std::uint32_t>(p.expected)) + ", computed " +
               hex32(static_cast<std::uint32_t>(p.found));
    case ProblemKind::no_usb_head_entry:
        return "no 471 entry to hold the USB head";
    case ProblemKind::no_flash_head_entry:
        return "no loader entry to hold the flash head";
    case ProblemKind::head_entry_size:
        return label(p.entry) + " is " + n(p.found) + " bytes, no idblock head";
    case ProblemKind::no_head:
        return label(p.entry) + " holds no idblock head";
    case ProblemKind::head_digest:
        // The entry is optional here: without it the prefix and its colon go too, as an empty
        // label would leave a phrase that starts with a colon.
        return p.entry ? label(p.entry) + ": head digest mismatch" : "head digest mismatch";
    case ProblemKind::head_image_count:
        // expected is the number the head states and found the number of images present, so the
        // two stand the other way round in the phrase.
        return label(p.entry) + " describes " + n(p.expected) + " images, the image holds " + n(p.found);
    case ProblemKind::image_size:
        // The units differ: count is in sectors and found in bytes, so 8 sectors of 512 bytes
        // against 3000 bytes means 4096 were described.
        return label(p.entry) + " image " + n(p.image) + ": " + n(p.count) + " sectors, but " + label(p.other) +
               " holds " + n(p.found) + " bytes";
    case ProblemKind::image_digest:
        return label(p.entry) + " image " + n(p.image) + ": SHA-256 does not match " + label(p.other);
    case ProblemKind::short_head:
        return "truncated: " + n(p.found) + " bytes, shorter than a head";
    case ProblemKind::too_many_images:
        // The 4 is written into the text, not taken from a constant, so a changed limit must be
        // changed here too.
        return "head describes " + n(p.found) + " images, at most 4 fit";
    case ProblemKind::image_outside:
        return "image " + n(p.image) + " (" + counted_sectors_text(p.start, p.count) + ") lies outside the file";
    case ProblemKind::idblock_image_digest:
        return "image " + n(p.image) + ": SHA-256 mismatch";
    case ProblemKind::short_legacy:
        return "truncated: " + n(p.found) + " bytes, shorter than 4 sectors";
    case ProblemKind::not_sector1:
        return "sector 1 is not the legacy sector 1";
    case ProblemKind::start_sectors:
        // start and count hold the two payloads' start sectors here, not a start and a length.
        return "payload start sectors " + n(p.start) + "," + n(p.count) + ", not 4,4";
    case ProblemKind::payload_sectors:
        return "payload sectors " + n(p.found) + " fewer than the FlashData sectors " + n(p.expected);
    case ProblemKind::length:
        return "length " + n(p.found) + " bytes, sector 0 describes " + n(p.expected);
    case ProblemKind::search_stopped:
        return "the search stopped at sector " + n(p.start) +
               ": checking what it found would read more than five times the input's bytes";
    case ProblemKind::loader_cut:
        return "truncated: its records describe " + counted_sectors_text(p.start, p.count) +
               ", past the card's last sector " + n(p.expected);
    case ProblemKind::image_past_end:
        // With a last sector of 999, an image from 1000 on lies past it; one of 20 sectors from
        // 990 ends past it, at 1009. A start of exactly 999 still counts as ends, since its first
        // sector is on the card.
        return "image " + n(p.image) + " (" + counted_sectors_text(p.start, p.count) + ") " +
               (p.start > p.expected ? "lies" : "ends") + " past the card's last sector " + n(p.expected);
    case ProblemKind::overlaps_table:
        // image carries the table part's number here, cast back to TablePart for its label; start
        // and count are the sectors that overlap, found and expected the part's first sector and
        // count.
        return overlapping(p.start, p.count) + " the " + table_part_label(static_cast<TablePart>(p.image)) +
               " (" + counted_sectors_text(p.found, p.expected) + ")";
    case ProblemKind::overlaps_partition:
        return overlapping(p.start, p.count) + " partition " + n(p.image) + " (" +
               counted_sectors_text(p.found, p.expected) + ")";
    case ProblemKind::overlaps_find:
        // found serves twice, as the other find's name and as the start of its range, because a
        // find is named by its first sector.
        return overlapping(p.start, p.count) + " the find at sector " + n(p.found) + " (" +
               counted_sectors_text(p.found, p.expected) + ")";
    case ProblemKind::unknown_file:
        return "no loader image or idblock found";
    }
    return "unknown problem";
}

// Returns string literals, so the pointer stays valid for good. These words appear as
// problem_kinds in the JSON output, so a renamed one changes what a script reads there.
const char* problem_key(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::short_image:
        return "short_image";
    case ProblemKind::newer_merge:
        return "newer_merge";
    case ProblemKind::record_outside:
        return "record_outside";
    case ProblemKind::data_outside:
        return "data_outside";
    case ProblemKind::no_trailer:
        return "no_trailer";
    case ProblemKind::crc_mismatch:
        return "crc_mismatch";
    case ProblemKind::no_usb_head_entry:
        return "no_usb_head_entry";
    case ProblemKind::no_flash_head_entry:
        return "no_flash_head_entry";
    case ProblemKind::head_entry_size:
        return "head_entry_size";
    case ProblemKind::no_head:
        return "no_head";
    case ProblemKind::head_digest:
        return "head_digest";
    case ProblemKind::head_image_count:
        return "head_image_count";
    case ProblemKind::image_size:
        return "image_size";
    case ProblemKind::image_digest:
        return "image_digest";
    case ProblemKind::short_head:
        return "short_head";
    case ProblemKind::too_many_images:
        return "too_many_images";
    case ProblemKind::image_outside:
        return "image_outside";
    case ProblemKind::idblock_image_digest:
        return "idblock_image_digest";
    case ProblemKind::short_legacy:
        return "short_legacy";
    case ProblemKind::not_sector1:
        return "not_sector1";
    case ProblemKind::start_sectors:
        return "start_sectors";
    case ProblemKind::payload_sectors:
        return "payload_sectors";
    case ProblemKind::length:
        return "length";
    case ProblemKind::search_stopped:
        return "search_stopped";
    case ProblemKind::loader_cut:
        return "loader_cut";
    case ProblemKind::image_past_end:
        return "image_past_end";
    case ProblemKind::overlaps_table:
        return "overlaps_table";
    case ProblemKind::overlaps_partition:
        return "overlaps_partition";
    case ProblemKind::overlaps_find:
        return "overlaps_find";
    // Leaves the switch for the shared return, so a value outside the enumeration gets this key
    // too.
    case ProblemKind::unknown_file:
        break;
    }
    return "unknown_file";
}

const char* table_problem_key(TableProblemKind kind)
{
    switch (kind) {
    case TableProblemKind::header_missing:
        return "header_missing";
    case TableProblemKind::header_crc:
        return "header_crc";
    case TableProblemKind::header_size:
        return "header_size";
    case TableProblemKind::entries_crc:
        return "entries_crc";
    case TableProblemKind::entries_outside:
        return "entries_outside";
    case TableProblemKind::entries_too_large:
        return "entries_too_large";
    case TableProblemKind::entry_size:
        return "entry_size";
    case TableProblemKind::copies_differ:
        return "copies_differ";
    case TableProblemKind::backup_misplaced:
        return "backup_misplaced";
    case TableProblemKind::partitions_overlap:
        return "partitions_overlap";
    case TableProblemKind::partition_outside:
        return "partition_outside";
    case TableProblemKind::partition_over_table:
        return "partition_over_table";
    case TableProblemKind::no_protective_mbr:
        return "no_protective_mbr";
    case TableProblemKind::protective_mbr_size:
        return "protective_mbr_size";
    case TableProblemKind::mbr_partition_unmatched:
        return "mbr_partition_unmatched";
    case TableProblemKind::extended_twice:
        return "extended_twice";
    case TableProblemKind::unnamed:
        break;
    }
    return "unnamed";
}

std::vector<std::string> problem_keys(const Report& report)
{
    std::vector<std::string> keys;
    for (const Problem& problem : report.problems) keys.push_back(problem_key(problem.kind));
    return keys;
}

std::vector<std::string> problem_texts(const Report& report)
{
    std::vector<std::string> texts;
    for (const Problem& problem : report.problems) texts.push_back(problem_text(problem));
    return texts;
}

// Words one reason why an image cannot be packed again byte for byte. Several phrases begin with
// it or its, so they need words before them that name the image.
std::string obstacle_text(const Unrebuildable& o)
{
    // Empty when the reason names no entry; the cases that open with entry need it set, or the
    // phrase would start with a colon or a space.
    const std::string entry = o.entry ? entry_label(*o.entry) : std::string();
    const std::string head = o.flashHead ? "the flash head" : "the USB head";
    // A function, not a string, because found is an entry kind for some reasons only; for others
    // it is a size, a chip code or an errno, which must not be cast to that enumeration.
    const auto kind = [&o] { return std::string(loader::kind_label(static_cast<ENUM_QXBOOTENTRY>(o.found))); };
    switch (o.kind) {
    case Obstacle::not_loader:
        return "it is no loader image or idblock";
    case Obstacle::not_accepted:
        return "it is not an image the tools accept";
    case Obstacle::chip_code:
        return "chip code " + hex32(static_cast<std::uint32_t>(o.found)) + " is given by no -c flag";
    case Obstacle::version_bits:
        return "version " + hex32(static_cast<std::uint32_t>(o.found)) + " has bits above 16";
    case Obstacle::header_size:
        return "header size " + n(o.found) + ", vorlink writes " + n(o.expected);
    case Obstacle::merge_version:
        return "merge version " + hex32(static_cast<std::uint32_t>(o.found)) + ", vorlink writes " +
               hex32(static_cast<std::uint32_t>(o.expected));
    case Obstacle::reserved_bytes:
        return "reserved header bytes are not zero";
    case Obstacle::rc4_flag_byte:
        return "an rc4 flag byte is neither 0 nor 1";
    case Obstacle::sign_flag:
        return "sign flag " + n(o.found) + " is neither 0 nor 'S'";
    case Obstacle::release_time:
        return "release time is no UTC time from 1970 on that SOURCE_DATE_EPOCH can give";
    case Obstacle::table_place:
        return "the " + kind() + " table is not where vorlink puts it";
    case Obstacle::too_few_entries:
        return "vorlink pack needs at least one 471 entry and one loader entry";
    case Obstacle::record_shape:
        return entry + ": the record is not as vorlink writes it";
    case Obstacle::name_units:
        return entry + ": the name is not one byte per unit";
    case Obstacle::name_dot_slash:
        return entry + ": no file name gives a name with '.' or '/'";
    case Obstacle::name_backslash:
        return entry + ": vorlink pack reads '\\' in a file name as '/'";
    case Obstacle::data_place:
        return entry + ": the data is not where vorlink puts it";
    case Obstacle::data_units:
        return entry + ": the size is not whole 2048-byte units";
    case Obstacle::delays_differ:
        return "the " + kind() + " entries have different delays, vorlink pack gives all the same";
    case Obstacle::loader_delay:
        return entry + " has a delay, vorlink records 0 for loader entries";
    case Obstacle::file_length:
        return "the file is " + n(o.found) + " bytes, vorlink writes " + n(o.expected);
    case Obstacle::head_entry_name:
        return entry + ": vorlink names this head entry " + (o.flashHead ? idblock::kFlashHeadName : idblock::kUsbHeadName);
    case Obstacle::heads_missing:
        return "an image packed with -n carries both heads, this one does not";
    case Obstacle::head_sizes_differ:
        return "the two heads differ in size";
    case Obstacle::head_bytes:
        return head + " holds bytes vorlink does not write";
    case Obstacle::head_image_place:
        return head + " places image " + n(o.image) + " where vorlink does not";
    case Obstacle::head_image_load:
        return head + " gives image " + n(o.image) + " a load address or flag, which vorlink never does";
    case Obstacle::head_boot_words:
        return "the two heads hold different boot words";
    case Obstacle::entry_unreadable:
        // found holds an errno here. The message is copied into the returned string at once, as a
        // later strerror call may overwrite its buffer.
        return "reading " + entry + ": " + std::strerror(static_cast<int>(o.found));
    case Obstacle::tag_not_signed:
        return "a loader entry carries a secure-image tag but the image is not signed";
    case Obstacle::legacy_header:
        return "its header sectors are not what vorlink idb writes for its payloads";
    case Obstacle::idblock_scrambled:
        return "it is stored scrambled, as built from a loader image; vorlink idb -n writes it plain";
    case Obstacle::idblock_head:
        return "its head holds what vorlink idb -n does not write (a 4096-byte head, boot words, load addresses "
               "or flags, images out of place)";
    case Obstacle::payload_units:
        // A unit is four sectors of 512 bytes, so 10 sectors are two units and a half.
        return "payload " + n(o.image) + " has " + n(o.found) +
               " sectors, not whole 2048-byte units; vorlink idb pads every payload to whole units";
    case Obstacle::signed_without_tag:
        return "the image is marked signed but no loader entry carries a secure-image tag";
    }
    // Unlike the problem texts, a kind without a case gives an empty string, which a caller can
    // test for.
    return {};
}

}  // namespace inspect_cli
