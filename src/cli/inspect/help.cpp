// SPDX-License-Identifier: MIT
// vorlink-inspect's help texts: the general one and each command's. Every
// line fits an 80-column terminal.

#include "cli/inspect/inspect.h"

namespace inspect_cli {

namespace {

// The help texts are fixed string literals with internal linkage, and the small functions at the
// end are how other files reach them. Each text is one string: the compiler joins adjacent
// literals, so every line needs its own \n, and a missing one runs two lines together. The text
// for diff is kDiffHelp in diff.cpp, so a change to diff's options touches both that text and the
// summary here. The closing exit statuses are shared by the commands; for diff, 1 means a
// difference was found rather than a failure.
constexpr const char* kMainHelp =
    "Usage: vorlink-inspect COMMAND [OPTION]... ARGUMENT...\n"
    "Show, check and take apart loader images and idblocks, also where they\n"
    "stand inside a disk image, a block device or standard input (-).\n"
    "\n"
    "Commands:\n"
    "  list [--map] [--json] FILE...   show what each file holds\n"
    "  verify [--json] FILE...         check structure, CRC-32 and SHA-256 digests\n"
    "  extract [--kind K] [--index N] -o FILE IMAGE [NAME]\n"
    "                                  write one entry of IMAGE (or payload of\n"
    "                                  an idblock), unscrambled\n"
    "  recipe -o DIR IMAGE             write the entry files and a rebuild.sh\n"
    "                                  that packs IMAGE (or builds an idblock)\n"
    "                                  again\n"
    "  diff [--json] [--ignore-time] [--boot-only] A B\n"
    "                                  what differs between two images or two\n"
    "                                  idblocks, as the format sees them; two\n"
    "                                  cards also by their contents\n"
    "\n"
    "Options:\n"
    "  --sector N       in a disk image, what starts at sector N (any command)\n"
    "  --all            on a card, search its partitions too (list, verify)\n"
    "  -h, --help       show this help; after a command, that command's help\n"
    "  -V, --version    show the version\n"
    "\n"
    "Exit status: 0 all well, 1 a check failed (diff: the files differ),\n"
    "2 usage or I/O error.\n";

// The 80-column limit applies to the printed line: quotes, the trailing \n and the backslash of an
// escape don't count. The paragraphs on --sector, --all and --sector-size stand word for word in
// kVerifyHelp too, so an edit here belongs there as well. With --sector-size 4096, one logical
// sector of the card spans eight of the 512-byte sectors shown.
constexpr const char* kListHelp =
    "Usage: vorlink-inspect list [--map] [--json] [--sector N] [--all]\n"
    "                            [--sector-size B] FILE...\n"
    "Show what each loader image or idblock holds: the header, one row per\n"
    "entry, the heads of the new idblock with the state of every SHA-256, and\n"
    "the CRC-32 of a loader image. The kind of file is told from its bytes; a\n"
    "disk image, a block device or standard input (-) is searched for every\n"
    "idblock and loader image on a 512-byte sector boundary.\n"
    "\n"
    "  --map        draw the layout: one line per region in file order\n"
    "  --json       one JSON document instead of text\n"
    "  --sector N   in a disk image, only what starts at sector N\n"
    "  --all        on a card with a partition table, search the partitions\n"
    "               too (else only what lies outside them)\n"
    "  --sector-size B  the card's logical sector size (512, 1024, 2048,\n"
    "               4096), for an image that does not tell it; every sector\n"
    "               shown stays a 512-byte one\n"
    "  -h, --help   show this help\n"
    "\n"
    "Exit status: 0 all well, 1 a file is unknown or fails a check,\n"
    "2 usage or I/O error.\n";

// The quoted patterns show users the shape of the output, so they must change along with the lines
// verify prints. Counted in 512-byte sectors, a find at sector 64 starts at byte 32768.
constexpr const char* kVerifyHelp =
    "Usage: vorlink-inspect verify [--json] [--sector N] [--all]\n"
    "                              [--sector-size B] FILE...\n"
    "Check each file: its structure, the CRC-32 trailer of a loader image, and\n"
    "every SHA-256 of a new idblock head against its image. One line per file:\n"
    "\"FILE: ok\" or what is wrong; for a disk image one line per find,\n"
    "\"FILE sector N (offset O): KIND, ok\".\n"
    "\n"
    "  --json       one JSON document instead of text\n"
    "  --sector N   in a disk image, only what starts at sector N\n"
    "  --all        on a card with a partition table, search the partitions\n"
    "               too (else only what lies outside them)\n"
    "  --sector-size B  the card's logical sector size (512, 1024, 2048,\n"
    "               4096), for an image that does not tell it; every sector\n"
    "               shown stays a 512-byte one\n"
    "  -h, --help   show this help\n"
    "\n"
    "Exit status: 0 all files sound, 1 a file fails, 2 usage or I/O error.\n";

// These rules mirror the checks in extract.cpp: kind_of takes exactly 471, 472 or loader, index_of
// takes 0 to 254 in at most three digits, and an idblock refuses --kind. A name or index that
// matches nothing exits with 2, as a usage error; 1 is for an image that is not recognised or not
// accepted.
constexpr const char* kExtractHelp =
    "Usage: vorlink-inspect extract [--kind K] [--index N] [--sector N] -o FILE\n"
    "                               IMAGE [NAME]\n"
    "Write one entry of a loader image, unscrambled, as unpack writes it.\n"
    "The entry is chosen by NAME, or by --kind and --index; --kind and --index\n"
    "narrow a NAME that several entries bear. Of an idblock, one payload:\n"
    "NAME is FlashData or FlashBoot (legacy) or imageK (new), or --index.\n"
    "\n"
    "  -o, --output FILE   where to write the entry; - for standard output\n"
    "  --kind K            471, 472 or loader\n"
    "  --index N           index of the entry within its kind, from 0\n"
    "  --sector N          in a disk image, the find at sector N\n"
    "  -h, --help          show this help\n"
    "\n"
    "Exit status: 0 written, 1 the image fails its checks, 2 usage or I/O error.\n";

// Exit status 1 carries a promise, that nothing was written, which scripts may rely on; a change
// to when recipe starts writing has to keep it or reword this line.
constexpr const char* kRecipeHelp =
    "Usage: vorlink-inspect recipe [--sector N] -o DIR IMAGE\n"
    "Write into DIR the entry files of IMAGE, the parameter files its new\n"
    "idblock heads need, and rebuild.sh: running 'sh rebuild.sh' in DIR packs\n"
    "the same image again, byte for byte, with vorlink pack. The script runs\n"
    "the vorlink found on PATH, or the one named by the VORLINK variable.\n"
    "Of an idblock: its payloads and a rebuild.sh running vorlink idb.\n"
    "\n"
    "  -o, --output DIR    the directory to write into (created when missing)\n"
    "  --sector N          in a disk image, the find at sector N\n"
    "  -h, --help          show this help\n"
    "\n"
    "Exit status: 0 written, 1 the image cannot be rebuilt (nothing written),\n"
    "2 usage or I/O error.\n";

}  // namespace

// The pointer refers to static storage: it stays valid for the whole run and must not be freed.
// The same holds for the functions below.
const char* main_help()
{
    return kMainHelp;
}
const char* list_help()
{
    return kListHelp;
}
const char* verify_help()
{
    return kVerifyHelp;
}
// read_extract passes this to settled() before it checks for -o and an image, so asking for help
// needs neither.
const char* extract_help()
{
    return kExtractHelp;
}
const char* recipe_help()
{
    return kRecipeHelp;
}

}  // namespace inspect_cli
