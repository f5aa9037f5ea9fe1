// SPDX-License-Identifier: MIT
#pragma once

// The state of files a test compares before and after a run: what a
// directory tree holds, the names in a directory, a file's mode bits, and the
// umask a run starts with.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/tool.h"

namespace vt {

// Every path below dir, relative to it, links not followed: the bytes of a
// regular file, the target of a link, nothing for anything else. A
// directory's name ends in "/". Special files are never opened.
std::map<std::string, Bytes> snapshot(const fs::path& dir);

// The names directly in dir, without reading anything.
std::set<std::string> names_in(const fs::path& dir);

// The permission bits of path (a link followed); a failing stat fails the
// calling test.
mode_t mode_of(const fs::path& path);

// Sets the umask for the life of the object; a tool started meanwhile
// inherits it.
class Umask {
public:
    explicit Umask(mode_t mask) : m_previous(umask(mask)) {}
    ~Umask() { umask(m_previous); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_previous;
};

}  // namespace vt
