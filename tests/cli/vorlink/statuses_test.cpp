// SPDX-License-Identifier: MIT
// The statuses vorlink ends with are part of its interface: build scripts
// test them. The other tests compare statuses by name; this table holds
// every name to its number, so that no renumbering goes unseen.

#include <gtest/gtest.h>

#include "cli/vorlink/statuses.h"

using namespace vorlink_cli;

namespace {

TEST(Statuses, EveryNameHasTheToolsNumber)
{
    const struct {
        const char* name;
        int value;
        int number;
    } cases[] = {
        {"help", status::kHelp, -1},
        {"stopped", status::kStopped, -16},
        {"strict refused", status::kStrictRefused, -17},
        {"dependency file", status::kDepfileFailed, -18},
        {"pack: no chip", status::pack::kNoChip, -2},
        {"pack: bad chip", loader::kPackBadChip, -2},
        {"pack: no version", status::pack::kNoVersion, -3},
        {"pack: no output", status::pack::kNoOutput, -4},
        {"pack: no loader entry", status::pack::kNoLoaderEntry, -5},
        {"pack: no 471 entry", status::pack::kNo471Entry, -6},
        {"pack: boot0 parameters", status::pack::kBoot0Param, -7},
        {"pack: output not created", loader::kPackCreateFailed, -7},
        {"pack: boot1 parameters", status::pack::kBoot1Param, -8},
        {"pack: 471 entry", loader::kPack471Failed, -8},
        {"pack: loader parameters", status::pack::kLoaderParam, -9},
        {"pack: 472 entry", loader::kPack472Failed, -9},
        {"pack: loader entry", loader::kPackLoaderFailed, -10},
        {"pack: heads", loader::kPackHeadFailed, -11},
        {"pack: unrepresentable", status::pack::kUnrepresentable, -14},
        {"pack: SOURCE_DATE_EPOCH", status::pack::kBadSourceDateEpoch, -14},
        {"pack: output is an input", status::pack::kOutputIsInput, -14},
        {"pack: loader name", status::pack::kBadLoaderName, -14},
        {"pack: write", loader::kPackWriteFailed, -15},
        {"config: idblock", status::config::kIdbFailed, -7},
        {"config: missing", status::config::kMissing, -12},
        {"config: unreadable", status::config::kUnreadable, -13},
        {"unpack: no input", status::unpack::kNoInput, -2},
        {"unpack: no output directory", status::unpack::kNoOutputDir, -3},
        {"unpack: read", status::unpack::kReadFailed, -4},
        {"unpack: bad image", status::unpack::kBadImage, -6},
        {"unpack: entry", status::unpack::kEntryFailed, -7},
        {"idb: no input", status::idb::kNoInput, -1},
        {"idb: -l with more files", status::idb::kLoaderNotOne, -2},
        {"idb: -n with too many files", status::idb::kTooManyNew, -3},
        {"idb: not two files", status::idb::kNotTwo, -4},
        {"idb -l", status::idb::kFromLoader, -5},
        {"idb -n", status::idb::kNew, -6},
        {"idb", status::idb::kLegacy, -7},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.number) << c.name;
}

}  // namespace
