// SPDX-License-Identifier: MIT
#include <string>

#include "cli/card_words.h"
#include "cli/format_words.h"
#include "cli/write/write.h"
#include "util/text.h"

namespace write_cli {

namespace {

using writer::RefusalKind;

std::string n(std::uint64_t value)
{
    return std::to_string(value);
}

using card_words::sectors_text;

}  // namespace

// A recognised find is named first, then a partition, and a part of the partition table is what
// remains. With find unknown, partition set, number 3 and sectors 8192 to 16383, it gives
// "partition 3 (sectors 8192..16383)".
std::string region_text(const writer::Overlap& o)
{
    const std::string what = o.find != inspect::FileType::unknown
                                 ? std::string(card_words::type_label(o.find)) + " at sector " + n(o.first)
                             : o.partition ? "partition " + n(o.number)
                                           : std::string("the ") + card_words::table_part_label(o.part);
    return what + " (" + sectors_text(o.first, o.last) + ")";
}

// The pieces that several kinds share are made up front, then the kind picks the sentence. What
// subject, other and value stand for changes with the kind, so a new case must agree with the code
// that fills in the refusal.
std::string refusal_text(const writer::Refusal& r, const writer::Plan& plan, const std::string& card)
{
    // The range the refusal is about: its write's, or the plan's first.
    const std::size_t index = r.write.value_or(0);
    // A refusal can come with a plan that has no writes; the bounds check then gives general words
    // instead of reading past the end of the vector.
    const std::string range = index < plan.writes.size()
                                  ? sectors_text(plan.writes[index].first, plan.writes[index].last)
                                  : std::string("the range");
    const std::string subject = printable(r.subject);
    const std::string other = printable(r.other);
    // Built for every kind, also those that carry no contents, hence the empty Contents as a
    // stand-by.
    const std::string held = card_words::contents_text(r.contents.value_or(inspect::Contents{}));
    switch (r.kind) {
    case RefusalKind::card_missing:
        return subject + ": no such disk image or device (nothing is created)";
    case RefusalKind::card_directory:
        return subject + ": is a directory";
    case RefusalKind::card_char_device:
        return subject + ": is a character device, not a disk";
    case RefusalKind::card_fifo:
        return subject + ": is a FIFO, not a disk image";
    case RefusalKind::card_other:
        return subject + ": is neither a disk image nor a disk";
    case RefusalKind::card_partition:
        // Here other is the whole disk that the partition belongs to.
        return subject + ": is a partition of " + other + "; boot blocks go on the whole disk";
    case RefusalKind::card_in_use:
        // One field serves two cases: the word "swap" itself, or else the place of the mount. With
        // /media/sd in other, the line ends "is mounted on /media/sd".
        return other == "swap" ? subject + ": is in use as swap" : subject + ": is mounted on " + other;
    case RefusalKind::card_held:
        return subject + ": is held by " + other;
    case RefusalKind::card_root:
        return subject + ": holds the running system's root file system";
    case RefusalKind::card_busy:
        return subject + ": is busy (another program has it open exclusively)";
    case RefusalKind::card_read_only:
        return subject + ": is read-only (a card's lock switch, a read-only device or file)";
    case RefusalKind::image_in_use:
        // The message opens with the card as the user gave it, since subject here names what the
        // image is behind and not the image.
        return printable(card) + ": is behind " + subject +
               (other == "swap" ? ", which is in use as swap" : ", which is mounted on " + other);
    case RefusalKind::image_held:
        return printable(card) + ": is behind " + subject + ", which is held by " + other;
    case RefusalKind::file_is_card:
        return subject + ": is the card itself";
    case RefusalKind::file_not_boot_block:
        return subject + ": is no idblock or loader image (--raw writes a file as it is)";
    case RefusalKind::file_problems:
        // The count comes from value: 1 gives "1 problem", 3 gives "3 problems".
        return subject + ": does not verify (" + n(r.value) + (r.value == 1 ? " problem" : " problems") +
               "; vorlink-inspect verify tells which)";
    case RefusalKind::file_empty:
        return subject + ": is empty";
    case RefusalKind::grows_image:
        // The value is the image's size in sectors: an image of 80 sectors and a write to 64..99
        // give "sectors 64..99 reach past the image's end (80 sectors)".
        return printable(card) + ": " + sectors_text(r.first, r.last) + " reach past the image's end (" + n(r.value) +
               " sectors); an image is never extended";
    case RefusalKind::past_end:
        // Worded apart from the image's case, as a disk has no size that could be extended.
        return printable(card) + ": " + sectors_text(r.first, r.last) + " reach past the disk's end (" + n(r.value) +
               " sectors)";
    case RefusalKind::overlap:
        // Two ranges appear: first the one to be written, then in brackets that of the region it
        // would hit.
        return printable(card) + ": " + range + " would overwrite " +
               region_text(r.region) + " (--force-overlap writes anyway)";
    case RefusalKind::card_holds:
        // Speaks of the card as a whole, so no sectors are named; the next case names the
        // refusal's own range.
        return subject + ": holds " + held + " on the whole card";
    case RefusalKind::range_holds:
        return printable(card) + ": " + sectors_text(r.first, r.last) + " hold " + held;
    case RefusalKind::backup_unsound:
        return subject + ": is no backup vorlink-write made, or its bytes have changed since";
    case RefusalKind::backup_other_card:
        // Both sizes are in bytes, whereas the cases about an end that is passed use value as a
        // count of sectors.
        return subject + ": was taken from a card of " + n(r.value) + " bytes, not from this one of " +
               n(plan.cardBytes);
    case RefusalKind::backup_is_card:
        return subject + ": the backup would replace the card or the file written";
    case RefusalKind::backup_exists:
        return subject + ": exists, and a backup never replaces a file (name another --backup)";
    case RefusalKind::backup_not_file:
        return subject + ": is no regular file a backup can be kept in (name a new file for --backup)";
    case RefusalKind::backup_in_dev:
        return subject + ": would be made among the device nodes (name a file on a disk's file system for --backup)";
    case RefusalKind::ranges_overlap:
        // The refusal's first and last go with other, and the range of its write goes with
        // subject. If a.img takes 64..99 and the refused b.img 90..120, the text reads "sectors
        // 64..99 of a.img and sectors 90..120 of b.img overlap each other".
        return printable(card) + ": " + sectors_text(r.first, r.last) + " of " + other + " and " + range + " of " +
               subject + " overlap each other (no write of a run goes over another)";
    }
    // Reached only by a kind that no case names, so the function still returns a usable line.
    return subject + ": refused";
}

// Scripts match these strings, so an existing one has to stay as it is even if its enumerator is
// renamed. They are literals, so the pointer stays valid for the whole run and is not to be freed.
const char* refusal_key(writer::RefusalKind kind)
{
    // There is no default label, which lets a compiler that warns about unhandled enumerators
    // point here when a kind is added; refusal_text needs its case at the same time.
    switch (kind) {
    case RefusalKind::card_missing:
        return "card_missing";
    case RefusalKind::card_directory:
        return "card_directory";
    case RefusalKind::card_char_device:
        return "card_char_device";
    case RefusalKind::card_fifo:
        return "card_fifo";
    case RefusalKind::card_other:
        return "card_other";
    case RefusalKind::card_partition:
        return "card_partition";
    case RefusalKind::card_in_use:
        return "card_in_use";
    case RefusalKind::card_held:
        return "card_held";
    case RefusalKind::card_root:
        return "card_root";
    case RefusalKind::card_busy:
        return "card_busy";
    case RefusalKind::card_read_only:
        return "card_read_only";
    case RefusalKind::image_in_use:
        return "image_in_use";
    case RefusalKind::image_held:
        return "image_held";
    case RefusalKind::file_is_card:
        return "file_is_card";
    case RefusalKind::file_not_boot_block:
        return "file_not_boot_block";
    case RefusalKind::file_problems:
        return "file_problems";
    case RefusalKind::file_empty:
        return "file_empty";
    case RefusalKind::grows_image:
        return "grows_image";
    case RefusalKind::past_end:
        return "past_end";
    case RefusalKind::overlap:
        return "overlap";
    case RefusalKind::card_holds:
        return "card_holds";
    case RefusalKind::range_holds:
        return "range_holds";
    case RefusalKind::backup_unsound:
        return "backup_unsound";
    case RefusalKind::backup_other_card:
        return "backup_other_card";
    case RefusalKind::backup_is_card:
        return "backup_is_card";
    case RefusalKind::backup_exists:
        return "backup_exists";
    case RefusalKind::backup_not_file:
        return "backup_not_file";
    case RefusalKind::backup_in_dev:
        return "backup_in_dev";
    case RefusalKind::ranges_overlap:
        return "ranges_overlap";
    }
    return "refused";
}

}  // namespace write_cli
