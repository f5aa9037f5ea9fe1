// SPDX-License-Identifier: MIT
#include "cli/write/write.h"

// Hands the command line to write_main unchanged and exits with its status.
int main(int argc, char** argv)
{
    return write_cli::write_main(argc, argv);
}
