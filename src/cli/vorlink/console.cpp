// SPDX-License-Identifier: MIT
#include "cli/vorlink/console.h"

#include <cstdio>

#include "util/output.h"

namespace {

std::FILE* g_lines = stdout;
bool g_holding = false;
std::string g_held;

void write_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), g_lines);
    std::fputc('\n', g_lines);
    std::fflush(g_lines);
}

void write_held()
{
    g_holding = false;
    if (g_held.empty()) return;
    std::fwrite(g_held.data(), 1, g_held.size(), g_lines);
    std::fflush(g_lines);
    g_held.clear();
}

}  // namespace

void say(std::string_view line)
{
    if (g_holding) {
        try {
            g_held.append(line);
            g_held.push_back('\n');
            return;
        } catch (...) {
            // No memory to hold it (the run is ending for want of it): out
            // with everything now.
            write_held();
        }
    }
    write_line(line);
}

void hold_lines()
{
    g_holding = true;
}

void outputs_known(const std::vector<std::string>& outputs)
{
    for (const std::string& output : outputs) {
        if (!output.empty() && is_standard_output(output)) g_lines = stderr;
    }
    write_held();
}

void release_lines()
{
    write_held();
}
