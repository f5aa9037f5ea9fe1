// SPDX-License-Identifier: MIT
#pragma once

// Every status a vorlink command ends with, named once per command. The
// values are the tool's: 0 for success, small negative numbers otherwise
// (the shell sees them modulo 256). Where two causes share a value, each
// has a name of its own.

#include "loader/packer.h"
#include "util/result.h"

namespace vorlink_cli {

namespace status {

// Any command.
inline constexpr int kHelp = -1;            // a help text was printed
inline constexpr int kStopped = -16;        // an exception ended the run
inline constexpr int kStrictRefused = -17;  // strict mode refused the run
inline constexpr int kDepfileFailed = -18;  // the dependency file (--depfile) cannot be or was not written

// pack, and the pack of a configuration file; the packer's own statuses are
// loader::PackStatus (loader/packer.h).
namespace pack {
inline constexpr int kNoChip = loader::kPackBadChip;  // no chip name (the packer refuses a bad one)
inline constexpr int kNoVersion = -3;
inline constexpr int kNoOutput = -4;
inline constexpr int kNoLoaderEntry = -5;
inline constexpr int kNo471Entry = -6;
inline constexpr int kBoot0Param = loader::kPackCreateFailed;  // -7, shared with "output not created"
inline constexpr int kBoot1Param = loader::kPack471Failed;     // -8
inline constexpr int kLoaderParam = loader::kPack472Failed;    // -9
inline constexpr int kUnrepresentable = loader::kPackUnrepresentable;     // -14: the format cannot hold the inputs
inline constexpr int kBadSourceDateEpoch = loader::kPackUnrepresentable;  // -14: SOURCE_DATE_EPOCH unusable
inline constexpr int kOutputIsInput = loader::kPackUnrepresentable;       // -14: the output leads to an input
inline constexpr int kBadLoaderName = loader::kPackUnrepresentable;       // -14: a LOADERn name holding "/"
inline constexpr int kOutputRefused = loader::kPackCreateFailed;           // -7: the output is a disk, or under /dev
}  // namespace pack

// The configuration file beyond the pack.
namespace config {
inline constexpr int kIdbFailed = -7;  // the idblock was not built
inline constexpr int kMissing = -12;   // no file at the path
inline constexpr int kUnreadable = -13;
}  // namespace config

namespace unpack {
inline constexpr int kNoInput = -2;
inline constexpr int kNoOutputDir = -3;
inline constexpr int kReadFailed = -4;
inline constexpr int kBadImage = -6;
inline constexpr int kEntryFailed = -7;
}  // namespace unpack

namespace idb {
inline constexpr int kNoInput = -1;
inline constexpr int kLoaderNotOne = -2;   // -l with more than one file
inline constexpr int kTooManyNew = -3;     // -n with more than four files
inline constexpr int kNotTwo = -4;         // neither flag, not two files
inline constexpr int kFromLoader = -5;     // no idblock from the loader image
inline constexpr int kNew = -6;            // no new idblock from the files
inline constexpr int kLegacy = -7;         // no legacy idblock from the two files
}  // namespace idb

}  // namespace status

// The steps of a command whose status follows from a library failure.
enum class Command {
    pack,           // pack, and the pack of a configuration file
    configIdb,      // the idblock a configuration file asks for
    unpack,         // unpack taking its image apart
    idbFromLoader,  // idb -l
    idbNew,         // idb -n
    idbLegacy,      // idb with two files
};

// The status a command ends with when a step fails with failure.
int status_of(Command command, const Failure& failure);

}  // namespace vorlink_cli
