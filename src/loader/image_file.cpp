// SPDX-License-Identifier: MIT
#include "loader/image_file.h"

#include <algorithm>
#include <cerrno>

#include "digest/crc32.h"
#include "digest/rc4.h"


namespace loader {

namespace {

// The reused read buffer: whole 512-byte blocks, so that block-wise RC4 can
// run on every piece of an entry. A quarter MiB stays in the processor's
// cache along with the kernel's copy into it; 1 MiB measured slower.
constexpr std::size_t kBufferSize = 512 * digest::kRc4BlockSize;

Storage storage_of(ENUM_QXBOOTENTRY kind, const loader::Header& header)
{
    if (kind == ENTRYLOADER) return Storage::rc4_blocks;
    return header.bootRc4Off != 0 ? Storage::plain : Storage::rc4_whole;
}

}  // namespace

const char* storage_label(Storage storage)
{
    switch (storage) {
    case Storage::rc4_whole:
        return "rc4-whole";
    case Storage::rc4_blocks:
        return "rc4-512";
    case Storage::plain:
        return "plain";
    }
    return "plain";
}

int ImageFile::open(const std::string& path)
{
    InputFile file;
    if (const int err = file.open(path); err != 0) return err;
    return load(std::move(file));
}

int ImageFile::load(InputFile file)
{
    m_file = std::move(file);
    m_entries.clear();
    m_hasHeader = false;
    m_storedCrc.reset();
    const std::uint64_t length = m_file.size();

    std::uint8_t trailer[loader::kTrailerSize];
    if (length >= loader::kTrailerSize) {
        if (!m_file.read_at(length - loader::kTrailerSize, trailer, sizeof(trailer))) return errno;
        m_storedCrc = get_le32(trailer);
    }

    std::uint8_t head[loader::kHeaderSize] = {};
    const std::size_t prefix = length < loader::kHeaderSize ? static_cast<std::size_t>(length) : loader::kHeaderSize;
    if (!m_file.read_at(0, head, prefix)) return errno;
    m_code = loader::check_header(ByteView(head, prefix), length);
    if (m_code == loader::kBadTag || length < loader::kHeaderSize + loader::kTrailerSize) return 0;

    m_header = loader::decode_header(head);
    m_hasHeader = true;
    if (m_code != 0) return 0;  // a newer merge version: the header is still shown

    // Each table is read in one piece (at most 255 records of at most 255
    // bytes), as far as it lies before the trailer: a table of 255 records
    // costs one read, not 255.
    const std::uint64_t body = length - loader::kTrailerSize;
    struct Span {
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };
    Span spans[3];
    for (int t = 0; t < 3; ++t) {
        const loader::Table& table = m_header.tables[t];
        if (table.count == 0 || table.offset > body) continue;
        const std::uint64_t span = std::uint64_t{table.recordSize} * (table.count - 1u) + loader::kRecordSize;
        spans[t].offset = table.offset;
        spans[t].bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(span, body - table.offset)));
        if (!m_file.read_at(table.offset, spans[t].bytes.data(), spans[t].bytes.size())) return errno;
    }
    const int walked = loader::walk_records(
        m_header, body,
        [&](std::uint64_t offset, std::uint8_t* out) {
            for (const Span& span : spans) {
                if (offset >= span.offset && offset - span.offset + loader::kRecordSize <= span.bytes.size()) {
                    std::copy_n(span.bytes.data() + (offset - span.offset), loader::kRecordSize, out);
                    return true;
                }
            }
            return false;
        },
        [&](const loader::Record& record) { m_entries.push_back({record, storage_of(record.kind, m_header)}); },
        &m_problem);
    if (walked == 1) return EIO;  // a record inside the body is inside its table's span
    m_code = walked;
    return 0;
}

std::uint64_t ImageFile::extent() const
{
    std::uint64_t end = loader::kHeaderSize;
    for (const loader::Table& table : m_header.tables) {
        end = std::max<std::uint64_t>(end, std::uint64_t{table.offset} + std::uint64_t{table.count} * table.recordSize);
    }
    for (const Entry& e : m_entries) {
        end = std::max<std::uint64_t>(end, std::uint64_t{e.record.dataOffset} + e.record.dataSize);
    }
    return end + loader::kTrailerSize;
}

std::uint8_t* ImageFile::buffer() const
{
    // No larger than the file: a small image's reads then need no mapping
    // of their own, a noticeable part of a short run's start.
    if (m_buffer.empty()) {
        m_buffer = IoBuffer(static_cast<std::size_t>(std::clamp<std::uint64_t>(m_file.size(), 1, kBufferSize)));
    }
    return m_buffer.data();
}

std::optional<std::uint32_t> ImageFile::computed_crc() const
{
    // Without a sink the entries are never looked at, so this also works on images whose entries
    // are out of order or broken.
    return stream_entries(nullptr);
}

bool ImageFile::entries_in_order() const
{
    if (m_code != 0 || m_file.size() < loader::kTrailerSize) return false;
    std::uint64_t end = 0;
    for (const Entry& e : m_entries) {
        if (e.record.dataOffset < end) return false;
        end = std::uint64_t{e.record.dataOffset} + e.record.dataSize;
        if (end > m_file.size() - loader::kTrailerSize) return false;
    }
    return true;
}

std::optional<std::uint32_t> ImageFile::stream_entries(
    const std::function<void(std::size_t index, const std::uint8_t* data, std::size_t length)>& sink,
    const std::function<bool(std::size_t index)>& wanted) const
{
    const std::uint64_t length = m_file.size();
    if (length < loader::kTrailerSize) {
        errno = EIO;
        return std::nullopt;
    }
    const std::uint64_t body = length - loader::kTrailerSize;
    std::uint8_t* chunk = buffer();
    std::uint32_t crc = 0;
    // The entry the pass is in or comes to next, and its keystream.
    std::size_t next = 0;
    digest::Rc4Stream stream;
    for (std::uint64_t done = 0; done < body;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), body - done));
        if (!m_file.read_at(done, chunk, n)) return std::nullopt;
        crc = crc_32_update(crc, chunk, n);
        // The entries' data in this piece, unscrambled in place once the CRC
        // has its bytes (the entries do not overlap).
        while (sink && next < m_entries.size()) {
            const Entry& e = m_entries[next];
            const std::uint64_t start = e.record.dataOffset;
            const std::uint64_t end = start + e.record.dataSize;
            if (start >= done + n) break;
            const std::uint64_t from = std::max(start, done);
            const std::uint64_t to = std::min(end, done + n);
            if (from < to && (!wanted || wanted(next))) {
                std::uint8_t* data = chunk + (from - done);
                const std::size_t size = static_cast<std::size_t>(to - from);
                if (e.storage == Storage::rc4_blocks) digest::rc4_blocks_at(data, size, from - start);
                if (e.storage == Storage::rc4_whole) stream.apply(data, size);
                sink(next, data, size);
            }
            if (end > done + n) break;
            ++next;
            stream.restart();
        }
        done += n;
    }
    return crc;
}

int ImageFile::accept_code(bool crcMatches) const
{
    // A CRC mismatch outranks whatever structure() found.
    return crcMatches ? m_code : -2;
}

// Image and entry are held by reference and must outlive the reader.
EntryReader::EntryReader(const ImageFile& image, const Entry& entry, bool unscramble)
    : m_image(image), m_entry(entry), m_unscramble(unscramble)
{
}

std::optional<std::size_t> EntryReader::next(std::uint8_t* out, std::size_t max)
{
    const std::uint64_t left = m_entry.record.dataSize - m_done;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, left));
    // A max of 0 also returns 0, which a caller can't tell from the end of the entry.
    if (n == 0) return 0;
    if (!m_image.read_at(m_entry.record.dataOffset + m_done, out, n)) return std::nullopt;
    if (m_unscramble) {
        // Block-wise RC4 restarts where the stored blocks do, wherever the
        // piece starts; the whole-entry keystream runs on across pieces.
        if (m_entry.storage == Storage::rc4_blocks) digest::rc4_blocks_at(out, n, m_done);
        if (m_entry.storage == Storage::rc4_whole) m_stream.apply(out, n);
    }
    m_done += n;
    return n;
}

bool ImageFile::copy_entry(const Entry& entry, bool unscramble,
                           const std::function<bool(const std::uint8_t* data, std::size_t length)>& sink) const
{
    std::uint8_t* chunk = buffer();
    EntryReader reader(*this, entry, unscramble);
    for (;;) {
        const std::optional<std::size_t> n = reader.next(chunk, m_buffer.size());
        if (!n) return false;
        if (*n == 0) return true;
        if (!sink(chunk, *n)) return false;
    }
}

std::optional<int> ImageFile::verdict() const
{
    bool crcMatches = false;
    if (size() >= loader::kTrailerSize) {
        errno = 0;
        const std::optional<std::uint32_t> computed = computed_crc();
        if (!computed) return std::nullopt;
        crcMatches = computed == stored_crc();
    }
    return accept_code(crcMatches);
}

Status open_image(const std::string& path, ImageFile& image)
{
    // Every offset and size of an image is a 32-bit field, so an image is
    // smaller than 4 GiB.
    constexpr std::uint64_t kMaxImageLength = 0xFFFFFFFFu;
    InputFile file;
    if (const int err = file.open(path); err != 0) {
        // A directory opens but cannot be read.
        if (err == EISDIR) return Failure{Fail::kImageRead, path, err};
        if (err == EINVAL) return Failure{Fail::kNotRegular, path};
        return Failure{Fail::kImageOpen, path, err};
    }
    // Refused before anything is read.
    if (file.size() > kMaxImageLength) return Failure{Fail::kTooLarge, path};
    // Success means that the file could be read, not that it is an acceptable image: callers still
    // need structure() or verdict() for that.
    if (const int err = image.load(std::move(file)); err != 0) return Failure{Fail::kImageRead, path, err};
    return {};
}

}  // namespace loader
