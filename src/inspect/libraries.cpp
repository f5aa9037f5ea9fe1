// SPDX-License-Identifier: MIT
#include "inspect/libraries.h"

#ifdef VORLINK_PARTITION_TABLES

#include <dlfcn.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

namespace inspect {

namespace {

// Opens a shared library at run time and fills a table of function pointers from it by name. load
// opens the library and has resolve_all look up each function; answer then turns the outcome into
// a table pointer or a failure. The public getters hold that outcome in function-local statics, so
// concurrent first calls still load once.
struct Unload {
    void operator()(void* handle) const { ::dlclose(handle); }
};
using Handle = std::unique_ptr<void, Unload>;

template <typename Function>
bool resolve(void* handle, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

// The library and its table; handle empty and failure set when it cannot be used.
template <typename Table>
struct Loaded {
    Handle handle;
    Table table{};
    std::optional<Failure> failure;
};

// Relies on locals named ok, handle and table where it expands; after the first missing function,
// ok && skips the remaining lookups.
#define VORLINK_RESOLVE(name) ok = ok && resolve(handle, #name, table.name);

bool resolve_all(void* handle, Fdisk& table)
{
    bool ok = true;
    VORLINK_FDISK_FUNCTIONS(VORLINK_RESOLVE)
    return ok;
}

bool resolve_all(void* handle, Blkid& table)
{
    bool ok = true;
    VORLINK_BLKID_FUNCTIONS(VORLINK_RESOLVE)
    return ok;
}

#undef VORLINK_RESOLVE

template <typename Table>
Loaded<Table> load(const char* soname)
{
    Loaded<Table> loaded;
    // Local: the library's names stay out of the process's global scope,
    // where they would stand for any other copy's.
    loaded.handle.reset(::dlopen(soname, RTLD_NOW | RTLD_LOCAL));
    if (!loaded.handle) {
        loaded.failure = Failure{Fail::kOpen, soname, ELIBACC};
    } else if (!resolve_all(loaded.handle.get(), loaded.table)) {
        loaded.failure = Failure{Fail::kOpen, soname, ELIBBAD};
        // Pointers resolved before the missing one now dangle, which is why answer tests failure
        // before giving out the table.
        loaded.handle.reset();
    }
    return loaded;
}

template <typename Table>
Result<const Table*> answer(const Loaded<Table>& loaded)
{
    if (loaded.failure) return *loaded.failure;
    // Points into loaded itself, so the caller must pass an object that outlives the result, as
    // the statics below do.
    return &loaded.table;
}

}  // namespace

Result<const Fdisk*> fdisk_library()
{
    static const Loaded<Fdisk> loaded = load<Fdisk>("libfdisk.so.1");
    return answer(loaded);
}

Result<const Blkid*> blkid_library()
{
    static const Loaded<Blkid> loaded = load<Blkid>("libblkid.so.1");
    return answer(loaded);
}

Status try_fdisk_library(const char* soname)
{
    // A local, so the library handle is closed on return and only the status leaves.
    const Loaded<Fdisk> loaded = load<Fdisk>(soname);
    if (loaded.failure) return *loaded.failure;
    return {};
}

}  // namespace inspect

#endif
