// SPDX-License-Identifier: MIT
#pragma once

// The loader packer: writes one loader image from a chip name, a version text
// and three ordered lists of entries, each a file or bytes in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/host.h"

#include "loader/chip.h"

// Delays in milliseconds recorded in every 471 / 472 entry record, 0 at
// start; set by the pack paths of the front end before the packer runs.
// Defined with the packer that reads them.
extern std::int32_t g_471_sleep_ms;
extern std::int32_t g_472_sleep_ms;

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

// Writes the image of the three entry lists to outPath; 0 or a negative
// PackStatus. Prints its progress and errors; a file entry that cannot be read
// is reported with its path. newIdb tags the image "LDR " (its head entries
// are the caller's to supply, first in the 471 and the loader list);
// otherwise "BOOT". The output is replaced only by a complete image.
int PackLoader(std::string chip, std::string version, const std::vector<PackEntry>& entries471,
               const std::vector<PackEntry>& entries472, const std::vector<PackEntry>& entriesLoader,
               std::uint32_t rc4Flag, bool newIdb, std::string outPath);

// The chip code of a chip name: a table name, or "-QX" / "-QY" followed by up
// to four significant characters. Prints why and gives nothing for any other
// name.
std::optional<std::uint32_t> chip_code(const std::string& chip);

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

// Reads an entry file of `recorded` bytes in pieces of up to `capacity` bytes
// through buffer, handing each to sink with its offset in the file. The same
// checks and messages as read_entry_data; false as well when sink refuses.
bool read_entry_pieces(const std::string& path, std::uint32_t recorded, std::uint8_t* buffer, std::size_t capacity,
                       const std::function<bool(std::uint8_t* data, std::size_t length, std::uint64_t position)>& sink);

// Reads an entry file whole, as the data step streams it: its bytes followed
// by zeros up to the next multiple of 2048. The file must still be readable
// and still have the length recorded for it in the entry table; otherwise an
// "Error:" line is printed and false returned, so records and data never
// disagree.
bool read_entry_data(const std::string& path, std::uint32_t recorded, std::vector<unsigned char>& data);

// True when the file begins with "RSAK" or "QXSS" (a signed boot image).
bool HasSecureTag(std::string path);

// The same test on an entry of either source.
bool has_secure_tag(const PackEntry& entry);
