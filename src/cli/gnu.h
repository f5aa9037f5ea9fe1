// SPDX-License-Identifier: MIT
#pragma once

// What vorlink-inspect and vorlink-write share as tools of the GNU kind:
// results on standard output (cli/results.h), diagnostics on standard error
// as "PROGRAM: message", the exit statuses 0, 1 and 2, the values of
// --sector and --sector-size, and the JSON documents both print. The
// program's name is the one run_tool was given.

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/results.h"
#include "util/text.h"

namespace gnu_cli {

// The exit statuses: all well; a check failed, or a write was refused or
// failed; usage, or a file that cannot be opened or read.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

namespace detail {
inline const char* g_program = "";
}

// The name diagnostics begin with: "vorlink-inspect", "vorlink-write".
inline const char* program()
{
    return detail::g_program;
}

// A diagnostic: "PROGRAM: message", one whole line to standard error, which
// is unbuffered.
inline void complain(const std::string& message)
{
    const std::string line = std::string(program()) + ": " + message + "\n";
    std::fputs(line.c_str(), stderr);
}

// A usage error: the message, then where the help is ("Try 'PROGRAM
// [COMMAND] --help'."); kExitUsage.
inline int usage_error(const std::string& command, const std::string& message)
{
    complain(message);
    const std::string hint = std::string("Try '") + program() + (command.empty() ? "" : " " + command) + " --help'.\n";
    std::fputs(hint.c_str(), stderr);
    return kExitUsage;
}
inline int usage_error(const std::string& message)
{
    return usage_error(std::string(), message);
}

// Why a file cannot be read, in words; the reader refuses anything but a
// regular file (or a block device where asked) with EINVAL.
inline std::string io_reason(int err)
{
    return err == EINVAL ? std::string("not a regular file") : std::string(std::strerror(err));
}

// "PATH: REASON" for a file that cannot be opened or read; kExitUsage.
inline int io_error(const std::string& path, int err)
{
    complain(printable(path) + ": " + io_reason(err));
    return kExitUsage;
}

// A sector number: decimal digits alone, no sign, no space, up to 20 of
// them and no more than max (a 64-bit sector count's largest by default).
inline std::optional<std::uint64_t> sector_of(std::string_view text,
                                              std::uint64_t max = std::numeric_limits<std::uint64_t>::max())
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || value > max) return std::nullopt;
    return value;
}

// The value of --sector, or nothing after the usage error of command (none
// for a tool without commands).
inline std::optional<std::uint64_t> take_sector(const std::string& command, const char* text,
                                                std::uint64_t max = std::numeric_limits<std::uint64_t>::max())
{
    const std::string value = text != nullptr ? text : "";
    const std::optional<std::uint64_t> sector = sector_of(value, max);
    if (!sector) usage_error(command, "--sector must be a sector number, not '" + value + "'");
    return sector;
}

// The value of --sector-size: 512, 1024, 2048 or 4096; nothing after the
// usage error for anything else.
inline std::optional<std::uint32_t> take_sector_size(const std::string& command, const char* text)
{
    const std::string value = text != nullptr ? text : "";
    for (const std::uint32_t known : {512u, 1024u, 2048u, 4096u}) {
        if (value == std::to_string(known)) return known;
    }
    usage_error(command, "--sector-size must be 512, 1024, 2048 or 4096, not '" + value + "'");
    return std::nullopt;
}

// A JSON document as both tools print it: two spaces an indent, invalid
// UTF-8 replaced by U+FFFD.
inline std::string json_text(const nlohmann::ordered_json& value)
{
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The JSON value on standard output, and its line's end.
inline void print_json(const nlohmann::ordered_json& value)
{
    cli_results::results() << json_text(value) << "\n";
}

// Everything for standard output handed to it (the results, and what went
// through stdio); the errno of the first write it refused, 0 for none.
inline int stdout_error()
{
    cli_results::results().flush();
    int err = cli_results::results().error();
    if (err == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) err = errno != 0 ? errno : EIO;
    return err;
}

// A whole run of the program named: run(argc, argv), with nothing thrown
// out of it: an exception ends it with one diagnostic, written without
// allocating (memory may have run out), and kExitUsage.
template <typename Run>
int run_tool(const char* name, int argc, char** argv, Run run) noexcept
{
    detail::g_program = name;
    const auto stopped = [name](const char* why) {
        std::fputs(name, stderr);
        std::fputs(": ", stderr);
        std::fputs(why, stderr);
        std::fputc('\n', stderr);
        return kExitUsage;
    };
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return stopped("out of memory");
    } catch (...) {
        return stopped("unexpected failure");
    }
}

}  // namespace gnu_cli
