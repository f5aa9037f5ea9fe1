// SPDX-License-Identifier: MIT
#include "inspect/contents.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "idblock/layout.h"
#include "inspect/libraries.h"
#include "inspect/partitions.h"

namespace inspect {

#ifdef VORLINK_PARTITION_TABLES

namespace {

// The value the probe found under name, without the terminating NUL it
// counts in its length; nothing when it found none.
std::optional<std::string> value_of(const Blkid& bk, blkid_probe pr, const char* name)
{
    const char* data = nullptr;
    std::size_t length = 0;
    if (bk.blkid_probe_lookup_value(pr, name, &data, &length) != 0 || data == nullptr) return std::nullopt;
    return std::string(data, strnlen(data, length));
}

Usage usage_of(const std::string& usage, const std::string& type)
{
    if (type == "swap") return Usage::swap;
    if (usage == "filesystem") return Usage::filesystem;
    if (usage == "crypto") return Usage::crypto;
    if (usage == "raid") return Usage::raid;
    return Usage::other;
}

// The probe moves the descriptor's file position (standard input may share
// it with the shell): put back where it was when the probe is done.
class KeepPosition {
public:
    explicit KeepPosition(int fd) : m_fd(fd), m_at(::lseek(fd, 0, SEEK_CUR)) {}
    ~KeepPosition()
    {
        if (m_at >= 0) ::lseek(m_fd, m_at, SEEK_SET);
    }
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

private:
    int m_fd;
    off_t m_at;
};

}  // namespace

Result<std::optional<Contents>> probe_contents(const InputFile& file, const std::string& path,
                                               std::uint64_t firstByte, std::uint64_t length)
{
    if (!file.is_open()) return Failure{Fail::kRead, path, EBADF};
    if (firstByte >= file.size()) return std::optional<Contents>{};
    length = std::min(length, file.size() - firstByte);
    // A size of 0 would be the whole device to the probe.
    if (length == 0) return std::optional<Contents>{};
    const Result<const Blkid*> library = blkid_library();
    if (!library) return library.failure();
    const Blkid& bk = **library;
    const std::unique_ptr<blkid_struct_probe, void (*)(blkid_probe)> pr(bk.blkid_new_probe(), bk.blkid_free_probe);
    if (!pr) return Failure{Fail::kRead, path, ENOMEM};
    const KeepPosition position(file.descriptor());
    // The window: the probe refuses every read outside it, and the size
    // given is the device's to it (a superblock at the end is looked for at
    // the window's end).
    const std::uint64_t offset = file.base() + firstByte;
    if (bk.blkid_probe_set_device(pr.get(), file.descriptor(), static_cast<blkid_loff_t>(offset),
                               static_cast<blkid_loff_t>(length)) != 0) {
        return Failure{Fail::kRead, path, errno != 0 ? errno : EINVAL};
    }
    // Superblocks only: a partition table inside the range is not ours to
    // name here, and neither is its topology.
    if (bk.blkid_probe_enable_partitions(pr.get(), 0) != 0 || bk.blkid_probe_enable_topology(pr.get(), 0) != 0 ||
        bk.blkid_probe_enable_superblocks(pr.get(), 1) != 0 ||
        bk.blkid_probe_set_superblocks_flags(pr.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                                        BLKID_SUBLKS_USAGE) != 0) {
        return Failure{Fail::kRead, path, EINVAL};
    }
    // Not looked for: a ZFS member, whose four labels of 256 KiB (two at
    // each end of the range) would cost every partition probed a megabyte
    // of reads whatever it holds.
    char zfs[] = "zfs_member";
    char* skipped[] = {zfs, nullptr};
    if (bk.blkid_probe_filter_superblocks_type(pr.get(), BLKID_FLTR_NOTIN, skipped) != 0) {
        return Failure{Fail::kRead, path, EINVAL};
    }
    errno = 0;
    const int found = bk.blkid_do_safeprobe(pr.get());
    if (found == 1) return std::optional<Contents>{};
    if (found == -2) return std::optional<Contents>{Contents{.usage = Usage::ambiguous}};
    if (found != 0) return Failure{Fail::kRead, path, errno != 0 ? errno : EIO};
    Contents contents;
    contents.type = value_of(bk, pr.get(), "TYPE").value_or("");
    contents.usage = usage_of(value_of(bk, pr.get(), "USAGE").value_or(""), contents.type);
    contents.label = value_of(bk, pr.get(), "LABEL");
    contents.uuid = value_of(bk, pr.get(), "UUID");
    return std::optional<Contents>{std::move(contents)};
}

#else

Result<std::optional<Contents>> probe_contents(const InputFile& file, const std::string& path, std::uint64_t,
                                               std::uint64_t)
{
    if (!file.is_open()) return Failure{Fail::kRead, path, EBADF};
    return std::optional<Contents>{};
}

#endif

Status probe_card(const InputFile& file, const std::string& path, PartitionTable& table)
{
    constexpr std::uint64_t kSector = idblock::kSectorSize;
    if (table.kind == TableKind::none) {
        Result<std::optional<Contents>> whole = probe_contents(file, path, 0, file.size());
        if (!whole) return whole.failure();
        table.contents = std::move(*whole);
        return {};
    }
    std::size_t probed = 0;
    for (Partition& p : table.partitions) {
        // A container's contents are its logical partitions, each probed.
        if (p.extended) continue;
        if (probed == kMostPartitionsProbed) break;
        const std::uint64_t first = p.first;
        if (first >= file.size() / kSector) continue;
        const std::uint64_t last = std::min(p.last, file.size() / kSector - 1);
        if (last < first) continue;
        ++probed;
        Result<std::optional<Contents>> found = probe_contents(file, path, first * kSector, (last - first + 1) * kSector);
        if (!found) return found.failure();
        p.contents = std::move(*found);
    }
    return {};
}

}  // namespace inspect
