// SPDX-License-Identifier: MIT
#include "cli/vorlink/console.h"

#include <cstdio>

#include "util/output.h"

namespace vorlink_cli {

namespace {

struct Held {
    bool failure;
    std::string text;
};

std::FILE* g_lines = stdout;
bool g_holding = false;
bool g_quiet = false;
std::vector<Held> g_held;

void write_line(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), g_lines);
    std::fputc('\n', g_lines);
    std::fflush(g_lines);
}

void write_held()
{
    g_holding = false;
    for (const Held& line : g_held) write_line(line.text);
    g_held.clear();
}

void emit(bool failure, std::string_view line)
{
    // Quiet, a line that says nothing failed is never printed, and one that
    // does waits for the end of the run.
    if (g_quiet && !failure) return;
    if (g_holding || g_quiet) {
        try {
            g_held.push_back(Held{failure, std::string(line)});
            return;
        } catch (...) {
            // No memory to hold it (the run is ending for want of it): out
            // with everything now.
            write_held();
        }
    }
    write_line(line);
}

}  // namespace

void say(std::string_view line)
{
    emit(false, line);
}

void say_error(std::string_view line)
{
    emit(true, line);
}

void note(std::string_view what)
{
    std::string line = "vorlink: warning: ";
    line.append(what);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void warn(std::string_view what)
{
    std::string line(what);
    line.append(", ignored (--strict refuses it)");
    note(line);
}

void hold_lines()
{
    g_holding = true;
}

void be_quiet()
{
    g_quiet = true;
}

void outputs_known(const std::vector<std::string>& outputs)
{
    for (const std::string& output : outputs) {
        if (!output.empty() && is_standard_output(output)) g_lines = stderr;
    }
    if (!g_quiet) {
        write_held();
        return;
    }
    // What was held before the run knew it is quiet (the banner, the echo
    // of its options) is not printed.
    std::erase_if(g_held, [](const Held& line) { return !line.failure; });
    g_holding = false;
}

void release_lines(int status)
{
    if (g_quiet) {
        // A quiet run is read by a build system: what failed goes where its
        // errors are looked for.
        std::erase_if(g_held, [&](const Held& line) { return status == 0 || !line.failure; });
        g_lines = stderr;
    }
    write_held();
}

}  // namespace vorlink_cli
