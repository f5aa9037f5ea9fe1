// SPDX-License-Identifier: MIT
#pragma once

// Fixed names: the host helpers as they have always been called (exist_file,
// exist_dir, get_file_size, SaveBufferToFile, remove_file, create_dir,
// get_now_time), kept with their names, signatures and return conventions
// for the code and tests that call them so. The rest of this file is util's
// own: the sized input (open_sized, SizedInput, file_size64) and the release
// time of a pack.
//
// The helpers through which the tool touches the build host's file system and
// clock. Paths are byte strings handed to the operating system unchanged.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "util/file.h"
#include "util/result.h"

// get_file_size() result for a file that cannot be opened (or is too large to
// describe in 32 bits).
inline constexpr unsigned int kFileSizeFailed = 0xFFFFFFFFu;

// True when the path can be reached at all (symbolic links followed).
bool exist_file(std::string path);

// False only when the path does not exist; an existing non-directory, or a
// directory that cannot be opened, counts as present.
bool exist_dir(std::string path);

// Size of a file in bytes; kFileSizeFailed when it cannot be opened, leads to
// a device, FIFO or socket (never opened), or holds 4 GiB or more. open_sized
// tells which.
unsigned int get_file_size(std::string path);

// An input opened and sized as get_file_size does it, kept open so that what
// is read later comes from the file that was sized.
struct SizedInput {
    std::string path;
    UniqueFile file;
    unsigned int length = 0;
    FileStamp stamp;  // the file when it was sized

    // True while nothing has written to the file since it was sized.
    bool unchanged() const;
};
// get_file_size keeping the file; where get_file_size gives kFileSizeFailed,
// the failure: kNotRegular, kOpen with errno, or kTooLarge.
Result<SizedInput> open_sized(const std::string& path);

// The same size as a 64-bit value without printing anything; nothing when the
// file cannot be opened or sized (errno set, EINVAL for a device, FIFO or
// socket).
std::optional<std::uint64_t> file_size64(const std::string& path);

// Writes length bytes as the file's complete new content (see util/output.h:
// the path is replaced only by the complete file). False when it cannot be
// created or written whole, or when length is negative.
bool SaveBufferToFile(std::string path, const unsigned char* data, int length);

// remove(): 0 on success, -1 on failure.
int remove_file(std::string path);

// mkdir with mode 0755 (reduced by the umask): 0 on success, -1 on failure.
int create_dir(std::string path);

// The current local time.
std::tm get_now_time();

// ---- release time -----------------------------------------------------------

// The environment variable that fixes the release time of a packed image, as
// decimal seconds since 1970-01-01 00:00:00 UTC, so that packing the same
// inputs twice gives the same bytes.
inline constexpr const char* kSourceDateEpoch = "SOURCE_DATE_EPOCH";

// The UTC date and time of a SOURCE_DATE_EPOCH value: nothing unless the text
// is one or more decimal digits and that instant falls in a year a 16-bit
// field holds (at most 65535).
std::optional<std::tm> utc_time_of_epoch(const std::string& text);

// Seconds since 1970-01-01 00:00:00 UTC of a UTC date and time; nothing when
// the fields do not name a real instant from 1970 to the end of 65535
// (month 1..12, a day of that month, 0..23, 0..59, 0..59).
std::optional<std::uint64_t> epoch_of_utc_time(unsigned year, unsigned month, unsigned day, unsigned hour,
                                               unsigned minute, unsigned second);

// The value of SOURCE_DATE_EPOCH, or nothing when it is not set.
std::optional<std::string> source_date_epoch();

// The release time of a pack: the UTC time of SOURCE_DATE_EPOCH when it is
// set (the pack paths have refused an invalid value before calling), else
// the local wall-clock time (get_now_time).
std::tm get_release_time();
