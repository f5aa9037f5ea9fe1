// SPDX-License-Identifier: MIT
#pragma once

// The streamed reader of a loader image file. Opening reads the header and
// the record tables only, through bounds-checked positioned reads; nothing of
// the entries' data is read until asked for. The CRC-32 trailer is checked by
// streaming the file through one reused buffer, and one entry at a time is
// copied out (unscrambled on request) through the same buffer, so memory
// stays flat whatever the image's size.
//
// This is the reader the tools run (unpack, idb -l, vorlink-inspect).
// accept_code() is the one verdict on an image: 0, or the ObjectInit code of
// CQXBoot, the in-memory reader that holds a whole image in a buffer, which
// the tests keep in agreement with it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "digest/rc4.h"
#include "loader/image_layout.h"
#include "util/input_file.h"
#include "util/io_buffer.h"
#include "util/result.h"

namespace loader {

// How an entry's data is stored.
enum class Storage {
    rc4_whole,   // 471/472: one RC4 keystream over the whole entry
    rc4_blocks,  // loader: RC4 restarted on every 512-byte block
    plain,       // 471/472 of an image whose bootRc4Off flag is set
};

// "rc4-whole", "rc4-512" or "plain".
const char* storage_label(Storage storage);

struct Entry {
    loader::Record record;
    Storage storage = Storage::plain;
};

class ImageFile {
public:
    // Opens the file and reads what lies before the entries' data. 0, or the
    // errno of an open or read failure. A file that is readable but no image
    // (or a broken one) still loads: is_loader() and structure() say what it
    // is.
    int open(const std::string& path);
    // The same on a file already open.
    int load(InputFile file);

    const InputFile& file() const { return m_file; }
    // Charges the reads of the file to meter from now on (InputFile::set_meter).
    void set_meter(ReadMeter* meter) { m_file.set_meter(meter); }
    std::uint64_t size() const { return m_file.size(); }

    // The first four bytes are "BOOT" or "LDR ".
    bool is_loader() const { return m_code != loader::kBadTag; }
    // The checks behind the CRC: 0, kBadTag, kNewerMerge or kOutside.
    int structure() const { return m_code; }
    // Where the record walk stopped when structure() is kOutside and the
    // header was complete (has_header()).
    const loader::RecordProblem& problem() const { return m_problem; }
    // The 102 header bytes are present and decoded.
    bool has_header() const { return m_hasHeader; }
    const loader::Header& header() const { return m_header; }
    // Every record visited, in table order (all of them when structure() is 0).
    const std::vector<Entry>& entries() const { return m_entries; }
    // The bytes the image occupies by its own header: the header, the record
    // tables and the entries' data as far as they reach, then the trailer.
    // Only meaningful when structure() is 0; a file may hold more after it.
    std::uint64_t extent() const;

    // The last four bytes, when the file has four.
    std::optional<std::uint32_t> stored_crc() const { return m_storedCrc; }
    // Streams every byte before the trailer: their CRC-32. Nothing (errno
    // set) on a read error or for a file shorter than a trailer.
    std::optional<std::uint32_t> computed_crc() const;

    // The image is accepted apart from its CRC (structure() is 0) and the
    // entries' data lie in entry order, one after another without overlap,
    // before the trailer: what stream_entries needs.
    bool entries_in_order() const;
    // One pass over every byte before the trailer, as computed_crc: their
    // CRC-32, and on the way each entry's data handed to sink (with its place
    // in entries()) in order and unscrambled, piece by piece; when `wanted` is
    // given, only the entries it takes. Only for entries_in_order(); an empty
    // entry gets no call. Nothing (errno set) on a read error.
    std::optional<std::uint32_t> stream_entries(
        const std::function<void(std::size_t index, const std::uint8_t* data, std::size_t length)>& sink,
        const std::function<bool(std::size_t index)>& wanted = nullptr) const;
    // The verdict on this file, as ObjectInit's codes: -2 when the trailer does
    // not match, else structure().
    int accept_code(bool crcMatches) const;
    // The CRC-32 pass and then accept_code: 0 for an image the tools accept.
    // Nothing (errno set) when a read fails.
    std::optional<int> verdict() const;

    // Feeds the entry's stored data to sink in pieces, in order; unscrambled
    // by its storage rule when `unscramble` is set. False when a read fails
    // (errno set) or sink returns false.
    bool copy_entry(const Entry& entry, bool unscramble,
                    const std::function<bool(const std::uint8_t* data, std::size_t length)>& sink) const;

    // Reads length bytes at offset of the file through bounds checks.
    bool read_at(std::uint64_t offset, void* data, std::size_t length) const
    {
        return m_file.read_at(offset, data, length);
    }

private:
    std::uint8_t* buffer() const;

    InputFile m_file;
    int m_code = loader::kBadTag;
    bool m_hasHeader = false;
    loader::Header m_header{};
    loader::RecordProblem m_problem{};
    std::vector<Entry> m_entries;
    std::optional<std::uint32_t> m_storedCrc;
    mutable IoBuffer m_buffer;
};

// One entry's stored data read in order into the caller's buffer, unscrambled
// by its storage rule on request: copy_entry reads through it, and so does a
// walk over two entries side by side.
class EntryReader {
public:
    EntryReader(const ImageFile& image, const Entry& entry, bool unscramble);
    // The next bytes, at most max, into out: how many, 0 at the end of the
    // entry; nothing (errno set) when a read fails.
    std::optional<std::size_t> next(std::uint8_t* out, std::size_t max);
    // Bytes of the entry read so far.
    std::uint64_t position() const { return m_done; }

private:
    const ImageFile& m_image;
    const Entry& m_entry;
    bool m_unscramble;
    std::uint64_t m_done = 0;
    digest::Rc4Stream m_stream;
};

// Opens the image file at path for a tool that takes it apart (unpack,
// idb -l): a regular file within the format's reach, its header and record
// tables read. Fails with kNotRegular (a FIFO, socket or device), kImageOpen
// (errno), kImageRead (errno; a directory gives EISDIR) or kTooLarge (longer
// than the 32-bit offsets of the format can address).
Status open_image(const std::string& path, ImageFile& image);

}  // namespace loader
