// SPDX-License-Identifier: MIT
// End-to-end: vorlink-write on card images made here with sfdisk, and on loop
// devices where the machine allows them. Every refusal leaves the card as it
// was, byte for byte, and says all it refuses and nothing more; a range is
// refused from the first sector it shares with a region of the table or a
// partition and passes at the sector before; a write is read back, verifies,
// and leaves the table as sfdisk saw it; a write that fails (a file size
// limit) exits 1 and says where; a backup puts the card back exactly, and a
// backup kept as bytes still does, and a backup is never replaced; a range
// past the card's end claims nothing of what it replaces; no output of the
// tools is made on /dev's file system by any path. A file system or other
// signature on a card without partitions, or one starting at the range's
// first sector outside every partition, is refused and named as blkid names
// it, --force-overlap or not; a boot block at another sector is an overlap,
// the one at the range's own sector what it replaces, with its verdict. Every loop device and
// bind mount a test makes is undone, whatever the test finds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "digest/sha2.h"
#include "support/cards.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;
using vt::RunResult;

constexpr std::size_t kSector = 512;
// A 4 MiB card: the MBR (0), the primary GPT header (1) and entries (2..33),
// partition 1 at 2048..4095, partition 2 at 4096..6143, a gap up to the
// backup entries (8159..8190) and the backup header (8191).
constexpr std::size_t kCard = 8192;
const char* const kGpt = "label: gpt\nstart=2048, size=2048, name=boot\nstart=4096, size=2048, name=root\n";

// A backup of count sectors of patterned bytes kept from sector on a card
// of cardBytes, laid out by hand as --backup writes it.
void write_backup(const fs::path& path, std::uint64_t sector, std::uint64_t count, std::uint64_t cardBytes)
{
    const Bytes kept = vt::pattern(count * kSector, static_cast<std::uint32_t>(sector + 11));
    Bytes file(kSector, 0);
    std::memcpy(file.data(), "VLNKOLD1", 8);
    for (std::size_t i = 0; i < 8; ++i) {
        file[8 + i] = static_cast<std::uint8_t>(sector >> (8 * i));
        file[16 + i] = static_cast<std::uint8_t>(kept.size() >> (8 * i));
        file[24 + i] = static_cast<std::uint8_t>(cardBytes >> (8 * i));
    }
    sha256(file.data() + 32, kept.data(), static_cast<unsigned long>(kept.size()));
    file.insert(file.end(), kept.begin(), kept.end());
    vt::write_bytes(path, file);
}

// The SHA-256 of a file, to compare a card before and after.
std::string digest_of(const fs::path& path)
{
    const Bytes bytes = vt::read_bytes(path);
    unsigned char digest[32];
    sha256(digest, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string digest_of_bytes(const Bytes& bytes)
{
    unsigned char digest[32];
    sha256(digest, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Whole lines of vorlink-write's standard error, each after its name but
// the pointer to --help that follows a usage error.
std::string diagnostics(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += (line.rfind("Try '", 0) == 0 ? "" : "vorlink-write: ") + line + "\n";
    return text;
}

// A file under /dev a faulty run made (vorlink makes none there): a failure,
// and removed so that it does not break the runs after.
void expect_nothing_in_dev(const fs::path& path)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    ADD_FAILURE() << path << " was made; removed";
    fs::remove(path, ec);
}

class WriteCard : public testing::Test {
protected:
    vt::TempDir dir;
    Bytes legacy;  // 18 KiB legacy idblock: sectors 64..99 at sector 64
    Bytes fresh;

    RunResult shell(const std::string& line) { return vt::shell_in(dir.path(), line); }

    // The idblocks, and card.img, a GPT card.
    void can_make_cards()
    {
        vt::make_card_idblocks(dir.path(), legacy, fresh);
        make_card("card.img");
    }

    void make_card(const std::string& name, std::size_t sectors = kCard)
    {
        vt::make_card(dir.path(), name, kGpt, {}, sectors);
    }

    std::string table_of(const std::string& name) { return shell("sfdisk -d " + name).out; }
};

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // card.img is the card the test made
    std::vector<std::string> lines; // the whole standard error, each line after "vorlink-write: "
    int status;
    // A backup made for card.img as range.bak: its first sector and its sectors.
    std::uint64_t backupSector = 0;
    std::uint64_t backupSectors = 0;
    mode_t cardMode = 0;  // card.img's permission bits for the run; 0: as made
    // The card whose bytes are compared: card.img, or one of the cards
    // make_held_card makes for the row.
    const char* card = "card.img";
};

std::string over(const std::string& range, const std::string& region)
{
    return "card.img: " + range + " would overwrite " + region + " (--force-overlap writes anyway)";
}

const char* const kMbr = "the MBR (sector 0)";
const char* const kHeader = "the primary GPT header (sector 1)";
const char* const kEntries = "the primary GPT entries (sectors 2..33)";
const char* const kPart1 = "partition 1 (sectors 2048..4095)";
const char* const kPart2 = "partition 2 (sectors 4096..6143)";
const char* const kBackupEntries = "the backup GPT entries (sectors 8159..8190)";
const char* const kBackupHeader = "the backup GPT header (sector 8191)";
const std::vector<std::string> kRestore = {"--restore", "range.bak", "card.img"};
const char* const kTry = "Try 'vorlink-write --help'.";

std::vector<std::string> at(const char* sector, const char* file = "legacy.idb", const char* card = "card.img")
{
    return {"--sector", sector, file, card};
}

// A swap area of 64 KiB at sector 1024 of card.img, in the gap before
// partition 1, that no partition explains.
constexpr std::size_t kGapSwap = 1024;

// The cards that hold what the probe finds, made for the row that needs
// one: a file system or swap on the whole card (no table), swap at sector
// 1024 of the GPT card (in its gap) or of a card without a table (at 2048,
// a MiB boundary, of mib.img), and at
// sector 64 of the GPT card a sound legacy idblock, a new idblock that fails
// its digest, or a legacy idblock with a new one inside it.
void make_held_card(const fs::path& dir, const std::string& name, const Bytes& legacy, const Bytes& broken)
{
    const auto run = [&](const std::string& line) {
        const RunResult r = vt::shell_in(dir, line);
        ASSERT_EQ(r.status, 0) << line << ": " << r.err;
    };
    if (name != "card.img") fs::remove(dir / name);  // made afresh
    if (name == "ext4.img") {
        run("truncate -s 4M ext4.img && mkfs.ext4 -q -F -L rootfs ext4.img");
    } else if (name == "vfat.img") {
        run("truncate -s 4M vfat.img && mkfs.vfat -n OLD vfat.img >/dev/null");
    } else if (name == "swap.img") {
        run("truncate -s 4M swap.img && mkswap swap.img >/dev/null");
    } else if (name == "gap.img" || name == "bare.img") {
        run("truncate -s 64K gap.swap && mkswap -L GAP gap.swap >/dev/null");
        vt::make_card(dir, name, name == "gap.img" ? kGpt : nullptr, {}, kCard);
        vt::write_at_sector(dir / name, kGapSwap, vt::read_bytes(dir / "gap.swap"));
    } else if (name == "mib.img") {
        // The same swap area at a MiB boundary (sector 2048) of a card
        // without a table.
        run("truncate -s 64K gap.swap && mkswap -L GAP gap.swap >/dev/null");
        vt::make_card(dir, name, nullptr, {}, kCard);
        vt::write_at_sector(dir / name, 2048, vt::read_bytes(dir / "gap.swap"));
    } else if (name == "found.img") {
        vt::make_card(dir, name, kGpt, {{64, &legacy}}, kCard);
    } else if (name == "broken.img") {
        vt::make_card(dir, name, kGpt, {{64, &broken}}, kCard);
    } else if (name == "nested.img") {
        // A legacy idblock whose first payload is a new idblock, found
        // inside it at sector 68.
        ASSERT_EQ(vt::run_tool({"idb", "-o", "nested.idb", "new.idb", "FlashBoot.bin"}, dir).status, 0);
        const Bytes nested = vt::read_bytes(dir / "nested.idb");
        vt::make_card(dir, name, kGpt, {{64, &nested}}, kCard);
    }
}

const RefusalCase kRefusals[] = {
    {"NoSuchCard", at("64", "legacy.idb", "/dev/vorlink-no-such-card"),
     {"/dev/vorlink-no-such-card: no such disk image or device (nothing is created)"}, 1},
    {"Directory", at("64", "legacy.idb", "folder"), {"folder: is a directory"}, 1},
    {"CharacterDevice", at("64", "legacy.idb", "/dev/null"), {"/dev/null: is a character device, not a disk"}, 1},
    {"Fifo", at("64", "legacy.idb", "fifo"), {"fifo: is a FIFO, not a disk image"}, 1},
    {"CardNameEscaped", at("64", "legacy.idb", "no\x01such\\.img"),
     {"no\\x01such\\x5c.img: no such disk image or device (nothing is created)"}, 1},

    // The range against each region of the table, from either side: the
    // range's last sector at the region's first, its first at the region's
    // last; the sector before or after passes (Placements).
    {"OverTheMbr", at("0"), {over("sectors 0..35", kMbr), over("sectors 0..35", kHeader), over("sectors 0..35", kEntries)}, 1},
    {"TheMbrAlone", kRestore, {over("sector 0", kMbr)}, 1, 0, 1},
    {"EndingAtThePrimaryHeader", kRestore, {over("sectors 0..1", kMbr), over("sectors 0..1", kHeader)}, 1, 0, 2},
    {"StartingAfterTheMbr", at("1"), {over("sectors 1..36", kHeader), over("sectors 1..36", kEntries)}, 1},
    {"ThePrimaryHeaderAlone", kRestore, {over("sector 1", kHeader)}, 1, 1, 1},
    {"EndingAtThePrimaryEntries", kRestore, {over("sectors 1..2", kHeader), over("sectors 1..2", kEntries)}, 1, 1, 2},
    {"StartingAfterThePrimaryHeader", at("2"), {over("sectors 2..37", kEntries)}, 1},
    {"OverThePrimaryEntries", at("16"), {over("sectors 16..51", kEntries)}, 1},
    {"StartingAtTheLastEntriesSector", at("33"), {over("sectors 33..68", kEntries)}, 1},
    {"EndingAtPartitionOne", at("2013"), {over("sectors 2013..2048", kPart1)}, 1},
    {"AcrossPartitionOne", at("2040"), {over("sectors 2040..2075", kPart1)}, 1},
    {"EndingBeforePartitionTwo", at("4060"), {over("sectors 4060..4095", kPart1)}, 1},
    {"EndingAtPartitionTwo", at("4061"), {over("sectors 4061..4096", kPart1), over("sectors 4061..4096", kPart2)}, 1},
    {"StartingAtPartitionOnesLast", at("4095"), {over("sectors 4095..4130", kPart1), over("sectors 4095..4130", kPart2)}, 1},
    {"StartingAfterPartitionOne", at("4096"), {over("sectors 4096..4131", kPart2)}, 1},
    {"StartingAtPartitionTwosLast", at("6143"), {over("sectors 6143..6178", kPart2)}, 1},
    {"EndingAtTheBackupEntries", at("8124"), {over("sectors 8124..8159", kBackupEntries)}, 1},
    {"EndingBeforeTheBackupHeader", at("8155"), {over("sectors 8155..8190", kBackupEntries)}, 1},
    {"EndingAtTheCardsLastSector", at("8156"),
     {over("sectors 8156..8191", kBackupEntries), over("sectors 8156..8191", kBackupHeader)}, 1},
    {"TheBackupEntriesLastSector", kRestore, {over("sector 8190", kBackupEntries)}, 1, 8190, 1},
    {"TheBackupHeaderAlone", kRestore, {over("sector 8191", kBackupHeader)}, 1, 8191, 1},
    {"OnePastTheImagesEnd", at("8157"),
     {"card.img: sectors 8157..8192 reach past the image's end (8192 sectors); an image is never extended",
      over("sectors 8157..8192", kBackupEntries), over("sectors 8157..8192", kBackupHeader)},
     1},
    {"OverlapOfAnEscapedCard", at("2040", "legacy.idb", "card\x1b.img"),
     {"card\\x1b.img: sectors 2040..2075 would overwrite partition 1 (sectors 2048..4095) (--force-overlap writes "
      "anyway)"},
     1},

    // What the card holds, refused whatever --force-overlap says: a file
    // system or swap on a card without a table, a signature in a gap that
    // no partition explains.
    {"Ext4OnTheWholeCard", at("64", "legacy.idb", "ext4.img"), {"ext4.img: holds ext4 'rootfs' on the whole card"}, 1,
     0, 0, 0, "ext4.img"},
    {"Ext4OnTheWholeCardForced", {"--force-overlap", "--sector", "2048", "legacy.idb", "ext4.img"},
     {"ext4.img: holds ext4 'rootfs' on the whole card"}, 1, 0, 0, 0, "ext4.img"},
    // Its boot sector reads as an MBR of no partitions.
    {"VfatOnTheWholeCard", at("0", "legacy.idb", "vfat.img"),
     {"vfat.img: holds vfat 'OLD' on the whole card",
      "vfat.img: sectors 0..35 would overwrite the MBR (sector 0) (--force-overlap writes anyway)"},
     1, 0, 0, 0, "vfat.img"},
    {"VfatOnTheWholeCardElsewhere", at("64", "legacy.idb", "vfat.img"), {"vfat.img: holds vfat 'OLD' on the whole card"},
     1, 0, 0, 0, "vfat.img"},
    {"SwapOnTheWholeCard", at("64", "legacy.idb", "swap.img"), {"swap.img: holds swap on the whole card"}, 1, 0, 0, 0,
     "swap.img"},
    {"SwapInAGap", at("1024", "legacy.idb", "gap.img"), {"gap.img: sectors 1024..1059 hold swap 'GAP'"}, 1, 0, 0, 0,
     "gap.img"},
    {"SwapInAGapForced", {"--force-overlap", "--sector", "1024", "legacy.idb", "gap.img"},
     {"gap.img: sectors 1024..1059 hold swap 'GAP'"}, 1, 0, 0, 0, "gap.img"},
    {"SwapOnACardWithoutATable", at("1024", "legacy.idb", "bare.img"), {"bare.img: sectors 1024..1059 hold swap 'GAP'"},
     1, 0, 0, 0, "bare.img"},
    // A signature starting inside the range, at a MiB boundary: named from
    // where it starts.
    {"SwapAtAMiBInsideTheRange", at("2040", "legacy.idb", "mib.img"), {"mib.img: sectors 2048..2075 hold swap 'GAP'"},
     1, 0, 0, 0, "mib.img"},
    // Up to partition 1, the range's sectors outside it are what is probed.
    {"SwapInAGapUpToAPartition", {"--force-overlap", "--restore", "gap.bak", "gap.img"},
     {"gap.img: sectors 1024..2047 hold swap 'GAP'"}, 1, 1024, 1100, 0, "gap.img"},

    // A boot block at another sector, from either side.
    {"OverTheStartOfAFind", at("34", "legacy.idb", "found.img"),
     {"found.img: sectors 34..69 would overwrite legacy idblock at sector 64 (sectors 64..99) (--force-overlap writes "
      "anyway)"},
     1, 0, 0, 0, "found.img"},
    {"OverTheEndOfAFind", at("99", "legacy.idb", "found.img"),
     {"found.img: sectors 99..134 would overwrite legacy idblock at sector 64 (sectors 64..99) (--force-overlap "
      "writes anyway)"},
     1, 0, 0, 0, "found.img"},

    {"FileDoesNotVerify", at("64", "broken.idb"),
     {"broken.idb: does not verify (1 problem; vorlink-inspect verify tells which)"}, 1},
    {"FileIsNoBootBlock", at("64", "FlashData.bin"), {"FlashData.bin: is no idblock or loader image (--raw writes a file as it is)"}, 1},
    {"FileIsACardImage", at("64", "disk.img"), {"disk.img: is no idblock or loader image (--raw writes a file as it is)"}, 1},
    {"FileIsEmpty", at("64", "empty.idb"), {"empty.idb: is empty"}, 1},
    {"FileNameEscaped", at("64", "empty\n.idb"), {"empty\\x0a.idb: is empty"}, 1},
    {"FileIsTheCard", at("64", "card.img"), {"card.img: is the card itself"}, 1},
    {"BackupOverTheCard", {"--sector", "64", "--backup", "card.img", "legacy.idb", "card.img"},
     {"card.img: the backup would replace the card or the file written"}, 1},
    {"BackupOverTheFile", {"--sector", "64", "--backup", "legacy.idb", "legacy.idb", "card.img"},
     {"legacy.idb: the backup would replace the card or the file written"}, 1},
    {"BackupOverAnEarlierBackup", {"--sector", "64", "--backup", "range.bak", "legacy.idb", "card.img"},
     {"range.bak: exists, and a backup never replaces a file (name another --backup)"}, 1, 64, 1},
    {"BackupToAFifo", {"--sector", "64", "--backup", "fifo", "legacy.idb", "card.img"},
     {"fifo: is no regular file a backup can be kept in (name a new file for --backup)"}, 1},
    {"BackupToADevice", {"--sector", "64", "--backup", "/dev/null", "legacy.idb", "card.img"},
     {"/dev/null: is no regular file a backup can be kept in (name a new file for --backup)"}, 1},
    {"BackupAmongTheDeviceNodes", {"--sector", "64", "--backup", "/dev/vorlink-no-such-backup", "legacy.idb", "card.img"},
     {"/dev/vorlink-no-such-backup: would be made among the device nodes (name a file on a disk's file system for "
      "--backup)"},
     1},
    {"ImageWithoutWritePermission", at("64"),
     {"card.img: is read-only (a card's lock switch, a read-only device or file)"}, 1, 0, 0, 0444},
    {"ImageWithoutItsOwnersWritePermission", at("64"),
     {"card.img: is read-only (a card's lock switch, a read-only device or file)"}, 1, 0, 0, 0466},
    {"FarPastTheEnd", at("36028797018963968"),
     {"card.img: sectors 36028797018963968..36028797018964003 reach past the image's end (8192 sectors); an image "
      "is never extended"},
     1},
    {"AtTheLastSector64BitsCount", at("18446744073709551615"),
     {"card.img: sector 18446744073709551615 reach past the image's end (8192 sectors); an image is never extended"},
     1},
    {"SectorPast64Bits", at("18446744073709551616"),
     {"--sector must be a sector number, not '18446744073709551616'", kTry}, 2},
    {"AnOperandTooMany", {"--sector", "64", "legacy.idb", "card.img", "other.img"},
     {"give the file to write and the card: FILE CARD", kTry}, 2},
    {"NoSector", {"legacy.idb", "card.img"}, {"--sector N is required: the sector the board's boot ROM reads", kTry}, 2},
    {"BadSector", at("6x"), {"--sector must be a sector number, not '6x'", kTry}, 2},
    {"RestoreWithASector", {"--restore", "range.bak", "--sector", "64", "card.img"},
     {"--restore puts the bytes back where they came from: no --sector", kTry}, 2, 64, 1},
    {"MissingFile", at("64", "nothing.idb"), {"nothing.idb: No such file or directory"}, 2},

    // A raw file (FlashData.bin, 5000 bytes: 10 sectors) gets every refusal
    // but those of what it holds.
    {"RawOverAPartition", {"--sector", "2040", "--raw", "FlashData.bin", "card.img"},
     {over("sectors 2040..2049", kPart1)}, 1},
    {"RawOverTheTable", {"--raw", "--sector", "0", "FlashData.bin", "card.img"},
     {over("sectors 0..9", kMbr), over("sectors 0..9", kHeader), over("sectors 0..9", kEntries)}, 1},
    {"RawOverASignature", {"--force-overlap", "--sector", "1024", "--raw", "FlashData.bin", "gap.img"},
     {"gap.img: sectors 1024..1033 hold swap 'GAP'"}, 1, 0, 0, 0, "gap.img"},
    {"RawOverAFind", {"--sector", "60", "--raw", "FlashData.bin", "found.img"},
     {"found.img: sectors 60..69 would overwrite legacy idblock at sector 64 (sectors 64..99) (--force-overlap "
      "writes anyway)"},
     1, 0, 0, 0, "found.img"},
    {"RawPastTheEnd", {"--sector", "8191", "--raw", "FlashData.bin", "card.img"},
     {"card.img: sectors 8191..8200 reach past the image's end (8192 sectors); an image is never extended",
      over("sectors 8191..8200", kBackupHeader)},
     1},
    {"RawEmptyFile", {"--sector", "100", "--raw", "empty.idb", "card.img"}, {"empty.idb: is empty"}, 1},
    {"RawFileIsTheCard", {"--sector", "100", "--raw", "card.img", "card.img"}, {"card.img: is the card itself"}, 1},
    {"RawWithRestore", {"--raw", "--restore", "range.bak", "card.img"},
     {"--restore puts back a backup: no --raw", kTry}, 2, 64, 1},

    // Several writes: each range checked as one alone, and against the
    // others; one refused, nothing written.
    {"TwoRangesOverlapEachOther", {"--sector", "100", "legacy.idb", "--sector", "120", "legacy.idb", "card.img"},
     {"card.img: sectors 100..135 of legacy.idb and sectors 120..155 of legacy.idb overlap each other (no write of "
      "a run goes over another)"},
     1},
    // The raw file's last sector is the idblock's first.
    {"TwoRangesSharingTheirEnds", {"--sector", "135", "legacy.idb", "--sector", "126", "--raw", "FlashData.bin",
                                   "--sector", "1000", "legacy.idb", "card.img"},
     {"card.img: sectors 135..170 of legacy.idb and sectors 126..135 of FlashData.bin overlap each other (no write "
      "of a run goes over another)"},
     1},
    {"ThreeWritesOneOverAPartition", {"--sector", "64", "legacy.idb", "--sector", "1024", "legacy.idb", "--sector",
                                      "2040", "--raw", "FlashData.bin", "card.img"},
     {over("sectors 2040..2049", kPart1)}, 1},
    {"ThreeWritesOneNoBootBlock", {"--sector", "64", "legacy.idb", "--sector", "1024", "FlashData.bin", "--sector",
                                   "1100", "--raw", "FlashData.bin", "card.img"},
     {"FlashData.bin: is no idblock or loader image (--raw writes a file as it is)"}, 1},
    {"SeveralWritesOneOverASignature", {"--sector", "64", "legacy.idb", "--sector", "1024", "--raw", "FlashData.bin",
                                        "gap.img"},
     {"gap.img: sectors 1024..1033 hold swap 'GAP'"}, 1, 0, 0, 0, "gap.img"},
    // The card is searched for boot blocks as far as the range that
    // reaches furthest, whichever comes first; the find at the last one's
    // own sector is what that one replaces.
    {"SeveralWritesOneOverAFind", {"--sector", "34", "--raw", "FlashData.bin", "--sector", "1024", "legacy.idb",
                                 "--sector", "44", "legacy.idb", "--sector", "64", "legacy.idb", "found.img"},
     {"found.img: sectors 44..79 would overwrite legacy idblock at sector 64 (sectors 64..99) (--force-overlap writes "
      "anyway)",
      "found.img: sectors 44..79 of legacy.idb and sectors 64..99 of legacy.idb overlap each other (no write of a run "
      "goes over another)"},
     1, 0, 0, 0, "found.img"},
    {"SeveralWritesBackupOverTheSecondFile", {"--backup", "FlashData.bin", "--sector", "64", "legacy.idb", "--sector",
                                              "1024", "--raw", "FlashData.bin", "card.img"},
     {"FlashData.bin: the backup would replace the card or the file written"}, 1},
    {"SeveralWritesWithoutACard", {"--sector", "64", "legacy.idb", "--sector", "1024", "card.img"},
     {"several writes are given as --sector N [--raw] FILE ... CARD: no CARD", kTry}, 2},
    {"SeveralWritesASectorWithoutItsFile", {"--sector", "64", "--sector", "1024", "legacy.idb", "card.img"},
     {"--sector 64 has no FILE; several writes are given as --sector N [--raw] FILE ... CARD", kTry}, 2},
    {"SeveralWritesARawOfNoPair", {"--raw", "--sector", "64", "legacy.idb", "--sector", "1024", "legacy.idb", "card.img"},
     {"--raw marks the FILE of the --sector N before it; several writes are given as --sector N [--raw] FILE ... CARD",
      kTry},
     2},
    {"SeveralWritesSomethingAfterTheCard", {"--sector", "64", "legacy.idb", "--sector", "1024", "legacy.idb", "card.img",
                                            "--sector", "2000"},
     {"several writes are given as --sector N [--raw] FILE ... CARD: CARD comes last", kTry}, 2},
};

class Refusals : public WriteCard, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, NothingIsWritten)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const RefusalCase& c = GetParam();
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    Bytes broken = vt::read_bytes(dir / "new.idb");
    broken.back() ^= 1;  // the image's SHA-256 no longer matches
    vt::write_bytes(dir / "broken.idb", broken);
    vt::write_bytes(dir / "empty.idb", {});
    vt::write_bytes(dir / "empty\n.idb", {});
    fs::create_symlink("card.img", dir / "card\x1b.img");
    vt::make_card(dir.path(), "disk.img", nullptr, {{64, &legacy}}, 2048);  // a sound idblock at sector 64
    make_held_card(dir.path(), c.card, legacy, broken);
    if (HasFatalFailure()) return;
    if (c.backupSectors != 0) write_backup(dir / "range.bak", c.backupSector, c.backupSectors, kCard * kSector);
    if (c.backupSectors != 0) write_backup(dir / "gap.bak", c.backupSector, c.backupSectors, kCard * kSector);
    const std::string kept = c.backupSectors != 0 ? digest_of(dir / "range.bak") : std::string();
    if (c.cardMode != 0) fs::permissions(dir / "card.img", static_cast<fs::perms>(c.cardMode));
    const std::string before = digest_of(dir / c.card);

    const RunResult r = vt::run_writer(c.args, dir.path());
    EXPECT_EQ(r.err, diagnostics(c.lines));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(digest_of(dir / c.card), before);
    // A dry run refuses the same.
    std::vector<std::string> dry = c.args;
    dry.insert(dry.begin(), "-n");
    if (c.status == 1 && c.cardMode == 0) {
        EXPECT_EQ(vt::run_writer(dry, dir.path()).err, diagnostics(c.lines));
    }
    // What a card holds is refused the same through a loop device of it.
    if (std::string(c.card) != "card.img" && c.status == 1) {
        vt::LoopDevice loop(dir.path(), c.card);
        if (loop.device().empty()) return;  // no loop devices here: the image alone
        std::vector<std::string> args = c.args;
        std::replace(args.begin(), args.end(), std::string(c.card), loop.device());
        std::vector<std::string> lines;
        for (const std::string& line : c.lines) lines.push_back(loop.device() + line.substr(std::string(c.card).size()));
        const std::string onDisk = digest_of(loop.device());
        const RunResult atDisk = vt::run_writer(args, dir.path());
        EXPECT_EQ(atDisk.err, diagnostics(lines));
        EXPECT_EQ(atDisk.status, 1);
        EXPECT_EQ(digest_of(loop.device()), onDisk);
    }
    if (c.backupSectors != 0) {
        EXPECT_EQ(digest_of(dir / "range.bak"), kept) << "a backup is never replaced";
    }
    expect_nothing_in_dev("/dev/vorlink-no-such-card");
    expect_nothing_in_dev("/dev/vorlink-no-such-backup");
}

INSTANTIATE_TEST_SUITE_P(Card, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A range beside a region, not in it: written, read back, and the card
// changed in the range alone.
struct PlacementCase {
    const char* name;
    std::uint64_t sector;  // legacy.idb's 36 sectors, or one sector of a backup
    bool oneSector;
};

const PlacementCase kPlacements[] = {
    {"AfterThePrimaryEntries", 34, false},
    {"EndingBeforePartitionOne", 2012, false},
    {"AfterPartitionTwo", 6144, false},
    {"EndingBeforeTheBackupEntries", 8123, false},
    {"TheSectorAfterThePrimaryEntries", 34, true},
    {"TheSectorBeforeTheBackupEntries", 8158, true},
};

class Placements : public WriteCard, public testing::WithParamInterface<PlacementCase> {};

TEST_P(Placements, AreWritten)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const PlacementCase& c = GetParam();
    Bytes expected = vt::read_bytes(dir / "card.img");
    Bytes bytes = legacy;
    std::vector<std::string> args = {"--sector", std::to_string(c.sector), "legacy.idb", "card.img"};
    if (c.oneSector) {
        write_backup(dir / "one.bak", c.sector, 1, kCard * kSector);
        const Bytes file = vt::read_bytes(dir / "one.bak");
        bytes.assign(file.begin() + kSector, file.end());
        args = {"--restore", "one.bak", "card.img"};
    }
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.sector * kSector));
    // The range, both ends included: 36 sectors, or the one sector alone.
    const std::uint64_t last = c.sector + (c.oneSector ? 0 : 35);
    std::vector<std::string> dryRun = args;
    dryRun.insert(dryRun.begin(), {"--json", "--dry-run"});
    const nlohmann::json plan = nlohmann::json::parse(vt::run_writer(dryRun, dir.path()).out);
    EXPECT_EQ(plan["first"], c.sector);
    EXPECT_EQ(plan["last"], last);
    const RunResult r = vt::run_writer(args, dir.path());
    const std::string range = c.oneSector ? "sector " + std::to_string(c.sector)
                                          : "sectors " + std::to_string(c.sector) + ".." + std::to_string(last);
    EXPECT_NE(r.out.find("\nrange: " + range + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("overlaps: nothing\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), expected);
}

INSTANTIATE_TEST_SUITE_P(Card, Placements, testing::ValuesIn(kPlacements),
                         [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// Written at sector 64 of an image: read back, verified by the inspector, the
// partitions unchanged; the dry run before it changed nothing, and one after
// it finds the same bytes there.
TEST_F(WriteCard, WritesReadsBackAndKeepsTheTable)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const Bytes before = vt::read_bytes(dir / "card.img");
    const std::string table = table_of("card.img");
    const auto plan = [](const char* replaces) {
        return vt::lines({"card: card.img, disk image, 4194304 bytes (8192 sectors), GPT partition table",
                          "  partition 1: sectors 2048..4095  boot", "  partition 2: sectors 4096..6143  root",
                          "file: legacy.idb, legacy idblock, 18432 bytes", "range: sectors 64..99",
                          "overlaps: nothing", replaces});
    };

    RunResult r = vt::run_writer({"--sector", "64", "--dry-run", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.out, plan("replaces: zeros") + "dry run: nothing written\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), before);

    r = vt::run_writer({"--sector", "64", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.out, plan("replaces: zeros") + "written: sectors 64..99 of card.img, read back and the same\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Bytes expected = before;
    std::copy(legacy.begin(), legacy.end(), expected.begin() + 64 * kSector);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), expected);
    EXPECT_EQ(table_of("card.img"), table);
    const RunResult verified = vt::run_inspect({"verify", "card.img"}, dir.path());
    EXPECT_EQ(verified.status, 0) << verified.out;

    r = vt::run_writer({"-n", "--sector", "64", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.out, plan("replaces: the same bytes (the card holds them already)") + "dry run: nothing written\n");
    EXPECT_EQ(r.status, 0) << r.err;

    // Forced over partition 1: written, and the plan says what it overwrote.
    r = vt::run_writer({"--sector", "2040", "--force-overlap", "legacy.idb", "card.img"}, dir.path());
    EXPECT_NE(r.out.find("overlaps: partition 1 (sectors 2048..4095)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
}

// Names in the plan printed escaped: a card and a file with control
// characters in their names.
TEST_F(WriteCard, PlanLinesPrintNamesEscaped)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    fs::create_symlink("card.img", dir / "card\x01.img");
    fs::copy_file(dir / "legacy.idb", dir / "legacy\t.idb");
    const RunResult r = vt::run_writer({"-n", "--sector", "64", "legacy\t.idb", "card\x01.img"}, dir.path());
    EXPECT_NE(r.out.find("card: card\\x01.img, disk image, 4194304 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nfile: legacy\\x09.idb, legacy idblock, 18432 bytes\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find_first_of("\x01\t"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
}

// A write that fails (a file size limit below the range, SIGXFSZ ignored so
// that the write returns EFBIG): exit 1, the words say which sector, the
// JSON says nothing was written, the card is as it was. The backup, kept
// before, is whole.
TEST_F(WriteCard, AFailedWriteExitsOneAndSaysWhere)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const std::string before = digest_of(dir / "card.img");
    const std::string writer = vt::host_runnable(vt::writer_path()).string();
    const auto limited = [&](const std::string& args) {
        return shell("trap '' XFSZ; ulimit -f 100; exec '" + writer + "' " + args);
    };

    RunResult r = limited("--sector 1000 legacy.idb card.img");
    EXPECT_EQ(r.err, "vorlink-write: cannot write card.img at sector 1000: File too large; sectors 1000..1035 not, or "
                     "only in part; what they held was not kept (no --backup)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("range: sectors 1000..1035\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("written:"), std::string::npos) << r.out;
    EXPECT_EQ(digest_of(dir / "card.img"), before);

    r = limited("--json --backup old.bak --sector 1000 legacy.idb card.img");
    EXPECT_EQ(r.err, "vorlink-write: cannot write card.img at sector 1000: File too large; sectors 1000..1035 not, or "
                     "only in part; 'vorlink-write --restore old.bak card.img' puts back what they held\n");
    EXPECT_EQ(r.status, 1);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["written"], false);
    EXPECT_FALSE(j.contains("verified"));
    EXPECT_EQ(j["backup"], "old.bak");
    EXPECT_EQ(digest_of(dir / "card.img"), before);
    EXPECT_EQ(vt::read_bytes(dir / "old.bak").size(), kSector + legacy.size());

    // Below the limit the same write succeeds: the limit is what failed it.
    r = limited("--sector 64 legacy.idb card.img");
    EXPECT_EQ(r.status, 0) << r.err;
}

// What a write replaces is kept, and put back byte for byte; a backup is
// refused on another card, and once its bytes have changed.
TEST_F(WriteCard, BackupRestoresTheCard)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    Bytes card = vt::read_bytes(dir / "card.img");
    const Bytes old = vt::pattern(legacy.size(), 7);
    std::copy(old.begin(), old.end(), card.begin() + 64 * kSector);
    vt::write_bytes(dir / "card.img", card);

    RunResult r = vt::run_writer({"--sector", "64", "--backup", "old.bak", "legacy.idb", "card.img"}, dir.path());
    EXPECT_NE(r.out.find("replaces: other data\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("kept: old.bak, what sectors 64..99 held\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(vt::read_bytes(dir / "card.img"), card);

    make_card("other.img", kCard * 2);
    r = vt::run_writer({"--restore", "old.bak", "other.img"}, dir.path());
    EXPECT_EQ(r.err, "vorlink-write: old.bak: was taken from a card of 4194304 bytes, not from this one of 8388608\n");
    EXPECT_EQ(r.status, 1);

    Bytes tampered = vt::read_bytes(dir / "old.bak");
    tampered[600] ^= 1;
    vt::write_bytes(dir / "tampered.bak", tampered);
    r = vt::run_writer({"--restore", "tampered.bak", "card.img"}, dir.path());
    EXPECT_EQ(r.err, "vorlink-write: tampered.bak: is no backup vorlink-write made, or its bytes have changed since\n");
    EXPECT_EQ(r.status, 1);

    r = vt::run_writer({"--restore", "old.bak", "card.img"}, dir.path());
    EXPECT_NE(r.out.find("file: old.bak, backup, 18432 bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("replaces: legacy idblock at sector 64 (ok)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), card);
}

// --json: the plan and the result, and the refusals with them.
TEST_F(WriteCard, JsonTellsThePlanAndTheResult)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    RunResult r = vt::run_writer({"--json", "--sector", "64", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json written = nlohmann::json::parse(r.out);
    EXPECT_EQ(written["table"], "gpt");
    EXPECT_EQ(written["first"], 64);
    EXPECT_EQ(written["last"], 99);
    EXPECT_EQ(written["file_type"], "legacy-idblock");
    EXPECT_EQ(written["written"], true);
    EXPECT_EQ(written["verified"], true);

    r = vt::run_writer({"--json", "--sector", "2040", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const nlohmann::json refused = nlohmann::json::parse(r.out);
    EXPECT_EQ(refused["written"], false);
    ASSERT_EQ(refused["refusals"].size(), 1u);
    EXPECT_EQ(refused["overlaps"][0]["region"], "partition");
    EXPECT_EQ(refused["overlaps"][0]["number"], 1);
}

// A dry run's JSON: nothing written, nothing verified, and what the range
// holds: zeros, the same bytes, a boot block the inspector knows, other data.
TEST_F(WriteCard, DryRunJsonSaysWhatTheRangeHolds)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    Bytes card = vt::read_bytes(dir / "card.img");
    std::copy(legacy.begin(), legacy.end(), card.begin() + 64 * kSector);
    const Bytes data = vt::pattern(legacy.size(), 9);
    std::copy(data.begin(), data.end(), card.begin() + 200 * kSector);
    vt::write_bytes(dir / "card.img", card);
    struct Case {
        const char* sector;
        const char* file;
        const char* replaces;
    };
    for (const Case c : {Case{"1000", "legacy.idb", "zeros"}, Case{"64", "legacy.idb", "same"},
                         Case{"64", "new.idb", "boot-block"}, Case{"200", "legacy.idb", "data"}}) {
        SCOPED_TRACE(c.replaces);
        const RunResult r = vt::run_writer({"--json", "-n", "--sector", c.sector, c.file, "card.img"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["replaces"], c.replaces);
        EXPECT_EQ(j["written"], false);
        EXPECT_FALSE(j.contains("verified"));
        EXPECT_EQ(j["refusals"], nlohmann::json::array());
    }
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), card);
}

// A boot block at another sector the range covers part of: refused (the
// Refusals rows); with --force-overlap written, the plan naming it in text
// and JSON as an overlap. The one at the range's own sector is what the
// write replaces, with the inspector's verdict on it.
TEST_F(WriteCard, BootBlocksOnTheCardAreNamed)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    Bytes broken = fresh;
    broken.back() ^= 1;  // its SHA-256 no longer matches
    make_held_card(dir.path(), "found.img", legacy, broken);
    make_held_card(dir.path(), "broken.img", legacy, broken);
    if (HasFatalFailure()) return;

    RunResult r = vt::run_writer({"--json", "-n", "--force-overlap", "--sector", "34", "legacy.idb", "found.img"},
                                 dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["overlaps"], nlohmann::json::parse(R"([{"region": "boot-block", "number": 0, "first": 64, "last": 99,
                                                       "type": "legacy-idblock"}])"));
    r = vt::run_writer({"--force-overlap", "--sector", "34", "legacy.idb", "found.img"}, dir.path());
    EXPECT_NE(r.out.find("\noverlaps: legacy idblock at sector 64 (sectors 64..99)\nreplaces: other data\nwritten: "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes card = vt::read_bytes(dir / "found.img");
    EXPECT_TRUE(std::equal(legacy.begin(), legacy.end(), card.begin() + 34 * kSector));

    struct Case {
        const char* card;
        const char* file;
        const char* line;
        nlohmann::json find;
    };
    const Case cases[] = {
        {"found.img", "new.idb", "replaces: legacy idblock at sector 64 (ok)",
         {{"type", "legacy-idblock"}, {"sector", 64}, {"problems", 0}}},
        {"broken.img", "legacy.idb", "replaces: new idblock at sector 64 (1 problem)",
         {{"type", "new-idblock"}, {"sector", 64}, {"problems", 1}}},
        // The find inside it is its own: replaced with it, no overlap.
        {"nested.img", "legacy.idb", "replaces: legacy idblock at sector 64 (ok)",
         {{"type", "legacy-idblock"}, {"sector", 64}, {"problems", 0}}},
    };
    make_held_card(dir.path(), "found.img", legacy, broken);
    make_held_card(dir.path(), "nested.img", legacy, broken);
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        r = vt::run_writer({"--json", "-n", "--sector", "64", c.file, c.card}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["replaces"], "boot-block");
        EXPECT_EQ(j["replaces_boot_block"], c.find);
        EXPECT_EQ(j["overlaps"], nlohmann::json::array()) << "what lies within the find replaced is its own";
        r = vt::run_writer({"--sector", "64", c.file, c.card}, dir.path());
        EXPECT_NE(r.out.find(std::string("\noverlaps: nothing\n") + c.line + "\nwritten: "), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// A file system inside a partition is that partition's: the plan names it,
// the write is refused as the partition's overlap, and --force-overlap
// writes over it as over any overlap.
TEST_F(WriteCard, AFileSystemInAPartitionIsThePartitions)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    REQUIRE_CARD_TOOL("mkfs.vfat", "dosfstools");
    ASSERT_EQ(shell("truncate -s 1M p1.fat && mkfs.vfat -n P1 p1.fat >/dev/null").status, 0);
    vt::write_at_sector(dir / "card.img", 2048, vt::read_bytes(dir / "p1.fat"));
    RunResult r = vt::run_writer({"-n", "--sector", "2048", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.err, diagnostics({over("sectors 2048..2083", kPart1)}));
    EXPECT_NE(r.out.find("\n  partition 1: sectors 2048..4095  boot  vfat 'P1'\n  partition 2: sectors 4096..6143  root\n"),
              std::string::npos)
        << r.out;
    r = vt::run_writer({"--force-overlap", "--sector", "2048", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A JSON contents as the text names it: "ext4 'rootfs'", "swap".
std::string card_words_of(const nlohmann::json& contents)
{
    std::string text = contents["type"].get<std::string>();
    if (contents["label"].is_string()) text += " '" + contents["label"].get<std::string>() + "'";
    return text;
}

// What the plan says a card holds is what blkid -p says of the same bytes:
// the whole card, or the window from the range's first sector to the next
// partition.
TEST_F(WriteCard, ContentsAreWhatBlkidNames)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    REQUIRE_CARD_TOOL("blkid", "util-linux");
    REQUIRE_CARD_TOOL("mkfs.ext4", "e2fsprogs");
    REQUIRE_CARD_TOOL("mkfs.vfat", "dosfstools");
    const auto blkid = [&](const std::string& args) {
        nlohmann::json found = nlohmann::json::object();
        std::istringstream lines(shell("blkid -p -o export " + args).out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) found[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return found;
    };
    for (const char* name : {"ext4.img", "vfat.img", "swap.img", "gap.img"}) {
        SCOPED_TRACE(name);
        make_held_card(dir.path(), name, legacy, fresh);
        if (HasFatalFailure()) return;
        const bool gap = std::string(name) == "gap.img";
        const RunResult r =
            vt::run_writer({"--json", "-n", "--sector", gap ? "1024" : "64", "legacy.idb", name}, dir.path());
        EXPECT_EQ(r.status, 1);
        const nlohmann::json j = nlohmann::json::parse(r.out);
        const nlohmann::json held = gap ? j["range_contents"]["contents"] : j["contents"];
        const nlohmann::json oracle =
            gap ? blkid("-O " + std::to_string(kGapSwap * kSector) + " -S " + std::to_string((2048 - kGapSwap) * kSector) +
                        " " + name)
                : blkid(name);
        ASSERT_TRUE(held.is_object()) << r.out;
        EXPECT_EQ(held["type"], oracle["TYPE"]);
        EXPECT_EQ(held["uuid"], oracle["UUID"]);
        EXPECT_EQ(held["label"], oracle.contains("LABEL") ? oracle["LABEL"] : nlohmann::json(nullptr));
        const RunResult text = vt::run_writer({"-n", "--sector", gap ? "1024" : "64", "legacy.idb", name}, dir.path());
        const std::string line = "holds: " + card_words_of(held) + (gap ? " from sector 1024, outside every partition\n"
                                                                        : " on the whole card\n");
        EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
        if (gap) {
            EXPECT_EQ(j["range_contents"]["first"], 1024);
            EXPECT_EQ(j["range_contents"]["last"], 1059);
            EXPECT_EQ(j["contents"], nullptr);
        }
    }
}

// The backups kept as bytes (tests/cli/write/fixtures/, made by --backup and
// committed): format 1, and format 2 whose digest covers its header too (its
// SHA-256 computed here from the layout alone). --restore puts back exactly
// their bytes at their sector on a card of the size they name, nothing else
// of the card changed.
TEST(WriteFormats, KeptBackupsRestoreByteForByte)
{
    for (const char* name : {"sector64.backup", "sector64-v2.backup"}) {
        SCOPED_TRACE(name);
        vt::TempDir dir;
        const fs::path kept = fs::path(VORLINK_SOURCE_DIR) / "tests/cli/write/fixtures" / name;
        const Bytes file = vt::read_bytes(kept);
        ASSERT_EQ(file.size(), 512u + 4096u);
        // The bytes it keeps: (i * 37 + 11) % 256.
        const Bytes bytes(file.begin() + 512, file.end());
        for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], (i * 37 + 11) % 256) << i;
        if (std::string(name) == "sector64-v2.backup") {
            EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "VLNKOLD2");
            Bytes covered(file.begin(), file.begin() + 32);
            covered.insert(covered.end(), bytes.begin(), bytes.end());
            unsigned char digest[32];
            sha256(digest, covered.data(), static_cast<unsigned long>(covered.size()));
            EXPECT_TRUE(std::equal(digest, digest + 32, file.begin() + 32));
        }
        fs::copy_file(kept, dir / "sector64.bak");
        Bytes card = vt::pattern(1u << 20, 5);  // the size the backup names
        vt::write_bytes(dir / "card.img", card);

        const RunResult r = vt::run_writer({"--restore", "sector64.bak", "card.img"}, dir.path());
        EXPECT_EQ(r.out,
                  vt::lines({"card: card.img, disk image, 1048576 bytes (2048 sectors), no partition table",
                             "file: sector64.bak, backup, 4096 bytes", "range: sectors 64..71", "overlaps: nothing",
                             "replaces: other data", "written: sectors 64..71 of card.img, read back and the same"}));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::copy(bytes.begin(), bytes.end(), card.begin() + 64 * 512);
        EXPECT_EQ(vt::read_bytes(dir / "card.img"), card);
    }
}

// What --backup keeps now is format 2, byte for byte what the fixture kept.
TEST(WriteFormats, BackupsAreKeptInFormatTwo)
{
    vt::TempDir dir;
    vt::write_bytes(dir / "p.bin", Bytes(1000, 'a'));
    ASSERT_EQ(vt::run_tool({"idb", "-n", "-o", "new.idb", "p.bin"}, dir.path()).status, 0);
    ASSERT_EQ(fs::file_size(dir / "new.idb"), 4096u);
    Bytes card(1u << 20, 0);
    for (std::size_t i = 0; i < 4096; ++i) card[64 * 512 + i] = static_cast<std::uint8_t>((i * 37 + 11) % 256);
    vt::write_bytes(dir / "card.img", card);
    const RunResult r = vt::run_writer({"--sector", "64", "--backup", "old.bak", "new.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vt::read_bytes(dir / "old.bak"),
              vt::read_bytes(fs::path(VORLINK_SOURCE_DIR) / "tests/cli/write/fixtures/sector64-v2.backup"));
}

// The same write run twice with the same --backup: the second is refused and
// the first backup, the only copy of the original bytes, stays; it puts the
// card back as it was before the first.
TEST_F(WriteCard, ASecondRunNeverReplacesTheBackup)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    Bytes card = vt::read_bytes(dir / "card.img");
    const Bytes old = vt::pattern(legacy.size(), 7);
    std::copy(old.begin(), old.end(), card.begin() + 64 * kSector);
    vt::write_bytes(dir / "card.img", card);
    const std::vector<std::string> args = {"--sector", "64", "--backup", "orig.bak", "legacy.idb", "card.img"};

    RunResult r = vt::run_writer(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes kept = vt::read_bytes(dir / "orig.bak");
    r = vt::run_writer(args, dir.path());
    EXPECT_EQ(r.err, "vorlink-write: orig.bak: exists, and a backup never replaces a file (name another --backup)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(vt::read_bytes(dir / "orig.bak"), kept);

    r = vt::run_writer({"--restore", "orig.bak", "card.img"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), card);
}

// A range past the card's end reads nothing there, and the plan claims
// nothing of what it replaces: no "replaces" line, "replaces": null; no
// sector value wraps a byte count into a claim.
TEST_F(WriteCard, APastEndPlanMakesNoClaimOfWhatItReplaces)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    for (const char* sector : {"8157", "36028797018963968", "18446744073709551615"}) {
        SCOPED_TRACE(sector);
        RunResult r = vt::run_writer({"--dry-run", "--sector", sector, "legacy.idb", "card.img"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("range: sector"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("replaces"), std::string::npos) << r.out;
        r = vt::run_writer({"--json", "--dry-run", "--sector", sector, "legacy.idb", "card.img"}, dir.path());
        EXPECT_EQ(r.status, 1);
        const nlohmann::json j = nlohmann::json::parse(r.out);
        ASSERT_TRUE(j.contains("replaces"));
        EXPECT_TRUE(j["replaces"].is_null()) << j["replaces"];
        EXPECT_EQ(j["first"], std::stoull(sector));
    }
    // Within the card, the claim stands.
    const RunResult r = vt::run_writer({"--json", "-n", "--sector", "8123", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(nlohmann::json::parse(r.out)["replaces"], "zeros");
}

// True when the card holds file at sector, byte for byte.
bool holds_at(const Bytes& card, std::uint64_t sector, const Bytes& file)
{
    const std::size_t at = static_cast<std::size_t>(sector * kSector);
    return card.size() >= at + file.size() && std::equal(file.begin(), file.end(), card.begin() + static_cast<std::ptrdiff_t>(at));
}

// Three writes in one run on a GPT card: the idblock at sectors 64 and 1024
// and a raw second stage in the gap after partition 2, planned and written
// in the order given, each read back; the table as sgdisk and sfdisk saw it,
// nothing else of the card changed; one --backup keeps the three ranges and
// --restore puts the card back as it was.
TEST_F(WriteCard, ThreeWritesInOneRun)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    REQUIRE_CARD_TOOL("sgdisk", "gdisk");
    const Bytes second = vt::pattern(700001, 12);  // 1368 sectors: 6144..7511
    vt::write_bytes(dir / "second.itb", second);
    vt::write_at_sector(dir / "card.img", 6144, vt::pattern(4 * kSector, 13));  // what the gap held
    const Bytes before = vt::read_bytes(dir / "card.img");
    const std::string table = table_of("card.img");
    const std::string verified = shell("sgdisk -v card.img").out;
    const std::vector<std::string> args = {"--backup", "old.bak", "--sector", "64", "legacy.idb", "--sector", "1024",
                                           "legacy.idb", "--sector", "6144", "--raw", "second.itb", "card.img"};
    const auto plan = vt::lines({"card: card.img, disk image, 4194304 bytes (8192 sectors), GPT partition table",
                                 "  partition 1: sectors 2048..4095  boot", "  partition 2: sectors 4096..6143  root",
                                 "file: legacy.idb, legacy idblock, 18432 bytes", "range: sectors 64..99",
                                 "overlaps: nothing", "replaces: zeros", "file: legacy.idb, legacy idblock, 18432 bytes",
                                 "range: sectors 1024..1059", "overlaps: nothing", "replaces: zeros",
                                 "file: second.itb, raw, 700001 bytes", "range: sectors 6144..7511", "overlaps: nothing",
                                 "replaces: other data"});

    std::vector<std::string> dry = args;
    dry.insert(dry.begin(), "-n");
    RunResult r = vt::run_writer(dry, dir.path());
    EXPECT_EQ(r.out, plan + "dry run: nothing written\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "old.bak"));

    r = vt::run_writer(args, dir.path());
    EXPECT_EQ(r.out, plan + vt::lines({"kept: old.bak, what sectors 64..99, sectors 1024..1059 and sectors 6144..7511 held",
                                       "written: sectors 64..99 of card.img, read back and the same",
                                       "written: sectors 1024..1059 of card.img, read back and the same",
                                       "written: sectors 6144..7511 of card.img, read back and the same"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Bytes expected = before;
    std::copy(legacy.begin(), legacy.end(), expected.begin() + 64 * kSector);
    std::copy(legacy.begin(), legacy.end(), expected.begin() + 1024 * kSector);
    std::copy(second.begin(), second.end(), expected.begin() + 6144 * kSector);
    const Bytes after = vt::read_bytes(dir / "card.img");
    EXPECT_TRUE(holds_at(after, 64, legacy));
    EXPECT_TRUE(holds_at(after, 1024, legacy));
    EXPECT_TRUE(holds_at(after, 6144, second));
    EXPECT_TRUE(after == expected) << "the card changed outside the three ranges";
    EXPECT_EQ(table_of("card.img"), table);
    EXPECT_EQ(shell("sgdisk -v card.img").out, verified);
    // The two idblocks verify where they were put.
    EXPECT_EQ(vt::run_inspect({"verify", "--sector", "1024", "card.img"}, dir.path()).status, 0);

    r = vt::run_writer({"--restore", "old.bak", "card.img"}, dir.path());
    EXPECT_NE(r.out.find("file: old.bak, backup, 700001 bytes\nrange: sectors 6144..7511\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(digest_of(dir / "card.img"), digest_of_bytes(before));
}

// The second of three writes fails (a file size limit between the first
// range and the second, SIGXFSZ ignored): the first is written and read
// back, the third not started, and the words and the JSON say which.
TEST_F(WriteCard, AFailedWriteInTheMiddleStopsTheRun)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const Bytes before = vt::read_bytes(dir / "card.img");
    const std::string writer = vt::host_runnable(vt::writer_path()).string();
    const std::string args = "--sector 64 legacy.idb --sector 1000 legacy.idb --sector 120 --raw FlashData.bin card.img";
    const auto limited = [&](const std::string& options) {
        return shell("trap '' XFSZ; ulimit -f 100; exec '" + writer + "' " + options + args);
    };

    RunResult r = limited("");
    EXPECT_EQ(r.err, "vorlink-write: cannot write card.img at sector 1000: File too large; sectors 1000..1035 not, or "
                     "only in part; what they held was not kept (no --backup)\n"
                     "vorlink-write: not started: sectors 120..129 of card.img (FlashData.bin), which the run did not "
                     "reach\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("replaces: zeros\nwritten: sectors 64..99 of card.img, read back and the same\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("written: sectors 1000"), std::string::npos) << r.out;
    Bytes expected = before;
    std::copy(legacy.begin(), legacy.end(), expected.begin() + 64 * kSector);
    EXPECT_TRUE(vt::read_bytes(dir / "card.img") == expected) << "only the first range is written";

    vt::write_bytes(dir / "card.img", before);
    r = limited("--json ");
    EXPECT_EQ(r.status, 1);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["written"], false);
    EXPECT_FALSE(j.contains("verified"));
    EXPECT_EQ(j["failed"], nlohmann::json::parse(R"({"stage": "write", "sector": 1000})"));
    EXPECT_FALSE(j.contains("first")) << "a run of several writes gives them in writes alone";
    ASSERT_EQ(j["writes"].size(), 3u);
    EXPECT_EQ(j["writes"][0]["state"], "done");
    EXPECT_EQ(j["writes"][0]["verified"], true);
    EXPECT_EQ(j["writes"][1]["state"], "failed");
    EXPECT_EQ(j["writes"][1]["written"], false);
    EXPECT_EQ(j["writes"][1]["failed"]["sector"], 1000);
    EXPECT_EQ(j["writes"][2]["state"], "not-started");
    EXPECT_EQ(j["writes"][2]["file_type"], "raw");
    EXPECT_EQ(j["writes"][2]["first"], 120);
}

// --quiet: nothing on standard output, the card written all the same; a
// refusal still on standard error with its status; --json still prints.
TEST_F(WriteCard, QuietPrintsNothingButFailures)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    RunResult r = vt::run_writer({"--quiet", "--sector", "64", "--backup", "old.bak", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(holds_at(vt::read_bytes(dir / "card.img"), 64, legacy));
    EXPECT_TRUE(fs::exists(dir / "old.bak"));

    r = vt::run_writer({"-n", "--sector", "100", "legacy.idb", "--quiet", "card.img"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0) << r.err;

    const std::string before = digest_of(dir / "card.img");
    r = vt::run_writer({"--sector", "2040", "legacy.idb", "card.img", "--quiet"}, dir.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, diagnostics({over("sectors 2040..2075", kPart1)}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(digest_of(dir / "card.img"), before);

    r = vt::run_writer({"--quiet", "--json", "-n", "--sector", "100", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["first"], 100);
}

// Results that standard output refuses (/dev/full) end the run with one
// line that says so and the status of an I/O error, as in vorlink-inspect;
// a run that was refused keeps its own status, and a write goes ahead
// whatever became of its plan's words. --quiet prints nothing, so nothing
// is refused.
TEST_F(WriteCard, ResultsStandardOutputRefusesAreAnIoError)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const std::string full = "vorlink-write: standard output: No space left on device\n";
    struct Case {
        const char* args;
        std::string err;
        int status;
        bool written;  // legacy.idb at sector 64 once the run ends
    };
    const std::vector<Case> cases = {
        {"-n --sector 64 legacy.idb card.img", full, 2, false},
        {"--json -n --sector 64 legacy.idb card.img", full, 2, false},
        {"--help", full, 2, false},
        {"--version", full, 2, false},
        {"--sector 2040 legacy.idb card.img", diagnostics({over("sectors 2040..2075", kPart1)}) + full, 1, false},
        {"--sector 64 legacy.idb card.img", full, 2, true},
        {"--json --sector 64 legacy.idb card.img", full, 2, true},
        {"--quiet --sector 64 legacy.idb card.img", "", 0, true},
    };
    const Bytes before = vt::read_bytes(dir / "card.img");
    const std::string writer = vt::host_runnable(vt::writer_path()).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        vt::write_bytes(dir / "card.img", before);
        const RunResult r = shell("exec '" + writer + "' " + c.args + " >/dev/full");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(holds_at(vt::read_bytes(dir / "card.img"), 64, legacy), c.written);
    }
}

// With one pair the forms of a single write hold as they always have: the
// options anywhere, --raw anywhere for its one FILE; a raw file in a gap is
// written and read back, and the same file without --raw is refused.
TEST_F(WriteCard, OnePairTakesItsOptionsAnywhere)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    RunResult r = vt::run_writer({"legacy.idb", "card.img", "--sector", "64"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holds_at(vt::read_bytes(dir / "card.img"), 64, legacy));

    const Bytes data = vt::read_bytes(dir / "FlashData.bin");
    const std::string before = digest_of(dir / "card.img");
    r = vt::run_writer({"--sector", "6144", "FlashData.bin", "card.img"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(digest_of(dir / "card.img"), before);
    r = vt::run_writer({"FlashData.bin", "--sector", "6144", "card.img", "--raw"}, dir.path());
    EXPECT_NE(r.out.find("\nfile: FlashData.bin, raw, 5000 bytes\nrange: sectors 6144..6153\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("written: sectors 6144..6153 of card.img, read back and the same\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(holds_at(vt::read_bytes(dir / "card.img"), 6144, data));
    const nlohmann::json j =
        nlohmann::json::parse(vt::run_writer({"--json", "-n", "--raw", "--sector", "6144", "FlashData.bin", "card.img"},
                                             dir.path())
                                  .out);
    EXPECT_EQ(j["file_type"], "raw");
    EXPECT_EQ(j["replaces"], "same");
    ASSERT_EQ(j["writes"].size(), 1u);
    EXPECT_EQ(j["writes"][0]["file_type"], "raw");
}

using vt::LoopDevice;
using WriteLoop = WriteCard;

TEST_F(WriteLoop, WritesToADiskAndReadsBack)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const std::string table = table_of("card.img");
    {
        LoopDevice loop(dir.path(), "card.img");
        SKIP_UNLESS_ATTACHED(loop);
        const RunResult r = vt::run_writer({"--sector", "64", "legacy.idb", loop.device()}, dir.path());
        EXPECT_NE(r.out.find("card: " + loop.device() + ", disk, 4194304 bytes (8192 sectors), GPT partition table\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("written: sectors 64..99 of " + loop.device() + ", read back and the same\n"),
                  std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        const RunResult verified = vt::run_inspect({"verify", loop.device()}, dir.path());
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    }
    EXPECT_EQ(table_of("card.img"), table);
    const Bytes card = vt::read_bytes(dir / "card.img");
    EXPECT_TRUE(std::equal(legacy.begin(), legacy.end(), card.begin() + 64 * kSector));
}

// A disk in use, each way a loop device shows it, refused, and the image
// behind it unchanged: held exclusively by another program (as a mount or
// another writer holds it), read-only (a card's lock switch), mounted, and
// the image behind a mounted device named by its own path. Each case may
// check more while the device is so (also), and once it is unmounted.
TEST_F(WriteLoop, DisksInUseAreRefusedAndLeftAsTheyWere)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    struct Case {
        const char* name;
        const char* image;    // card.img, or fs.img: an ext2 file system
        const char* options;  // losetup's
        bool hold;            // opened O_EXCL by the test while the writer runs
        bool mount;
        bool byImage;         // CARD is a link to the image, not the device
        // The diagnostic, of the device and the mount point.
        std::function<std::string(const std::string&, const std::string&)> err;
        std::function<void(const std::string&)> also{};
        std::function<void(const std::string&)> unmounted{};
    };
    const auto run = [&](const std::string& card) {
        return vt::run_writer({"--sector", "64", "legacy.idb", card}, dir.path());
    };
    const Case cases[] = {
        {"Busy", "card.img", "", true, false, false,
         [](const std::string& dev, const std::string&) {
             return dev + ": is busy (another program has it open exclusively)";
         },
         // vorlink's own outputs never land on a disk.
         [&](const std::string& dev) {
             const RunResult r = vt::run_tool({"idb", "-o", dev, "FlashData.bin", "FlashBoot.bin"}, dir.path());
             EXPECT_NE(r.out.find("Error:output " + dev +
                                  " is a block device,write boot blocks to a card with vorlink-write\n"),
                       std::string::npos)
                 << r.out;
             EXPECT_NE(r.status, 0);
         }},
        {"ReadOnly", "card.img", "-r", false, false, false,
         [](const std::string& dev, const std::string&) {
             return dev + ": is read-only (a card's lock switch, a read-only device or file)";
         },
         // A dry run, which opens the card read-only, goes through.
         [&](const std::string& dev) {
             const RunResult r = vt::run_writer({"--dry-run", "--sector", "64", "legacy.idb", dev}, dir.path());
             EXPECT_EQ(r.err, "");
             EXPECT_EQ(r.status, 0);
             EXPECT_NE(r.out.find("replaces: zeros\ndry run: nothing written\n"), std::string::npos) << r.out;
         }},
        {"Mounted", "fs.img", "", false, true, false,
         [](const std::string& dev, const std::string& mnt) { return dev + ": is mounted on " + mnt; }},
        {"ImageBehindAMountedDisk", "fs.img", "", false, true, true,
         [](const std::string& dev, const std::string& mnt) {
             return "alias.img: is behind " + dev + ", which is mounted on " + mnt;
         },
         [&](const std::string&) {
             const RunResult dry = vt::run_writer({"-n", "--sector", "64", "legacy.idb", "fs.img"}, dir.path());
             EXPECT_EQ(dry.status, 1) << "a dry run says the same";
         },
         // Unmounted, the loop device is the card; its file is no backup,
         // and the file system on it is never written over.
         [&](const std::string& dev) {
             const RunResult r =
                 vt::run_writer({"--sector", "64", "--backup", "alias.img", "legacy.idb", dev}, dir.path());
             EXPECT_EQ(r.err, "vorlink-write: alias.img: the backup would replace the card or the file written\n"
                              "vorlink-write: " + dev + ": holds ext2 on the whole card\n");
             EXPECT_EQ(r.status, 1);
         }},
    };
    const std::string mnt = (dir / "mnt").string();
    std::string notHere;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.image) == "fs.img" && !fs::exists(dir / "fs.img")) {
            if (const std::string why = vt::missing_tool("mkfs.ext2", "e2fsprogs"); !why.empty()) {
                if (vt::card_tools_required()) ADD_FAILURE() << why;
                notHere += std::string(" ") + c.name + " (" + why + ")";
                continue;
            }
            ASSERT_EQ(shell("truncate -s 1M fs.img").status, 0);
            const RunResult made = shell("mkfs.ext2 -q fs.img");
            ASSERT_EQ(made.status, 0) << made.err;
            fs::create_symlink("fs.img", dir / "alias.img");
            fs::create_directory(dir / "mnt");
        }
        const Bytes before = vt::read_bytes(dir / c.image);
        {
            LoopDevice loop(dir.path(), c.image, c.options);
            SKIP_UNLESS_ATTACHED(loop);
            const std::string& dev = loop.device();
            if (c.mount && shell("mount -o ro " + dev + " mnt").status != 0) {
                notHere += std::string(" ") + c.name + " (mounting is refused here)";
                continue;
            }
            const int held = c.hold ? ::open(dev.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC) : -1;
            if (c.hold) {
                ASSERT_GE(held, 0);
            }
            const RunResult r = run(c.byImage ? std::string("alias.img") : dev);
            if (c.also) c.also(dev);
            if (held >= 0) ::close(held);
            if (c.mount) {
                EXPECT_EQ(shell("umount mnt").status, 0);
            }
            EXPECT_EQ(r.err, "vorlink-write: " + c.err(dev, mnt) + "\n");
            EXPECT_EQ(r.status, 1);
            if (c.unmounted) c.unmounted(dev);
        }
        EXPECT_EQ(vt::read_bytes(dir / c.image), before);
    }
    if (!notHere.empty()) GTEST_SKIP() << "not run here:" << notHere;
}

// A partition of a disk. Where the kernel makes no partitions of a loop
// device, partx adds them; where no udev makes their nodes in /dev, the
// test makes one in its own folder from the number /sys gives. Partitions
// partx added go when the loop device is detached.
TEST_F(WriteLoop, PartitionIsRefused)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    REQUIRE_CARD_TOOL("partx", "util-linux");
    const Bytes before = vt::read_bytes(dir / "card.img");
    std::string name;
    {
        LoopDevice loop(dir.path(), "card.img");
        SKIP_UNLESS_ATTACHED(loop);
        name = fs::path(loop.device()).filename().string() + "p1";
        const fs::path sysDev = fs::path("/sys/class/block") / name / "dev";
        if (!fs::exists(sysDev)) {
            const RunResult added = shell("partx -a " + loop.device());
            ASSERT_EQ(added.status, 0) << added.err;
        }
        ASSERT_TRUE(fs::exists(sysDev)) << "partx added no " << name;
        std::string partition = "/dev/" + name;
        struct stat st {};
        if (::stat(partition.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
            unsigned maj = 0, min = 0;
            char colon = 0;
            std::ifstream in(sysDev);
            ASSERT_TRUE(in >> maj >> colon >> min) << sysDev;
            partition = (dir / name).string();
            ASSERT_EQ(::mknod(partition.c_str(), S_IFBLK | 0600, makedev(maj, min)), 0) << std::strerror(errno);
        }
        const RunResult r = vt::run_writer({"--sector", "64", "legacy.idb", partition}, dir.path());
        EXPECT_EQ(r.err, "vorlink-write: " + partition + ": is a partition of " + loop.device() +
                             "; boot blocks go on the whole disk\n");
        EXPECT_EQ(r.status, 1);
    }
    // The kernel drops them as the device goes; a moment is allowed.
    for (int i = 0; i < 20 && fs::exists(fs::path("/sys/class/block") / name); ++i) ::usleep(50'000);
    EXPECT_FALSE(fs::exists(fs::path("/sys/class/block") / name)) << name << " outlived its loop device";
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), before);
}

// A loader image, of a length that is no whole number of sectors, written
// and read back to its last byte.
TEST_F(WriteCard, WritesALoaderImage)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    vt::write_bytes(dir / "ddr.bin", vt::pattern(3001, 3));
    ASSERT_EQ(vt::run_tool({"pack", "-c", "-QXF3", "-v", "1.0", "-1", "ddr.bin", "-3", "FlashData.bin", "-o", "image.bin"},
                           dir.path())
                  .status,
              0);
    const Bytes image = vt::read_bytes(dir / "image.bin");
    ASSERT_NE(image.size() % kSector, 0u);
    const RunResult r = vt::run_writer({"--sector", "64", "image.bin", "card.img"}, dir.path());
    EXPECT_NE(r.out.find("file: image.bin, loader image, " + std::to_string(image.size()) + " bytes\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes card = vt::read_bytes(dir / "card.img");
    EXPECT_TRUE(std::equal(image.begin(), image.end(), card.begin() + 64 * kSector));
    EXPECT_EQ(card[64 * kSector + image.size()], 0) << "nothing past the image's last byte";
    EXPECT_EQ(vt::run_inspect({"verify", "--sector", "64", "card.img"}, dir.path()).status, 0);
}

// vorlink makes no file among the device nodes: pack, idb and a
// configuration run refuse such an output before writing anything.
TEST(WriteOutputs, VorlinkMakesNoFileInDev)
{
    vt::TempDir dir;
    vt::write_bytes(dir / "a.bin", vt::pattern(3000, 1));
    vt::write_text(dir / "job.ini", "[CHIP_NAME]\nNAME=QXF3\n[VERSION]\nMAJOR=1\nMINOR=0\n[CODE471_OPTION]\nNUM=1\n"
                                   "Path1=a.bin\n[LOADER_OPTION]\nNUM=1\nLOADER1=FlashData\nFlashData=a.bin\n"
                                   "[OUTPUT]\nPATH=/dev/vorlink-no-such-disk\n");
    const std::string line = "Error:output /dev/vorlink-no-such-disk is no device,and no file is made under /dev\n";
    const std::vector<std::vector<std::string>> runs = {
        {"idb", "-o", "/dev/vorlink-no-such-disk", "a.bin", "a.bin"},
        {"pack", "-c", "-QXF3", "-v", "1.0", "-1", "a.bin", "-3", "a.bin", "-o", "/dev/vorlink-no-such-disk"},
        {"job.ini"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args.front());
        const RunResult r = vt::run_tool(args, dir.path());
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_NE(r.status, 0);
        expect_nothing_in_dev("/dev/vorlink-no-such-disk");
    }
}

}  // namespace

namespace {

// /dev bound at a folder of the test's for its life, and always unbound.
class DevBoundAt {
public:
    explicit DevBoundAt(const fs::path& at) : m_at(at)
    {
        fs::create_directory(at);
        m_bound = vt::shell_in(at.parent_path(), "mount --bind /dev '" + at.string() + "'").status == 0;
    }
    ~DevBoundAt()
    {
        // Detached lazily where busy: the folder must never lead to /dev once
        // the test's folder is removed.
        if (m_bound) vt::shell_in(m_at.parent_path(), "umount '" + m_at.string() + "' || umount -l '" + m_at.string() + "'");
    }
    DevBoundAt(const DevBoundAt&) = delete;
    DevBoundAt& operator=(const DevBoundAt&) = delete;
    bool bound() const { return m_bound; }

private:
    fs::path m_at;
    bool m_bound = false;
};

}  // namespace

// /dev's file system reached by another path (a bind mount of it): no
// output of the three tools is made there, each refused with its words
// before anything is made, recipe's directory included.
TEST_F(WriteCard, NoOutputIsMadeOnDevsFileSystemByAnyPath)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    vt::write_bytes(dir / "p.bin", Bytes(1000, 'a'));
    ASSERT_EQ(vt::run_tool({"idb", "-n", "-o", "small.idb", "p.bin"}, dir.path()).status, 0);
    const DevBoundAt dev(dir / "d");
    if (!dev.bound()) GTEST_SKIP() << "mount --bind is refused here";
    const std::string name = "vorlink-test-" + std::to_string(::getpid());
    const std::string at = "d/" + name;
    struct Case {
        const char* what;
        RunResult result;
        std::string words;  // in the output or the diagnostics
    };
    const std::vector<Case> cases = {
        {"vorlink idb", vt::run_tool({"idb", "-n", "-o", at, "p.bin"}, dir.path()),
         "Error:output " + at + " is no device,and no file is made under /dev\n"},
        {"vorlink-inspect extract", vt::run_inspect({"extract", "-o", at, "small.idb", "image0"}, dir.path()),
         "vorlink-inspect: " + at + ": Operation not permitted\n"},
        {"vorlink-inspect recipe", vt::run_inspect({"recipe", "-o", at, "small.idb"}, dir.path()),
         "vorlink-inspect: " + at + ": Operation not permitted\n"},
        {"vorlink-write --backup", vt::run_writer({"--sector", "64", "--backup", at, "small.idb", "card.img"}, dir.path()),
         "vorlink-write: " + at + ": would be made among the device nodes (name a file on a disk's file system for "
                                  "--backup)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(c.result.status, 0);
        EXPECT_NE((c.result.out + c.result.err).find(c.words), std::string::npos) << c.result.out << c.result.err;
        expect_nothing_in_dev(fs::path("/dev") / name);
    }
    // Beside the bound folder the same outputs are made: the file system
    // decides, not a word of the path.
    EXPECT_EQ(vt::run_inspect({"extract", "-o", name, "small.idb", "image0"}, dir.path()).status, 0);
}
