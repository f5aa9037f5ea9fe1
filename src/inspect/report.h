#pragma once

// What vorlink-inspect finds in one file: the kind of file told from its
// bytes, everything its list shows, and every problem a verify reports. The
// file is read through positioned reads and streamed checks only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "idblock/head_entries.h"
#include "idblock/idblock_view.h"
#include "idblock/layout.h"
#include "loader/format.h"
#include "loader/image_file.h"
#include "loader/image_layout.h"

namespace inspect {

// The short names the inspector's files use for the layouts they read.
namespace il = idb_layout;
namespace lf = loader_format;
namespace ll = loader_layout;
using loader_image::Entry;

enum class FileType { loader, legacy_idblock, new_idblock, unknown };

// "loader image", "legacy idblock", "new idblock", "unknown".
const char* type_label(FileType type);
// "loader", "legacy-idblock", "new-idblock", "unknown" (the JSON values).
const char* type_key(FileType type);

enum class DigestStatus {
    ok,        // the SHA-256 in the head matches the image
    mismatch,  // it does not
    absent,    // the image is not in this file (a head file on its own)
};
const char* digest_label(DigestStatus status);

struct HeadImage {
    idb_view::HeadImage record;
    // The entry holding the image in a loader image (kind label and index),
    // or nothing for an idblock, where the image is at its sectors.
    std::optional<loader_image::Entry> entry;
    DigestStatus status = DigestStatus::absent;
};

struct HeadReport {
    std::string where;         // "471 entry 0" / "loader entry 0" / "sector 0"
    std::optional<HeadPlace> entry;  // the entry holding it; nothing in an idblock
    std::size_t size = 0;      // bytes of the head: 2048 or 4096
    bool scrambled = false;    // stored block-wise scrambled
    idb_view::Head head;
    std::vector<HeadImage> images;
};

struct Report {
    std::string path;
    FileType type = FileType::unknown;
    loader_image::ImageFile image;  // the file, for every kind
    // Loader images.
    std::optional<std::uint32_t> computedCrc;
    bool crcOk = false;
    // Heads: of an "LDR " image (USB head, flash head) or of a new idblock.
    std::vector<HeadReport> heads;
    // Legacy idblocks.
    std::optional<idb_view::LegacySectors> legacy;
    bool legacyScrambledPayloads = false;
    // Everything that is wrong, one phrase each; empty for a sound file.
    std::vector<std::string> problems;
};

// Opens path, tells its kind and checks it (CRC-32, structure, SHA-256
// digests). 0, or the errno of a failure to open or read it.
int analyse(const std::string& path, Report& report);

// Printable text of an entry name: bytes 0x20..0x7E as they are (a backslash
// doubled), every other byte as \xNN.
std::string printable_name(const std::string& name);
// True when every byte is 0x20..0x7E.
bool is_printable_ascii(const std::string& text);
std::string hex_bytes(const std::uint8_t* data, std::size_t length);
std::string hex32(std::uint32_t value);
// "sectors 4..12" for count sectors from start.
std::string sectors_text(std::uint64_t start, std::uint64_t count);
// "471 entry 2 (ddr)".
std::string entry_label(const loader_image::Entry& entry);

}  // namespace inspect
