// SPDX-License-Identifier: MIT
#include "inspect/libraries.h"

#include <gtest/gtest.h>

#include <cerrno>

#ifdef VORLINK_PARTITION_TABLES

namespace {

// Checks the run-time loading of the two libraries behind the partition tables, built only when
// VORLINK_PARTITION_TABLES is defined.
TEST(Libraries, LoadWithEveryFunction)
{
    const Result<const inspect::Fdisk*> fdisk = inspect::fdisk_library();
    ASSERT_TRUE(fdisk.ok());
    EXPECT_NE((*fdisk)->fdisk_verify_disklabel, nullptr);
    const Result<const inspect::Blkid*> blkid = inspect::blkid_library();
    ASSERT_TRUE(blkid.ok());
    EXPECT_NE((*blkid)->blkid_probe_lookup_value, nullptr);
    // Loaded once: the same table each time.
    EXPECT_EQ(*inspect::fdisk_library(), *fdisk);
}

TEST(Libraries, OneThatCannotServeIsAFailureNamingIt)
{
    struct Case {
        const char* soname;
        int err;
    };
    // The two ways to fail: a soname that no file answers to gives ELIBACC, while libc.so.6 does
    // load but has none of the fdisk functions, which gives ELIBBAD.
    for (const Case c : {Case{"libvorlink-absent.so.1", ELIBACC}, Case{"libc.so.6", ELIBBAD}}) {
        SCOPED_TRACE(c.soname);
        const Status loaded = inspect::try_fdisk_library(c.soname);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.failure().kind, Fail::kOpen);
        EXPECT_EQ(loaded.failure().subject, c.soname);
        EXPECT_EQ(loaded.failure().err, c.err);
    }
    // The real library still loads after both failures, so a failed try leaves nothing behind that
    // blocks a later one.
    EXPECT_TRUE(inspect::try_fdisk_library("libfdisk.so.1").ok());
}

}  // namespace

#endif
