// SPDX-License-Identifier: MIT
#include "cli/write/write.h"

namespace write_cli {

const char* help_text()
{
    return "Usage: vorlink-write --sector N [OPTION]... FILE CARD\n"
           "  or:  vorlink-write [OPTION]... --sector N [--raw] FILE\n"
           "                     --sector N [--raw] FILE... CARD\n"
           "  or:  vorlink-write --restore OLD [--dry-run] CARD\n"
           "Write FILE, an idblock or a loader image that verifies (or with --raw any\n"
           "file), to CARD (a disk image or a whole disk) at sector N, then read it\n"
           "back and compare. Several --sector N FILE pairs are planned together and\n"
           "written one after the other, each read back before the next; nothing is\n"
           "written unless none of them is refused.\n"
           "\n"
           "Nothing is written when CARD does not exist, is a partition, is mounted,\n"
           "held, busy or holds the running system, when a write would grow an\n"
           "image or run past a disk's end, when it would overwrite the partition\n"
           "table or a partition, or when two of the writes share a sector.\n"
           "\n"
           "  --sector N       the sector to write at (the board's boot ROM decides);\n"
           "                   given again, each --sector N takes the FILE after it\n"
           "  --raw            write FILE as it is, with no check of what it holds;\n"
           "                   with several pairs, given between --sector N and its\n"
           "                   FILE, for that pair alone\n"
           "  -n, --dry-run    check and print the plan; write nothing\n"
           "  --force-overlap  write over the table or a partition, saying what\n"
           "  --backup OLD     keep what the writes replace in OLD, a new file, first\n"
           "  --restore OLD    put the bytes kept in OLD back where they came from\n"
           "  --json           print the plan and the result as JSON\n"
           "  --quiet          print nothing but failures and refusals (on standard\n"
           "                   error); --json still prints its document\n"
           "  --sector-size B  CARD's logical sector size (512, 1024, 2048, 4096)\n"
           "                   for an image that does not tell it; N stays a\n"
           "                   512-byte sector\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Exit status: 0 written and read back the same (or a dry run with nothing\n"
           "refused), 1 refused or a write or read-back failed, 2 usage or a file\n"
           "that cannot be read; 128 + the signal's number when SIGINT, SIGTERM or\n"
           "SIGHUP stopped the run once the ranges were written and read back.\n";
}

}  // namespace write_cli
