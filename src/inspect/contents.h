// SPDX-License-Identifier: MIT
#pragma once

// What a range of a card holds, as the superblocks in it tell: a file
// system, swap, an encrypted volume, a member of a RAID set or volume
// group, or something else that names itself. Read through util-linux's
// libblkid on the input's own descriptor, held to the range.

#include <cstdint>
#include <optional>
#include <string>

#include "util/input_file.h"
#include "util/result.h"

namespace inspect {

enum class Usage : std::uint8_t {
    filesystem,  // a file system ("vfat", "ext4", ...)
    swap,        // swap space
    crypto,      // an encrypted volume ("crypto_LUKS", ...)
    raid,        // a member of a RAID set or a volume group ("linux_raid_member", "LVM2_member", ...)
    other,       // anything else that names itself
    ambiguous,   // more than one signature that cannot all be right: no type is named
};

struct Contents {
    Usage usage = Usage::other;
    std::string type = {};                   // as the probe names it; empty when ambiguous
    std::optional<std::string> label = {};  // the bytes the superblock gives, when it gives any
    std::optional<std::string> uuid = {};
    bool operator==(const Contents&) const = default;
};

// What the length bytes of file from firstByte on hold (a range reaching
// past the file's end is cut there), by their superblocks alone: nothing
// where no signature is found or the range is empty. Every read stays
// inside the range. Fails with kRead and the errno when the probe cannot
// be set up or its reads fail. In a build without partition tables
// nothing is ever found.
Result<std::optional<Contents>> probe_contents(const InputFile& file, const std::string& path,
                                               std::uint64_t firstByte, std::uint64_t length);

}  // namespace inspect
