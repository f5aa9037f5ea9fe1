// SPDX-License-Identifier: MIT
#include "cli/commands.h"

int main(int argc, char** argv)
{
    // A POSIX shell sees only eight bits: -14 arrives as 242.
    return vorlink_main(argc, argv);
}
