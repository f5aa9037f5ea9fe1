// SPDX-License-Identifier: MIT
#include "cli/write/write.h"

namespace write_cli {

const char* help_text()
{
    return "Usage: vorlink-write --sector N [OPTION]... FILE CARD\n"
           "  or:  vorlink-write --restore OLD [--dry-run] CARD\n"
           "Write FILE, an idblock or a loader image that verifies, to CARD (a disk\n"
           "image or a whole disk) at sector N, then read it back and compare.\n"
           "\n"
           "Nothing is written when CARD does not exist, is a partition, is mounted,\n"
           "held, busy or holds the running system, when the write would grow an\n"
           "image or run past a disk's end, or when it would overwrite the partition\n"
           "table or a partition.\n"
           "\n"
           "  --sector N       the sector to write at (the board's boot ROM decides)\n"
           "  -n, --dry-run    check and print the plan; write nothing\n"
           "  --force-overlap  write over the table or a partition, saying what\n"
           "  --backup OLD     keep what the write replaces in OLD, a new file, first\n"
           "  --restore OLD    put the bytes kept in OLD back where they came from\n"
           "  --json           print the plan and the result as JSON\n"
           "  --sector-size B  CARD's logical sector size (512, 1024, 2048, 4096)\n"
           "                   for an image that does not tell it; N stays a\n"
           "                   512-byte sector\n"
           "  --help           show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Exit status: 0 written and read back the same (or a dry run with nothing\n"
           "refused), 1 refused or the write or read-back failed, 2 usage or a file\n"
           "that cannot be read; 128 + the signal's number when SIGINT, SIGTERM or\n"
           "SIGHUP stopped the run once the range was written and read back.\n";
}

}  // namespace write_cli
