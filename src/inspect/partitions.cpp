// SPDX-License-Identifier: MIT
#include "inspect/partitions.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#ifdef VORLINK_PARTITION_TABLES
#include <libfdisk/libfdisk.h>
#endif

#include "idblock/layout.h"

namespace inspect {

#ifdef VORLINK_PARTITION_TABLES

namespace {

struct ContextFree {
    void operator()(fdisk_context* cxt) const { fdisk_unref_context(cxt); }
};
struct TableFree {
    void operator()(fdisk_table* tb) const { fdisk_unref_table(tb); }
};
struct ItemFree {
    void operator()(fdisk_labelitem* item) const { fdisk_unref_labelitem(item); }
};

// The library's messages (what its checks found, in its own words) are not
// ours to print: its warnings are counted, nothing is shown.
int count_warnings(fdisk_context*, fdisk_ask* ask, void* data)
{
    const int type = fdisk_ask_get_type(ask);
    if (type == FDISK_ASKTYPE_WARN || type == FDISK_ASKTYPE_WARNX) ++*static_cast<unsigned*>(data);
    return 0;
}

// A GPT header's value, in the table's own sectors.
std::optional<std::uint64_t> gpt_item(fdisk_context* cxt, int id)
{
    const std::unique_ptr<fdisk_labelitem, ItemFree> item(fdisk_new_labelitem());
    if (!item || fdisk_get_disklabel_item(cxt, id, item.get()) != 0) return std::nullopt;
    std::uint64_t value = 0;
    if (fdisk_labelitem_get_data_u64(item.get(), &value) != 0) return std::nullopt;
    return value;
}

void read_partitions(fdisk_context* cxt, std::uint64_t scale, PartitionTable& table)
{
    fdisk_table* raw = nullptr;
    if (fdisk_get_partitions(cxt, &raw) != 0 || raw == nullptr) return;
    const std::unique_ptr<fdisk_table, TableFree> tb(raw);
    for (std::size_t i = 0; i < fdisk_table_get_nents(tb.get()); ++i) {
        fdisk_partition* pa = fdisk_table_get_partition(tb.get(), i);
        if (pa == nullptr || !fdisk_partition_has_start(pa) || !fdisk_partition_has_size(pa)) continue;
        if (fdisk_partition_is_container(pa) || fdisk_partition_get_size(pa) == 0) continue;
        Partition p;
        p.number = fdisk_partition_get_partno(pa) + 1;
        p.first = fdisk_partition_get_start(pa) * scale;
        p.last = (fdisk_partition_get_start(pa) + fdisk_partition_get_size(pa)) * scale - 1;
        if (const char* name = fdisk_partition_get_name(pa)) p.name = name;
        if (const fdisk_parttype* type = fdisk_partition_get_type(pa)) {
            if (const char* text = fdisk_parttype_get_string(type)) {
                p.type = text;
            } else {
                char code[16];
                std::snprintf(code, sizeof(code), "0x%02x", fdisk_parttype_get_code(type));
                p.type = code;
            }
        }
        table.partitions.push_back(std::move(p));
    }
}

void read_gpt_regions(fdisk_context* cxt, std::uint64_t scale, PartitionTable& table)
{
    const std::optional<std::uint64_t> entries = gpt_item(cxt, GPT_LABELITEM_ENTRIESLBA);
    const std::optional<std::uint64_t> entriesLast = gpt_item(cxt, GPT_LABELITEM_ENTRIESLASTLBA);
    const std::optional<std::uint64_t> alt = gpt_item(cxt, GPT_LABELITEM_ALTLBA);
    table.regions.push_back({TablePart::primary_header, 1 * scale, 2 * scale - 1});
    if (entries && entriesLast && *entriesLast >= *entries) {
        table.regions.push_back({TablePart::primary_entries, *entries * scale, (*entriesLast + 1) * scale - 1});
        if (alt && *alt > *entriesLast - *entries + 1) {
            const std::uint64_t span = *entriesLast - *entries + 1;
            table.regions.push_back({TablePart::backup_entries, (*alt - span) * scale, *alt * scale - 1});
        }
    }
    if (alt) table.regions.push_back({TablePart::backup_header, *alt * scale, (*alt + 1) * scale - 1});
}

}  // namespace

Result<PartitionTable> read_partition_table(const InputFile& file, const std::string& path)
{
    PartitionTable table;
    table.read = true;
    table.sectors = file.size() / idblock::kSectorSize;
    if (!file.is_open() || file.base() != 0) return Failure{Fail::kRead, path, EINVAL};
    // An MBR, and the protective MBR in front of a GPT, end their sector in
    // 55 AA: without it there is no table, and the library (whose probing
    // reads about a megabyte of any card) is not asked.
    std::uint8_t signature[2] = {};
    if (file.size() < idblock::kSectorSize) return table;
    if (!file.read_at(510, signature, sizeof(signature))) return Failure{Fail::kRead, path, errno != 0 ? errno : EIO};
    if (signature[0] != 0x55 || signature[1] != 0xAA) return table;
    const std::unique_ptr<fdisk_context, ContextFree> cxt(fdisk_new_context());
    if (!cxt) return Failure{Fail::kRead, path, ENOMEM};
    // Warnings while the table is read: a damaged primary GPT read from its
    // backup, a protective MBR that does not cover the disk, ...
    unsigned warnings = 0;
    fdisk_set_ask(cxt.get(), count_warnings, &warnings);
    fdisk_disable_dialogs(cxt.get(), 1);
    // Read-only on the descriptor already open: the library neither opens
    // the path again nor closes what it was given.
    if (fdisk_assign_device_by_fd(cxt.get(), file.descriptor(), path.c_str(), 1) != 0) return table;
    if (!fdisk_has_label(cxt.get())) return table;
    const bool gpt = fdisk_is_label(cxt.get(), GPT) != 0;
    if (!gpt && fdisk_is_label(cxt.get(), DOS) == 0) return table;
    const unsigned long sectorSize = fdisk_get_sector_size(cxt.get());
    const std::uint64_t scale = sectorSize >= idblock::kSectorSize ? sectorSize / idblock::kSectorSize : 1;
    table.kind = gpt ? TableKind::gpt : TableKind::mbr;
    table.regions.push_back({TablePart::mbr, 0, scale - 1});
    if (gpt) read_gpt_regions(cxt.get(), scale, table);
    read_partitions(cxt.get(), scale, table);
    const int problems = fdisk_verify_disklabel(cxt.get());
    table.damaged = warnings + (problems > 0 ? static_cast<unsigned>(problems) : 0);
    fdisk_deassign_device(cxt.get(), 1);
    return table;
}

#else

Result<PartitionTable> read_partition_table(const InputFile& file, const std::string&)
{
    PartitionTable table;
    table.sectors = file.size() / idblock::kSectorSize;
    return table;
}

#endif

}  // namespace inspect
