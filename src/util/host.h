#pragma once

// The helpers through which the tool touches the build host's file system and
// clock. Paths are byte strings handed to the operating system unchanged.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// get_file_size() result for a file that cannot be opened (or is too large to
// describe in 32 bits).
inline constexpr unsigned int kFileSizeFailed = 0xFFFFFFFFu;

// True when the path can be reached at all (symbolic links followed).
bool exist_file(std::string path);

// False only when the path does not exist; an existing non-directory, or a
// directory that cannot be opened, counts as present.
bool exist_dir(std::string path);

// Size of a file in bytes. Prints "Error:open <path> failed,err=<errno>" and
// returns kFileSizeFailed when it cannot be opened; prints
// "Error:file <path> is too large" and returns kFileSizeFailed for 4 GiB or more.
unsigned int get_file_size(std::string path);

// The same size as a 64-bit value without printing anything; nothing when the
// file cannot be opened or sized (errno set).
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

