#pragma once

// The packer's head-entry step for images packed with the new-idb flag: a USB
// head describing the 471 and 472 files and a flash head describing the
// loader files, generated into the program's own directory and packed as the
// first 471 and the first loader entry.

#include <string>
#include <vector>

// The head files of one pack. They are temporary: the destructor removes
// every head file this object recorded, on every path out of the packer.
class HeadFiles {
public:
    HeadFiles() = default;
    ~HeadFiles();
    HeadFiles(const HeadFiles&) = delete;
    HeadFiles& operator=(const HeadFiles&) = delete;

    void record(const std::string& path) { m_paths.push_back(path); }

private:
    std::vector<std::string> m_paths;
};

// Generates both heads and inserts them at the front of the 471 and loader
// lists. 0 on success, or -11 after printing why.
int add_head_entries(std::vector<std::string>& entries471, const std::vector<std::string>& entries472,
                     std::vector<std::string>& entriesLoader, bool keepKey, unsigned int* boot0Param,
                     unsigned int* boot1Param, unsigned int* loaderParam, HeadFiles& made);
