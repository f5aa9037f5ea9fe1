// SPDX-License-Identifier: MIT
#pragma once

// The loader packer: writes one loader image from a chip name, a version text
// and three ordered lists of entries, each a file or bytes in memory.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/host.h"
#include "util/result.h"

#include "loader/chip.h"

namespace loader {

// Statuses of PackLoader besides 0.
enum PackStatus : int {
    kPackBadChip = -2,
    kPackCreateFailed = -7,
    kPack471Failed = -8,
    kPack472Failed = -9,
    kPackLoaderFailed = -10,
    kPackHeadFailed = -11,
    kPackUnrepresentable = -14,
    kPackWriteFailed = -15,
};

// The rc4 flag of a pack (-r, RC4): bit 0 sets the header's Rc4DisableFlag
// (loader code goes into an idblock plain), bit 1 its BootRc4Off (471 and
// 472 entries are stored without RC4). Loader entries are always stored
// block-wise scrambled.
struct Rc4Flag {
    static constexpr std::uint32_t kRc4DisableBit = 1u;
    static constexpr std::uint32_t kBootRc4OffBit = 2u;

    bool rc4Disable = false;
    bool bootRc4Off = false;

    static constexpr Rc4Flag from_bits(std::uint32_t bits)
    {
        return Rc4Flag{(bits & kRc4DisableBit) != 0, (bits & kBootRc4OffBit) != 0};
    }
    constexpr std::uint32_t bits() const
    {
        return (rc4Disable ? kRc4DisableBit : 0u) | (bootRc4Off ? kBootRc4OffBit : 0u);
    }
};

// One entry of an image: the name its record carries and where its bytes
// come from, a file read when the entry is packed or bytes held in memory.
struct PackEntry {
    std::string name;
    std::variant<std::string, std::vector<std::uint8_t>> source;
    // The file at the path, already open (the -n heads were made from it):
    // read from there instead of being opened again.
    std::shared_ptr<const SizedInput> opened = nullptr;
    // Sees the entry's stored bytes before they are scrambled (its bytes,
    // then the zero fill), in order, as the pack streams them.
    std::function<void(const std::uint8_t* data, std::size_t length)> watch = nullptr;
    // For bytes only known once every other entry has been streamed (the -n
    // heads, which hold the digests of the files after them): source holds a
    // draft of the final length, written in its place first; finish() gives
    // the final bytes, which replace the draft in the output before it is
    // committed. Only for an output written through a temporary file.
    std::function<std::vector<std::uint8_t>()> finish = nullptr;

    // A file packed under the name the packer derives from its path.
    static PackEntry file(const std::string& path);
    // A file packed under a name of the caller's choice.
    static PackEntry file(std::string name, std::string path);
    // Bytes packed as they are.
    static PackEntry bytes(std::string name, std::vector<std::uint8_t> data);
};

// Everything one pack is made of: what both pack paths of the front end
// gather, and what pack_loader writes.
struct PackRequest {
    std::string chip;
    std::string version;
    std::string output;
    std::vector<PackEntry> entries471;
    std::vector<PackEntry> entries472;
    std::vector<PackEntry> entriesLoader;
    Rc4Flag rc4;
    // Tag "LDR ": the image of a new idblock, whose two heads the idblock
    // layer's pack_image puts first in the 471 and the loader list.
    bool newIdb = false;
    // The delays recorded in every 471 / 472 record.
    std::int32_t sleep471 = 0;
    std::int32_t sleep472 = 0;
    // The release time the header records, set by the front end once it has
    // checked SOURCE_DATE_EPOCH; nothing: read when the header is made, as
    // get_release_time() gives it.
    std::optional<std::tm> releaseTime;

    // The paths of the file entries of one list.
    static std::vector<std::string> files_of(const std::vector<PackEntry>& entries);
    // The paths of every file entry, 471, 472 and loader.
    std::vector<std::string> files() const;
};

// Writes the image of the request's three entry lists to its output; the
// output is replaced only by a complete image. With newIdb the image is
// tagged "LDR " (its head entries are the caller's to supply), otherwise
// "BOOT". The failure names the entry list it happened in as its part
// (ENTRY471, ENTRY472, ENTRYLOADER) where it concerns one entry.
Status pack_loader(const PackRequest& request);

// The PackLoader status of a pack's failure (the new-idblock heads' failures
// included): a PackStatus.
int pack_status(const Failure& failure);

// Where PackLoader puts the record tables of an image with these entry
// counts (471, 472, loader): one after another behind the header, in that
// order, each record kRecordSize bytes; the entries' data follows them, each
// entry's right behind the one before, in table order.
struct PackedTables {
    std::uint32_t offsets[3];
    std::uint64_t dataStart;
};
PackedTables packed_tables(const std::uint64_t (&counts)[3]);

// The name an entry file gets in the image: the part of the path after its
// last "/", cut before its first "." (only the first 20 bytes are stored).
std::string entry_name_of(const std::string& path);

// Reads an entry file whole, as the data step streams it: its bytes followed
// by zeros up to the next multiple of 2048. The file must still be readable
// and still have the length recorded for it in the entry table: otherwise the
// failure (kNotRegular, kOpen, kEntryChanged), so records and data never
// disagree.
Status read_entry_data(const std::string& path, std::uint32_t recorded, std::vector<unsigned char>& data);

// True when the file begins with "RSAK" or "QXSS" (a signed boot image).
bool file_has_secure_tag(const std::string& path);

// The same test on an entry of either source.
bool has_secure_tag(const PackEntry& entry);

}  // namespace loader
