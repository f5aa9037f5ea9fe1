// SPDX-License-Identifier: MIT
#pragma once

// util-linux's libfdisk and libblkid, loaded the first time a card's table
// is read or its contents probed, not when the tool starts: a loader image
// or an idblock is inspected without them, and starting a process that
// links them costs more than the whole job on a small file. Each function
// the inspector calls is resolved once, its type taken from the library's
// own header, and called through the table below as it would be directly.
// The libraries stay loaded until the process ends.

#ifdef VORLINK_PARTITION_TABLES

#include <blkid/blkid.h>
#include <libfdisk/libfdisk.h>

#include "util/result.h"

namespace inspect {

#define VORLINK_FDISK_FUNCTIONS(X)                                                                         \
    X(fdisk_new_context) X(fdisk_unref_context) X(fdisk_get_label) X(fdisk_label_get_parttype_from_string) \
    X(fdisk_unref_parttype) X(fdisk_parttype_get_name) X(fdisk_parttype_get_string)                         \
    X(fdisk_parttype_get_code) X(fdisk_set_ask) X(fdisk_ask_get_type) X(fdisk_disable_dialogs)              \
    X(fdisk_enable_listonly) X(fdisk_save_user_sector_size) X(fdisk_assign_device_by_fd)                    \
    X(fdisk_deassign_device) X(fdisk_has_label) X(fdisk_is_labeltype) X(fdisk_get_sector_size)              \
    X(fdisk_get_partitions) X(fdisk_unref_table) X(fdisk_new_iter) X(fdisk_free_iter)                       \
    X(fdisk_table_next_partition) X(fdisk_partition_has_start) X(fdisk_partition_has_size)                  \
    X(fdisk_partition_get_start) X(fdisk_partition_get_size) X(fdisk_partition_is_container)                \
    X(fdisk_partition_get_partno) X(fdisk_partition_get_name) X(fdisk_partition_get_type)                   \
    X(fdisk_verify_disklabel)

#define VORLINK_BLKID_FUNCTIONS(X)                                                                    \
    X(blkid_new_probe) X(blkid_free_probe) X(blkid_probe_set_device) X(blkid_probe_enable_partitions)  \
    X(blkid_probe_enable_topology) X(blkid_probe_enable_superblocks) X(blkid_probe_set_superblocks_flags) \
    X(blkid_probe_filter_superblocks_type) X(blkid_do_safeprobe) X(blkid_probe_lookup_value)

#define VORLINK_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;

struct Fdisk {
    VORLINK_FDISK_FUNCTIONS(VORLINK_LIBRARY_FUNCTION)
};

struct Blkid {
    VORLINK_BLKID_FUNCTIONS(VORLINK_LIBRARY_FUNCTION)
};

#undef VORLINK_LIBRARY_FUNCTION

// The loaded library, or kOpen with the library's file name as subject:
// ELIBACC when it cannot be loaded, ELIBBAD when it lacks a function. Tried
// once; the answer is kept.
Result<const Fdisk*> fdisk_library();
Result<const Blkid*> blkid_library();

// Whether the library named soname loads and has every function of the
// table: what the two above do, for tests to give a name that does not
// exist.
Status try_fdisk_library(const char* soname);

}  // namespace inspect

#endif
