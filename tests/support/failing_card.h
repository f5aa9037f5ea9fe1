// SPDX-License-Identifier: MIT
#pragma once
// A card whose writes, reads or syncs fail on purpose: the bytes of a card
// image shown as a file of a small FUSE file system (vorlink_failing_fs,
// built with the tests where libfuse3 is), to which a loop device can be
// attached. Unmounted when it goes, whatever the test found.

#include <cstdint>
#include <string>

#include "support/tool.h"

namespace vt {

class FailingCard {
public:
    // Shows dir/image as mounted()/card, the mount point made in dir.
    FailingCard(const fs::path& dir, const std::string& image);
    ~FailingCard();
    FailingCard(const FailingCard&) = delete;
    FailingCard& operator=(const FailingCard&) = delete;

    // Empty when mounted; else why not, to skip with.
    const std::string& why_not() const { return m_whyNot; }
    fs::path card() const { return m_mount / "card"; }

    // From now on, writes reaching byte offset or past it fail (EIO).
    void fail_writes_from(std::uint64_t offset) { control("writes-fail-from " + std::to_string(offset)); }
    // Reads reaching offset fail, once a write reaching it has been taken.
    void fail_reads_after_write_from(std::uint64_t offset) { control("reads-fail-from " + std::to_string(offset)); }
    void fail_fsync() { control("fsync-fails"); }
    void heal() { control("heal"); }

private:
    void control(const std::string& line);

    fs::path m_mount;
    std::string m_whyNot;
    int m_pid = -1;
};

}  // namespace vt

#define SKIP_UNLESS_MOUNTED(failing)                                                                     \
    if (!(failing).why_not().empty()) GTEST_SKIP() << (failing).why_not()
