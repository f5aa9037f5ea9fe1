// SPDX-License-Identifier: MIT
#pragma once

// The front end: dispatch on the first argument and the four jobs. Every
// handler returns the status of the run (0 or a negative code).

#include <new>
#include <string>

#include "cli/vorlink/statuses.h"
#include "cli/vorlink/console.h"

namespace vorlink_cli {

// The whole run: banner, choice of the job, its status. Nothing is thrown out
// of it (see run_guarded).
int vorlink_main(int argc, char** argv);

// Status of a run stopped by an exception: memory ran out, or a fault no
// command reports by itself.
inline constexpr int kStatusStopped = status::kStopped;

// The status of job(), or kStatusStopped after one line, "Error:out of
// memory" for an allocation failure or "Error:unexpected failure" for any
// other exception. The stack is unwound first, so a half-written output is
// discarded as on any failure. Printing the line allocates nothing (a quiet
// run holds its failure lines: if that fails, they are written at once).
template <class Job>
int run_guarded(Job&& job) noexcept
{
    try {
        return job();
    } catch (const std::bad_alloc&) {
        say_error("Error:out of memory");
    } catch (...) {
        say_error("Error:unexpected failure");
    }
    return kStatusStopped;
}

// Option-driven commands; argv[1] is the command word.
int pack_command(int argc, char** argv);
int unpack_command(int argc, char** argv);
int idb_command(int argc, char** argv);

// The configuration-file pack, driven by the INI file argv[1]; its further
// arguments are the options of the run (--strict, --quiet, --depfile).
int config_command(int argc, char** argv);

// Help texts.
void usage();
void pack_usage();
void unpack_usage();
void idb_usage();

}  // namespace vorlink_cli
