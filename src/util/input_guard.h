// SPDX-License-Identifier: MIT
#pragma once

// What the tool accepts as an input, and how an output is kept from landing
// on one. An input must be a regular file: a device, a FIFO or a socket is
// refused before it is opened for reading, and nothing waits on it. An output
// whose path leads to an input of the same run (the path itself, a hard link
// or a symbolic link to it) is refused before anything is written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/file.h"
#include "util/input_file.h"
#include "util/result.h"

// Device and inode of the file a path leads to, symbolic links followed.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Nothing when the path leads nowhere (errno set).
std::optional<FileIdentity> file_identity(const std::string& path);

// The inputs of one run.
class InputSet {
public:
    // A path that leads nowhere adds nothing: no output can replace it.
    void add(const std::string& path);
    void add(const std::vector<std::string>& paths);
    void add(FileIdentity identity) { m_files.push_back(identity); }
    void add(const InputFile& file) { add(FileIdentity{file.device(), file.inode()}); }

    // True when path leads to one of the inputs.
    bool holds(const std::string& path) const;

private:
    std::vector<FileIdentity> m_files;
};

// Fails when output leads to one of the inputs (kOutputIsInput), to a block
// device (kOutputIsDisk), or to a regular file under /dev (kOutputInDev).
Status output_apart(const std::string& output, const InputSet& inputs);

// How opening an input went.
enum class InputOpen {
    kOpened,
    kFailed,      // errno tells why
    kNotRegular,  // a device, FIFO or socket: not opened at all
};

// True when path leads to something that exists and is neither a regular file
// nor a directory. Directories are left to the callers, which fail on them
// when they size them (EISDIR).
bool is_special_file(const std::string& path);

// Opens path for reading as an input. The type is checked before the open and
// again on the open descriptor (the path may change in between); the open
// itself never waits (O_NONBLOCK, cleared once the file is known).
InputOpen open_input(const std::string& path, UniqueFile& file);

// open_input as a result: the open file, or kNotRegular, or kOpen with errno.
Result<UniqueFile> open_input_file(const std::string& path);

// The failure of an input whose open gave err: kNotRegular for EINVAL (what
// InputFile gives a device, FIFO or socket), else kOpen.
Failure input_open_failure(const std::string& path, int err);
