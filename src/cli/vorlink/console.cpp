// SPDX-License-Identifier: MIT
#include "cli/vorlink/console.h"

#include <cstdio>

void say(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
