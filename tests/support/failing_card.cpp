// SPDX-License-Identifier: MIT
#include "support/failing_card.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace vt {

// Runs the failing file system as a child process whose mount lasts as long as the object. The
// constructor starts the program and polls until the card appears under the mount point; where
// that fails, m_whyNot holds the reason, which callers check before they use the card. The
// destructor unmounts, which ends the child, and reaps it. control() sends its commands through a
// file inside the mount, so it needs the mount to be up.
FailingCard::FailingCard(const fs::path& dir, const std::string& image) : m_mount(dir / "failing")
{
#ifndef VORLINK_FAILING_FS_PATH
    (void)image;
    m_whyNot = "the failing file system was not built here (package libfuse3-dev: scripts/deps.sh test installs it)";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_whyNot = "no FUSE here (/dev/fuse cannot be opened)";
        return;
    }
    fs::create_directory(m_mount);
    // Built before the fork, so that the child only has to exec or leave.
    const std::string backing = (dir / image).string();
    const std::string mount = m_mount.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(VORLINK_FAILING_FS_PATH, VORLINK_FAILING_FS_PATH, backing.c_str(), mount.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        m_whyNot = "cannot start the failing file system";
        return;
    }
    m_pid = pid;
    // Mounted once its card is there; a program that ends first could not mount.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::exists(card(), ec)) return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Already reaped: -1 keeps the destructor from unmounting or waiting.
            m_pid = -1;
            m_whyNot = "the failing file system could not be mounted here (FUSE refused)";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // m_pid stays set, so the destructor still unmounts and reaps the program.
    m_whyNot = "the failing file system did not come up within 5 s";
#endif
}

FailingCard::~FailingCard()
{
    if (m_pid < 0) return;
    // Unmounting ends the program; a lazy detach where something still
    // holds the mount, and a signal where it did not end.
    if (::umount2(m_mount.c_str(), 0) != 0) ::umount2(m_mount.c_str(), MNT_DETACH);
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    ADD_FAILURE() << "the failing file system at " << m_mount << " did not end when unmounted";
}

void FailingCard::control(const std::string& line)
{
    std::ofstream out(m_mount / "control");
    out << line << "\n";
    // Flushed before the check, so that a refused write shows in the stream's state.
    out.flush();
    EXPECT_TRUE(out.good()) << "control " << line;
}

}  // namespace vt
