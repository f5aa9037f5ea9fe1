// SPDX-License-Identifier: MIT
// End-to-end: vorlink-write on card images made here with sfdisk, and on loop
// devices where the machine allows them. Every refusal leaves the card as it
// was, byte for byte; a write is read back, verifies, and leaves the table as
// sfdisk saw it; a backup puts the card back exactly. Every loop device a
// test attaches is detached, whatever the test finds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cards.h"
#include "support/tool.h"

namespace {

using vt::Bytes;
using vt::RunResult;

constexpr std::size_t kSector = 512;
const char* const kGpt = "label: gpt\nstart=2048, size=40960, name=boot\nstart=43008, name=root\n";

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

    void make_card(const std::string& name, std::size_t sectors = vt::kCardSectors)
    {
        vt::make_card(dir.path(), name, kGpt, {}, sectors);
    }

    std::string table_of(const std::string& name) { return shell("sfdisk -d " + name).out; }
};

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // card.img is the card the test made
    std::string line;               // the diagnostic, after "vorlink-write: "
    int status;
};

const RefusalCase kRefusals[] = {
    {"NoSuchCard", {"--sector", "64", "legacy.idb", "/dev/vorlink-no-such-card"},
     "/dev/vorlink-no-such-card: no such disk image or device (nothing is created)", 1},
    {"Directory", {"--sector", "64", "legacy.idb", "folder"}, "folder: is a directory", 1},
    {"CharacterDevice", {"--sector", "64", "legacy.idb", "/dev/null"}, "/dev/null: is a character device, not a disk", 1},
    {"Fifo", {"--sector", "64", "legacy.idb", "fifo"}, "fifo: is a FIFO, not a disk image", 1},
    {"GrowsTheImage", {"--sector", "131060", "legacy.idb", "card.img"},
     "card.img: sectors 131060..131095 reach past the image's end (131072 sectors); an image is never extended", 1},
    {"OverTheMbr", {"--sector", "0", "legacy.idb", "card.img"},
     "card.img: sectors 0..35 would overwrite the MBR (sector 0) (--force-overlap writes anyway)", 1},
    {"OverThePrimaryEntries", {"--sector", "16", "legacy.idb", "card.img"},
     "card.img: sectors 16..51 would overwrite the primary GPT entries (sectors 2..33) (--force-overlap writes anyway)",
     1},
    {"AcrossPartitionOne", {"--sector", "2040", "legacy.idb", "card.img"},
     "card.img: sectors 2040..2075 would overwrite partition 1 (sectors 2048..43007) (--force-overlap writes anyway)", 1},
    {"OverTheBackupEntries", {"--sector", "131020", "legacy.idb", "card.img"},
     "card.img: sectors 131020..131055 would overwrite the backup GPT entries (sectors 131039..131070) "
     "(--force-overlap writes anyway)",
     1},
    {"FileDoesNotVerify", {"--sector", "64", "broken.idb", "card.img"},
     "broken.idb: does not verify (1 problem; vorlink-inspect verify tells which)", 1},
    {"FileIsNoBootBlock", {"--sector", "64", "FlashData.bin", "card.img"}, "FlashData.bin: is no idblock or loader image",
     1},
    {"FileIsTheCard", {"--sector", "64", "card.img", "card.img"}, "card.img: is the card itself", 1},
    {"BackupOverTheCard", {"--sector", "64", "--backup", "card.img", "legacy.idb", "card.img"},
     "card.img: the backup would replace the card or the file written", 1},
    {"NoSector", {"legacy.idb", "card.img"}, "--sector N is required: the sector the board's boot ROM reads", 2},
    {"BadSector", {"--sector", "6x", "legacy.idb", "card.img"}, "--sector must be a sector number, not '6x'", 2},
    {"MissingFile", {"--sector", "64", "nothing.idb", "card.img"}, "nothing.idb: No such file or directory", 2},
};

class Refusals : public WriteCard, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, NothingIsWritten)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const RefusalCase& c = GetParam();
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    Bytes broken = vt::read_bytes(dir / "new.idb");
    broken.back() ^= 1;  // the image's SHA-256 no longer matches
    vt::write_bytes(dir / "broken.idb", broken);
    const Bytes before = vt::read_bytes(dir / "card.img");

    const RunResult r = vt::run_writer(c.args, dir.path());
    EXPECT_NE(r.err.find("vorlink-write: " + c.line + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), before);
    EXPECT_FALSE(std::filesystem::exists("/dev/vorlink-no-such-card"));
}

INSTANTIATE_TEST_SUITE_P(Card, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Written at sector 64 of an image: read back, verified by the inspector, the
// partitions unchanged; the dry run before it changed nothing.
TEST_F(WriteCard, WritesReadsBackAndKeepsTheTable)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const Bytes before = vt::read_bytes(dir / "card.img");
    const std::string table = table_of("card.img");

    RunResult r = vt::run_writer({"--sector", "64", "--dry-run", "legacy.idb", "card.img"}, dir.path());
    EXPECT_EQ(r.out, vt::lines({"card: card.img, disk image, 67108864 bytes (131072 sectors), GPT partition table",
                                "  partition 1: sectors 2048..43007  boot", "  partition 2: sectors 43008..129023  root",
                                "file: legacy.idb, legacy idblock, 18432 bytes", "range: sectors 64..99",
                                "overlaps: nothing", "replaces: zeros", "dry run: nothing written"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), before);

    r = vt::run_writer({"--sector", "64", "legacy.idb", "card.img"}, dir.path());
    EXPECT_NE(r.out.find("written: sectors 64..99 of card.img, read back and the same\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes expected = before;
    std::copy(legacy.begin(), legacy.end(), expected.begin() + 64 * kSector);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), expected);
    EXPECT_EQ(table_of("card.img"), table);
    const RunResult verified = vt::run_inspect({"verify", "card.img"}, dir.path());
    EXPECT_EQ(verified.status, 0) << verified.out;

    // Forced over partition 1: written, and the plan says what it overwrote.
    r = vt::run_writer({"--sector", "2040", "--force-overlap", "legacy.idb", "card.img"}, dir.path());
    EXPECT_NE(r.out.find("overlaps: partition 1 (sectors 2048..43007)\n"), std::string::npos) << r.out;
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

    make_card("other.img", vt::kCardSectors * 2);
    r = vt::run_writer({"--restore", "old.bak", "other.img"}, dir.path());
    EXPECT_NE(r.err.find("old.bak: was taken from a card of 67108864 bytes, not from this one of 134217728\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1);

    Bytes tampered = vt::read_bytes(dir / "old.bak");
    tampered[600] ^= 1;
    vt::write_bytes(dir / "tampered.bak", tampered);
    r = vt::run_writer({"--restore", "tampered.bak", "card.img"}, dir.path());
    EXPECT_NE(r.err.find("tampered.bak: is no backup vorlink-write made, or its bytes have changed since\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1);

    r = vt::run_writer({"--restore", "old.bak", "card.img"}, dir.path());
    EXPECT_NE(r.out.find("replaces: a legacy idblock\n"), std::string::npos) << r.out;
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
        EXPECT_NE(r.out.find("card: " + loop.device() + ", disk, 67108864 bytes (131072 sectors), GPT partition table\n"),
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

// A disk another program holds exclusively (as a mount or another writer
// does): refused, the disk unchanged, and vorlink's outputs refused too.
TEST_F(WriteLoop, BusyDiskIsRefused)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const Bytes before = vt::read_bytes(dir / "card.img");
    {
        LoopDevice loop(dir.path(), "card.img");
        SKIP_UNLESS_ATTACHED(loop);
        const int held = ::open(loop.device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        ASSERT_GE(held, 0);
        RunResult r = vt::run_writer({"--sector", "64", "legacy.idb", loop.device()}, dir.path());
        ::close(held);
        EXPECT_EQ(r.err, "vorlink-write: " + loop.device() + ": is busy (another program has it open exclusively)\n");
        EXPECT_EQ(r.status, 1);

        // vorlink's own outputs never land on a disk.
        r = vt::run_tool({"idb", "-o", loop.device(), "FlashData.bin", "FlashBoot.bin"}, dir.path());
        EXPECT_NE(r.out.find("Error:output " + loop.device() +
                             " is a block device,write boot blocks to a card with vorlink-write\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.status, 0);
    }
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), before);
}

// A read-only disk (a card's lock switch): refused, as a read-only image is.
TEST_F(WriteLoop, ReadOnlyDiskIsRefused)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const Bytes before = vt::read_bytes(dir / "card.img");
    LoopDevice loop(dir.path(), "card.img", "-r");
    SKIP_UNLESS_ATTACHED(loop);
    const RunResult r = vt::run_writer({"--sector", "64", "legacy.idb", loop.device()}, dir.path());
    EXPECT_EQ(r.err, "vorlink-write: " + loop.device() +
                         ": is read-only (a card's lock switch, a read-only device or file)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(vt::read_bytes(dir / "card.img"), before);
}

// A mounted disk: a file system on a loop device, where mounting is allowed here.
TEST_F(WriteLoop, MountedDiskIsRefused)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    ASSERT_EQ(shell("truncate -s 8M fs.img").status, 0);
    if (shell("mkfs.ext2 -q fs.img").status != 0) GTEST_SKIP() << "no mkfs.ext2 here (package e2fsprogs)";
    const Bytes fsBefore = vt::read_bytes(dir / "fs.img");
    {
        LoopDevice loop(dir.path(), "fs.img");
        SKIP_UNLESS_ATTACHED(loop);
        std::filesystem::create_directory(dir / "mnt");
        if (shell("mount -o ro " + loop.device() + " mnt").status != 0) GTEST_SKIP() << "mounting is refused here";
        const RunResult r = vt::run_writer({"--sector", "64", "legacy.idb", loop.device()}, dir.path());
        shell("umount mnt");
        EXPECT_EQ(r.err, "vorlink-write: " + loop.device() + ": is mounted on " + (dir / "mnt").string() + "\n");
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(vt::read_bytes(dir / "fs.img"), fsBefore);
}

// A partition of a disk: where the kernel makes partition devices here.
TEST_F(WriteLoop, PartitionIsRefused)
{
    SKIP_UNLESS_CARDS_CAN_BE_MADE();
    const Bytes before = vt::read_bytes(dir / "card.img");
    {
        LoopDevice loop(dir.path(), "card.img", "-P");
        SKIP_UNLESS_ATTACHED(loop);
        const std::string partition = loop.device() + "p1";
        struct stat st {};
        if (::stat(partition.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
            GTEST_SKIP() << "no partition devices of loop devices here";
        }
        const RunResult r = vt::run_writer({"--sector", "64", "legacy.idb", partition}, dir.path());
        EXPECT_EQ(r.err, "vorlink-write: " + partition + ": is a partition of " + loop.device() +
                             "; boot blocks go on the whole disk\n");
        EXPECT_EQ(r.status, 1);
    }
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
        EXPECT_FALSE(std::filesystem::exists("/dev/vorlink-no-such-disk"));
    }
}

}  // namespace
