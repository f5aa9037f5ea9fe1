// SPDX-License-Identifier: MIT
#include "support/file_state.h"

#include <gtest/gtest.h>

namespace vt {

// Gathers file system state into ordered maps and sets, so two results compare equal whatever
// order the directory iterators delivered the entries in.
std::map<std::string, Bytes> snapshot(const fs::path& dir)
{
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        // Links are tested first because is_directory and is_regular_file follow them: a link to a
        // directory would otherwise be recorded as "name/".
        if (e.is_symlink()) {
            const std::string target = fs::read_symlink(e.path()).string();
            files[name] = Bytes(target.begin(), target.end());
        } else if (e.is_directory()) {
            files[name + "/"] = Bytes{};
        } else if (e.is_regular_file()) {
            files[name] = read_bytes(e.path());
        } else {
            files[name] = Bytes{};
        }
    }
    return files;
}

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

mode_t mode_of(const fs::path& path)
{
    // Zeroed so that a failing stat yields mode 0 after the EXPECT, not stray bits.
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace vt
