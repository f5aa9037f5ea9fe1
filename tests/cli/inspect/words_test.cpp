// SPDX-License-Identifier: MIT
// vorlink-inspect's words for every kind of problem and every reason an
// image cannot be rebuilt: each with the values it names in their places.
// (The end-to-end tests print most of them from real files; this table holds
// every one, the rare ones included.)

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "cli/inspect/view.h"
#include "support/image_builder.h"
#include "support/tool.h"

namespace {

using inspect::EntryRef;
using inspect::Obstacle;
using inspect::Problem;
using inspect::ProblemKind;
using inspect::Unrebuildable;

// Hands one hand-made Problem per row to problem_text and compares the whole sentence, so a
// changed word, a swapped value or a lost zero in a hex field shows. The kinds met are gathered on
// the way and counted at the end, which means a new kind needs a row here before the test passes
// again.
TEST(InspectWords, EveryProblemKind)
{
    // The references supply the entry names in the rows. One with a name prints as "loader entry 0
    // (FlashHead)"; the row built with std::nullopt shows that without a name the brackets go too,
    // leaving "472 entry 3".
    const EntryRef head{ENTRYLOADER, 0, "FlashHead"};
    const EntryRef other{ENTRYLOADER, 2, "boot"};
    // Sector ranges go in as a first sector and a count and come out with both ends included:
    // start 12 and count 12 must read 12..23, since 12 + 12 - 1 = 23. A count of 1 names the
    // sector alone, and a count of 0 has a wording of its own, because it has no last sector to
    // name. The three image_outside rows hold these three forms.
    const struct {
        // What a field means depends on the kind. In crc_mismatch, found is the computed sum and
        // expected the stored one; in image_past_end, expected is the card's last sector; in the
        // overlaps rows, found and expected are the first sector and the length of what is hit, so
        // 2048 and 40960 read 2048..43007. Fields a row leaves out keep their defaults.
        Problem problem;
        // For image_past_end the wording turns on where the image starts. From sector 1036 with
        // the card ending at 1036 it "ends past" the card, as its first sector still fits; from
        // 1028 with the card ending at 1027 it "lies past" it.
        std::string text;
    } cases[] = {
        {{.kind = ProblemKind::short_image, .found = 50}, "truncated: 50 bytes, shorter than a header and a trailer"},
        {{.kind = ProblemKind::newer_merge, .found = 0x02000000, .expected = 0x01000000},
         "merge version 0x02000000 is newer than 0x01000000"},
        {{.kind = ProblemKind::record_outside, .entry = EntryRef{ENTRY472, 3, std::nullopt}},
         "record of 472 entry 3 lies outside the file"},
        {{.kind = ProblemKind::data_outside, .entry = other}, "data of loader entry 2 (boot) lies outside the file"},
        {{.kind = ProblemKind::no_trailer, .found = 3}, "truncated: 3 bytes, no room for a trailer"},
        {{.kind = ProblemKind::crc_mismatch, .found = 0xA, .expected = 0xB},
         "CRC-32 mismatch: stored 0x0000000b, computed 0x0000000a"},
        {{.kind = ProblemKind::no_usb_head_entry}, "no 471 entry to hold the USB head"},
        {{.kind = ProblemKind::no_flash_head_entry}, "no loader entry to hold the flash head"},
        {{.kind = ProblemKind::head_entry_size, .entry = head, .found = 100},
         "loader entry 0 (FlashHead) is 100 bytes, no idblock head"},
        {{.kind = ProblemKind::no_head, .entry = head}, "loader entry 0 (FlashHead) holds no idblock head"},
        {{.kind = ProblemKind::head_digest, .entry = head}, "loader entry 0 (FlashHead): head digest mismatch"},
        {{.kind = ProblemKind::head_digest}, "head digest mismatch"},
        {{.kind = ProblemKind::head_image_count, .entry = head, .found = 1, .expected = 2},
         "loader entry 0 (FlashHead) describes 2 images, the image holds 1"},
        {{.kind = ProblemKind::image_size, .entry = head, .other = other, .image = 1, .found = 999, .count = 8},
         "loader entry 0 (FlashHead) image 1: 8 sectors, but loader entry 2 (boot) holds 999 bytes"},
        {{.kind = ProblemKind::image_digest, .entry = head, .other = other, .image = 1},
         "loader entry 0 (FlashHead) image 1: SHA-256 does not match loader entry 2 (boot)"},
        {{.kind = ProblemKind::short_head, .found = 1000}, "truncated: 1000 bytes, shorter than a head"},
        {{.kind = ProblemKind::too_many_images, .found = 5}, "head describes 5 images, at most 4 fit"},
        {{.kind = ProblemKind::image_outside, .image = 1, .start = 12, .count = 12},
         "image 1 (sectors 12..23) lies outside the file"},
        {{.kind = ProblemKind::image_outside, .image = 1, .start = 12, .count = 1},
         "image 1 (sector 12) lies outside the file"},
        {{.kind = ProblemKind::image_outside, .image = 2, .start = 12, .count = 0},
         "image 2 (0 sectors at sector 12) lies outside the file"},
        {{.kind = ProblemKind::idblock_image_digest, .image = 3}, "image 3: SHA-256 mismatch"},
        {{.kind = ProblemKind::short_legacy, .found = 1500}, "truncated: 1500 bytes, shorter than 4 sectors"},
        {{.kind = ProblemKind::not_sector1}, "sector 1 is not the legacy sector 1"},
        {{.kind = ProblemKind::start_sectors, .start = 4, .count = 8}, "payload start sectors 4,8, not 4,4"},
        {{.kind = ProblemKind::payload_sectors, .found = 4, .expected = 8},
         "payload sectors 4 fewer than the FlashData sectors 8"},
        {{.kind = ProblemKind::length, .found = 12289, .expected = 12288},
         "length 12289 bytes, sector 0 describes 12288"},
        {{.kind = ProblemKind::search_stopped, .start = 77},
         "the search stopped at sector 77: checking what it found would read more than five times the input's bytes"},
        {{.kind = ProblemKind::loader_cut, .expected = 2047, .start = 2040, .count = 21},
         "truncated: its records describe sectors 2040..2060, past the card's last sector 2047"},
        {{.kind = ProblemKind::image_past_end, .image = 1, .expected = 1040, .start = 1036, .count = 12},
         "image 1 (sectors 1036..1047) ends past the card's last sector 1040"},
        {{.kind = ProblemKind::image_past_end, .image = 1, .expected = 1036, .start = 1036, .count = 12},
         "image 1 (sectors 1036..1047) ends past the card's last sector 1036"},
        {{.kind = ProblemKind::image_past_end, .image = 0, .expected = 1027, .start = 1028, .count = 8},
         "image 0 (sectors 1028..1035) lies past the card's last sector 1027"},
        {{.kind = ProblemKind::overlaps_table, .image = 2, .found = 2, .expected = 32, .start = 16, .count = 24},
         "sectors 16..39 overlap the primary GPT entries (sectors 2..33)"},
        {{.kind = ProblemKind::overlaps_table, .image = 0, .found = 0, .expected = 1, .start = 0, .count = 1},
         "sector 0 overlaps the MBR (sector 0)"},
        {{.kind = ProblemKind::overlaps_partition, .image = 1, .found = 2048, .expected = 40960, .start = 2040,
          .count = 24},
         "sectors 2040..2063 overlap partition 1 (sectors 2048..43007)"},
        {{.kind = ProblemKind::overlaps_find, .found = 70, .expected = 24, .start = 64, .count = 24},
         "sectors 64..87 overlap the find at sector 70 (sectors 70..93)"},
        {{.kind = ProblemKind::unknown_file}, "no loader image or idblock found"},
    };
    // A set and not a row count, because some kinds take several rows: image_outside and
    // image_past_end have three each, and head_digest has one with an entry and one without.
    std::set<ProblemKind> seen;
    for (const auto& c : cases) {
        // EXPECT lets the loop go on after a mismatch, so one run reports each wrong sentence.
        EXPECT_EQ(inspect_cli::problem_text(c.problem), c.text);
        seen.insert(c.problem.kind);
    }
    // Holds as long as the enumerators count up from 0 without gaps and unknown_file stays the
    // last of them, since its value plus one is then the number of kinds. Put new kinds before it.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(ProblemKind::unknown_file) + 1) << "a kind without its words";
}

// The table's problems that name sectors: each range both ends included,
// one sector named alone.
TEST(InspectWords, TableProblemsNameTheirSectors)
{
    using inspect::TablePart;
    using inspect::TableProblem;
    using inspect::TableProblemKind;
    // The second number is not the same thing in each kind. For entries_outside, expected is a
    // count, so 8159 with 32 ends at 8159 + 32 - 1 = 8190; for partitions_overlap and
    // partition_over_table it is the last shared sector itself, so 4000 with 4095 prints
    // unchanged. Mixing the two up moves the printed end of the range.
    const struct {
        // The protective MBR rows print ranges that begin at sector 1, where the length and the
        // last sector are the same number: found 4095 reads 1..4095.
        TableProblem problem;
        // Three of the kinds have a second row whose range is a single sector, to pin the change
        // from "sectors a..b" to "sector a".
        std::string text;
    } cases[] = {
        {{.kind = TableProblemKind::entries_outside, .part = TablePart::backup_entries, .found = 8159, .expected = 32},
         "the backup GPT entries (sectors 8159..8190) lie outside the card"},
        {{.kind = TableProblemKind::entries_outside, .part = TablePart::backup_entries, .found = 8190, .expected = 1},
         "the backup GPT entries (sector 8190) lie outside the card"},
        {{.kind = TableProblemKind::partitions_overlap, .found = 4000, .expected = 4095, .number = 1, .other = 2},
         "partitions 1 and 2 share sectors 4000..4095"},
        {{.kind = TableProblemKind::partitions_overlap, .found = 4095, .expected = 4095, .number = 1, .other = 2},
         "partitions 1 and 2 share sector 4095"},
        {{.kind = TableProblemKind::partition_over_table, .part = TablePart::primary_entries, .found = 20,
          .expected = 33, .number = 1},
         "partition 1 shares sectors 20..33 with the primary GPT entries"},
        {{.kind = TableProblemKind::protective_mbr_size, .found = 4095, .expected = 8191, .number = 1},
         "the protective MBR covers sectors 1..4095, not sectors 1..8191 of the card"},
        {{.kind = TableProblemKind::protective_mbr_size, .found = 1, .expected = 8191, .number = 1},
         "the protective MBR covers sector 1, not sectors 1..8191 of the card"},
        {{.kind = TableProblemKind::mbr_partition_unmatched, .found = 40, .expected = 2047, .number = 2},
         "the hybrid MBR's partition 2 (sectors 40..2047) is no partition of the GPT"},
    };
    // No kinds are collected in this loop, so the row for a new TableProblemKind has to be added
    // by hand.
    for (const auto& c : cases) EXPECT_EQ(inspect_cli::table_problem_text(c.problem), c.text);
}

// Works like the test of the problem kinds, but several obstacles name a loader::Entry. That is
// taken from an image that is built, written to disk and analysed first, and only then can the
// table of rows be filled.
TEST(InspectWords, EveryObstacle)
{
    // A real entry of a real image to name.
    vt::TempDir dir;
    // One loader entry of exactly 2048 bytes. Its name, FlashBoot, is what the rows with an entry
    // expect in brackets.
    vt::write_bytes(dir / "img.bin", vt::build_image(vt::loader_image({vt::entry("FlashBoot", vt::Bytes(2048, 1))})));
    inspect::Report report;
    // ASSERT ends the test here on failure, because the next step takes an entry out of the
    // report.
    ASSERT_TRUE(inspect::analyse((dir / "img.bin").string(), report).ok());
    // Entry 0 of the image, hence "loader entry 0 (FlashBoot)" in the expected words.
    const loader::Entry entry = report.image.entries().at(0);

    // Most rows fill Unrebuildable by position: kind, entry, a flag, an image number, then the
    // found and the expected value. A member added or moved in that struct shifts these rows, so
    // header_size with 100 and 102 would no longer print "header size 100, vorlink writes 102".
    // The payload_units row names its members instead.
    const struct {
        // The flag picks the head: true gives the flash head or FlashHead, false the USB head or
        // UsbHead. The found value is not always a size either: table_place and delays_differ take
        // the table's entry type there, and entry_unreadable an errno value, so EIO prints as
        // "Input/output error".
        Unrebuildable obstacle;
        std::string text;
    } cases[] = {
        {{Obstacle::not_loader}, "it is no loader image or idblock"},
        {{Obstacle::not_accepted}, "it is not an image the tools accept"},
        {{Obstacle::chip_code, std::nullopt, false, 0, 0x1234}, "chip code 0x00001234 is given by no -c flag"},
        {{Obstacle::version_bits, std::nullopt, false, 0, 0x10102}, "version 0x00010102 has bits above 16"},
        {{Obstacle::header_size, std::nullopt, false, 0, 100, 102}, "header size 100, vorlink writes 102"},
        {{Obstacle::merge_version, std::nullopt, false, 0, 0x01000001, 0x01000000},
         "merge version 0x01000001, vorlink writes 0x01000000"},
        {{Obstacle::reserved_bytes}, "reserved header bytes are not zero"},
        {{Obstacle::rc4_flag_byte}, "an rc4 flag byte is neither 0 nor 1"},
        {{Obstacle::sign_flag, std::nullopt, false, 0, 7}, "sign flag 7 is neither 0 nor 'S'"},
        {{Obstacle::release_time}, "release time is no UTC time from 1970 on that SOURCE_DATE_EPOCH can give"},
        {{Obstacle::table_place, std::nullopt, false, 0, ENTRY472}, "the 472 table is not where vorlink puts it"},
        {{Obstacle::too_few_entries}, "vorlink pack needs at least one 471 entry and one loader entry"},
        {{Obstacle::record_shape, entry}, "loader entry 0 (FlashBoot): the record is not as vorlink writes it"},
        {{Obstacle::name_units, entry}, "loader entry 0 (FlashBoot): the name is not one byte per unit"},
        {{Obstacle::name_dot_slash, entry}, "loader entry 0 (FlashBoot): no file name gives a name with '.' or '/'"},
        {{Obstacle::name_backslash, entry}, "loader entry 0 (FlashBoot): vorlink pack reads '\\' in a file name as '/'"},
        {{Obstacle::data_place, entry}, "loader entry 0 (FlashBoot): the data is not where vorlink puts it"},
        {{Obstacle::data_units, entry}, "loader entry 0 (FlashBoot): the size is not whole 2048-byte units"},
        {{Obstacle::delays_differ, std::nullopt, false, 0, ENTRY471},
         "the 471 entries have different delays, vorlink pack gives all the same"},
        {{Obstacle::loader_delay, entry}, "loader entry 0 (FlashBoot) has a delay, vorlink records 0 for loader entries"},
        {{Obstacle::file_length, std::nullopt, false, 0, 5000, 4400}, "the file is 5000 bytes, vorlink writes 4400"},
        {{Obstacle::head_entry_name, entry, true}, "loader entry 0 (FlashBoot): vorlink names this head entry FlashHead"},
        {{Obstacle::head_entry_name, entry, false}, "loader entry 0 (FlashBoot): vorlink names this head entry UsbHead"},
        {{Obstacle::heads_missing}, "an image packed with -n carries both heads, this one does not"},
        {{Obstacle::head_sizes_differ}, "the two heads differ in size"},
        {{Obstacle::head_bytes, std::nullopt, true}, "the flash head holds bytes vorlink does not write"},
        {{Obstacle::head_image_place, std::nullopt, false, 2}, "the USB head places image 2 where vorlink does not"},
        {{Obstacle::head_image_load, std::nullopt, false, 1},
         "the USB head gives image 1 a load address or flag, which vorlink never does"},
        {{Obstacle::head_boot_words}, "the two heads hold different boot words"},
        {{Obstacle::entry_unreadable, entry, false, 0, EIO}, "reading loader entry 0 (FlashBoot): Input/output error"},
        {{Obstacle::tag_not_signed}, "a loader entry carries a secure-image tag but the image is not signed"},
        {{Obstacle::signed_without_tag}, "the image is marked signed but no loader entry carries a secure-image tag"},
        {{Obstacle::legacy_header}, "its header sectors are not what vorlink idb writes for its payloads"},
        {{Obstacle::idblock_scrambled},
         "it is stored scrambled, as built from a loader image; vorlink idb -n writes it plain"},
        {{Obstacle::idblock_head},
         "its head holds what vorlink idb -n does not write (a 4096-byte head, boot words, load addresses or flags, "
         "images out of place)"},
        {{.kind = Obstacle::payload_units, .image = 1, .found = 5},
         "payload 1 has 5 sectors, not whole 2048-byte units; vorlink idb pads every payload to whole units"},
    };
    // Kinds, not rows, are counted, as head_entry_name appears twice, once for each head.
    std::set<Obstacle> seen;
    for (const auto& c : cases) {
        EXPECT_EQ(inspect_cli::obstacle_text(c.obstacle), c.text);
        seen.insert(c.obstacle.kind);
    }
    // payload_units must stay the last enumerator, with no gaps before it, for its value plus one
    // to equal the number of obstacles.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Obstacle::payload_units) + 1) << "an obstacle without words";
}

}  // namespace
