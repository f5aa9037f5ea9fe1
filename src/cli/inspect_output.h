#pragma once

// How vorlink-inspect writes its files: each goes to a temporary file beside
// its path and is renamed over the path only once it is complete and closed
// without error, so a failed run never leaves a partial or a damaged file;
// and no output may replace an input of the same run.

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/input_file.h"

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Starts the file for path; 0 or errno. EEXIST-free: an existing file is
    // only replaced at commit(). Refused with EINVAL when path names the file
    // `input` reads.
    int open(const std::string& path, const InputFile* input);
    // False (errno set) when the bytes cannot be written.
    bool write(const void* data, std::size_t length);
    // Flushes, closes and renames the file over its path; 0 or errno. On any
    // failure the temporary file is removed and the path left as it was.
    int commit();

private:
    void discard();

    int m_fd = -1;
    std::string m_path;
    std::string m_temp;
};

// True when path names the same file as input (same device and inode).
bool same_file(const std::string& path, const InputFile& input);
