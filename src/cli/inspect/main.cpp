// SPDX-License-Identifier: MIT
#include "cli/inspect/inspect.h"

// Hands the arguments to inspect_main and returns its exit status.
int main(int argc, char** argv)
{
    return inspect_cli::inspect_main(argc, argv);
}
