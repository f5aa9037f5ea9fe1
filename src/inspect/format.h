// SPDX-License-Identifier: MIT
#pragma once

// The formats the inspector knows, one row each: what starts a file of the
// format, how far it reaches by its own header, its analysis, its layout
// map and its payloads. Each format's operations live in a file of their
// own (format_<name>.cpp); everything that treats files by their format
// (analyse, extent_of, scan, regions_of, payloads_of, the recipe, extract,
// the writer) goes through the row of the file's type. A new layout is one
// file and one row here; its words are the front ends'.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "digest/sha2.h"
#include "idblock/layout.h"
#include "inspect/payloads.h"
#include "inspect/recipe.h"
#include "inspect/regions.h"
#include "inspect/report.h"
#include "util/le.h"

namespace inspect {

// The first four bytes a file of a format can start with, as stored.
using StartTag = std::array<std::uint8_t, 4>;

// What the first sector of a file told: whether it is stored scrambled, and
// that sector plain (zeros past the file's end).
struct Start {
    bool scrambled = false;
    std::uint8_t plain[idblock::kSectorSize] = {};
};

// What a file of the format holds that can be taken out of it.
enum class Holds {
    entries,   // named entries (a loader image): packed again, extracted by name
    payloads,  // payloads at sectors (an idblock): built again, extracted whole
};

struct Format {
    FileType type = FileType::unknown;
    Holds holds = Holds::payloads;
    // A sound file's checksums vouch for all its bytes: a search of a card
    // looks for nothing else inside it.
    bool vouched = false;
    // The stored first four bytes of every file of this format.
    std::vector<StartTag> (*start_tags)() = nullptr;
    // Whether file is of this format, told by its header or by sector, its
    // first sector as stored (as much of it as the file holds). Fills start.
    bool (*starts)(const loader::ImageFile& file, ByteView sector, Start& start) = nullptr;
    // Its length by its header and records alone (no checksum computed):
    // nothing when they tell none. 0, or the errno of a failed read.
    int (*extent)(const loader::ImageFile& file, const Start& start, std::optional<std::uint64_t>& length) = nullptr;
    // The analysis of report.image (of a find at place, when given): its
    // problems and what the views show. 0, or the errno of a failed read.
    int (*analyse)(Report& report, const Start& start, const Place* place) = nullptr;
    // The analysis of a find whose extent passes the end of the input
    // around it (length bytes from place), for a format told cut short
    // rather than analysed as far as the input holds it; nullptr for the
    // others. 0, or the errno of a failed read.
    int (*analyse_cut)(Report& report, const Place& place, std::uint64_t length) = nullptr;
    // Whether a start of this format that the input holds whole is a find;
    // nullptr: every one is. A whole input that starts as a format with this
    // test and holds no find is reported as what it is, not as unknown.
    bool (*is_find)(const Report& report) = nullptr;
    // The bytes it occupies by its own description, as analysed; nothing
    // for a format that is no idblock.
    std::optional<std::uint64_t> (*idblock_length)(const Report& report) = nullptr;
    // Its regions, in any order (regions_of sorts them and adds the unused).
    void (*regions)(const Report& report, std::vector<Region>& regions) = nullptr;
    // Its payloads in order, wherever they lie (payloads_of drops the first
    // one outside the file and every one after it).
    std::vector<Payload> (*payloads)(const Report& report) = nullptr;
    // For a format built again from its payloads: the vorlink command that
    // builds it ("idb", "idb -n"), and in obstacles why that would not give
    // these bytes. nullptr for a format packed from its entries.
    const char* (*rebuild)(const Report& report, const std::vector<Payload>& payloads,
                           std::vector<Unrebuildable>& obstacles) = nullptr;
};

// Every format, in the order a file's start is tried against them.
std::span<const Format* const> formats();
// The row of type; nothing for FileType::unknown.
const Format* format_of(FileType type);

// The rows, each defined in its format's file.
extern const Format kLoaderFormat;
extern const Format kNewIdblockFormat;
extern const Format kLegacyIdblockFormat;

// ---- shared by the formats' analyses ---------------------------------------

// The pieces an analysis reads a file in for its digests (whole sectors).
constexpr std::size_t kHashPiece = 64 * 1024;

// A SHA-256 fed in pieces.
class Hasher {
public:
    Hasher() { sha256_begin(&m_ctx); }
    void add(const std::uint8_t* data, std::size_t length)
    {
        if (length > 0) sha256_hash(data, static_cast<unsigned long>(length), &m_ctx);
    }
    idblock::Digest finish()
    {
        idblock::Digest digest{};
        sha256_end(digest.data(), &m_ctx);
        return digest;
    }

private:
    Sha256Context m_ctx;
};

// The digest the head builder stores for an image of this many bytes: all
// zero when it is empty.
inline bool digest_matches(const idblock::Digest& stored, std::uint64_t bytes, Hasher& hasher)
{
    if (bytes == 0) return stored == idblock::Digest{};
    return hasher.finish() == stored;
}

// True when all count words are zero.
inline bool all_zero(const std::uint32_t* words, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (words[i] != 0) return false;
    }
    return true;
}

// A region of the layout map.
inline Region region(std::uint64_t start, std::uint64_t size, Region::Kind kind)
{
    Region r;
    r.start = start;
    r.size = size;
    r.kind = kind;
    return r;
}

// The last 512-byte sector of an input of size bytes (not 0).
inline std::uint64_t last_sector(std::uint64_t size)
{
    return (size + idblock::kSectorSize - 1) / idblock::kSectorSize - 1;
}

}  // namespace inspect
