// SPDX-License-Identifier: MIT
#pragma once

// The recipe of a loader image: the entry files, the parameter files its
// new-idblock heads need, and a rebuild.sh that packs the same image again,
// byte for byte, with vorlink pack; or why no command line of vorlink pack
// gives this image. The recipe of an idblock: its payloads and a rebuild.sh
// running vorlink idb, or why vorlink idb does not give it. Nothing is
// written here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/payloads.h"
#include "inspect/report.h"

namespace inspect {

inline constexpr const char* kRecipeScript = "rebuild.sh";

// One file of the recipe: an entry file, a parameter file or the script.
struct Planned {
    std::string relative;             // path inside the recipe's directory
    const Entry* entry = nullptr;     // its data, unscrambled, when an entry file
    std::optional<Payload> payload;   // an idblock's payload (copy_payload)
    std::vector<std::uint8_t> bytes;  // else its content
};

// What in a sound image vorlink pack never writes, so that no command line
// of it gives the image. Each is its kind and the values it concerns (which
// ones, the comment says); the front end puts it into words.
enum class Obstacle {
    not_loader,          // the file is no loader image or idblock
    not_accepted,        // the tools refuse the image
    chip_code,           // found: the chip code, which no -c value gives
    version_bits,        // found: the version, with bits above 16
    header_size,         // found: the header size; expected: what vorlink writes
    merge_version,       // found: the merge version; expected: what vorlink writes
    reserved_bytes,      // reserved header bytes are not zero
    rc4_flag_byte,       // an rc4 flag byte is neither 0 nor 1
    sign_flag,           // found: a sign flag neither 0 nor 'S'
    release_time,        // no SOURCE_DATE_EPOCH gives the release time
    table_place,         // found: the entry kind of a table not where vorlink puts it
    too_few_entries,     // no 471 entry or no loader entry of a pack
    record_shape,        // entry: a record not as vorlink writes it
    name_units,          // entry: a name not one byte per unit
    name_dot_slash,      // entry: a name with '.' or '/'
    name_backslash,      // entry: a name with '\', which pack reads as '/'
    data_place,          // entry: data not where vorlink puts it
    data_units,          // entry: a size that is not whole units
    delays_differ,       // found: the entry kind whose entries have different delays
    loader_delay,        // entry: a loader entry with a delay
    file_length,         // found: the file's bytes; expected: what vorlink writes
    head_entry_name,     // entry: a head entry under another name; flashHead: which head
    heads_missing,       // an image packed with -n without both heads
    head_sizes_differ,   // the two heads differ in size
    head_bytes,          // flashHead: the head holding bytes vorlink does not write
    head_image_place,    // flashHead, image: an image placed where vorlink does not
    head_image_load,     // flashHead, image: a USB head image with a load address or flag
    head_boot_words,     // the two heads hold different boot words
    entry_unreadable,    // entry; found: the errno of reading its first bytes
    tag_not_signed,      // a loader entry carries a secure-image tag, the image is not signed
    signed_without_tag,  // the image is signed, no loader entry carries the tag
    // idblocks
    legacy_header,       // the header sectors are not what vorlink idb writes for these payloads
    idblock_scrambled,   // a new idblock stored scrambled (built from a loader image)
    idblock_head,        // the head holds what vorlink idb -n does not write (key size, words, load addresses, places)
    payload_units,       // image: the payload (FlashData 0, FlashBoot 1 of a legacy idblock); found: its sectors,
                         // not whole 2048-byte units as vorlink idb pads every payload to
};

struct Unrebuildable {
    Obstacle kind;
    std::optional<Entry> entry = std::nullopt;
    bool flashHead = false;  // the flash head, else the USB head
    std::size_t image = 0;
    std::uint64_t found = 0;
    std::uint64_t expected = 0;
};

struct Recipe {
    std::vector<Problem> problems;          // a broken image's problems, which keep it from being rebuilt
    std::vector<Unrebuildable> obstacles;   // why a sound image cannot be rebuilt
                                            // (either of the two: nothing else)
    std::vector<Planned> files;        // rebuild.sh last
    std::string script;                // rebuild.sh
    std::vector<std::string> packArgs; // the words it gives vorlink after "pack", up to "-o"
};

// The recipe of the image or idblock of report; imageName is how
// rebuild.sh's comment names it (escaped there).
Recipe plan_recipe(const Report& report, const std::string& imageName);

}  // namespace inspect
