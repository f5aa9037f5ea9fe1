// SPDX-License-Identifier: MIT
#include "cli/vorlink/commands.h"

int main(int argc, char** argv)
{
    return vorlink_cli::vorlink_main(argc, argv);
}
