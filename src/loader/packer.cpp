// SPDX-License-Identifier: MIT
#include "loader/packer.h"

#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "digest/crc32.h"
#include "digest/rc4.h"
#include "digest/rc4_ahead.h"
#include "digest/xor.h"
#include "loader/chip.h"
#include "loader/format.h"
#include "util/console.h"
#include "util/file.h"
#include "util/host.h"
#include "util/input_file.h"
#include "util/input_guard.h"
#include "util/io_buffer.h"
#include "util/le.h"
#include "util/output.h"
#include "util/text.h"

namespace lf = loader_format;

std::int32_t g_471_sleep_ms = 0;
std::int32_t g_472_sleep_ms = 0;

namespace {

// The three entry lists in image order, with what differs between them.
struct EntryKind {
    const std::vector<PackEntry>* entries;
    std::uint32_t type;
    const char* label;
    int failure;
};

// (low 8 bits of major) * 256 + (low 8 bits of minor).
std::uint32_t version_code(const std::string& version)
{
    const std::size_t dot = version.find('.');
    std::int32_t major = 0;
    std::int32_t minor = 0;
    if (dot == std::string::npos) {
        major = read_decimal(version);
    } else {
        major = read_decimal(version.substr(0, dot));
        minor = read_decimal(version.substr(dot + 1));
    }
    return ((static_cast<std::uint32_t>(major) & 0xFF) << 8) | (static_cast<std::uint32_t>(minor) & 0xFF);
}

// How an entry is named in messages: the path of a file, the name of bytes.
const std::string& label_of(const PackEntry& entry)
{
    if (const std::string* path = std::get_if<std::string>(&entry.source)) return *path;
    return entry.name;
}

// The length of an entry's bytes, without a message; nothing when its file
// cannot be sized.
// A file entry opened once, before anything else is done with it: its size,
// its first bytes and its data all come from this descriptor, so a file
// swapped or changed at its path meanwhile is never read.
struct Source {
    InputFile file;
    int error = 0;  // the errno of a failed open (EINVAL: not a regular file)
};

// One Source per entry of the three lists, in order; bytes in memory need none.
std::vector<Source> open_sources(const EntryKind (&kinds)[3])
{
    std::vector<Source> sources;
    for (const EntryKind& kind : kinds) {
        for (const PackEntry& entry : *kind.entries) {
            Source& source = sources.emplace_back();
            const std::string* path = std::get_if<std::string>(&entry.source);
            if (path == nullptr) continue;
            if (entry.opened && entry.opened->file) {
                // A second descriptor of the file that was sized and hashed.
                const int fd = dup(fileno(entry.opened->file.get()));
                source.error = fd < 0 ? (errno != 0 ? errno : EBADF) : source.file.adopt(fd);
            } else {
                source.error = source.file.open(*path);
            }
        }
    }
    return sources;
}

std::optional<std::uint64_t> source_size(const PackEntry& entry, const Source& source)
{
    if (std::holds_alternative<std::string>(entry.source)) {
        if (source.error != 0) return std::nullopt;
        return source.file.size();
    }
    return std::get<std::vector<std::uint8_t>>(entry.source).size();
}

// The length recorded for an entry; for a file that cannot be sized, its line
// is printed (as get_file_size words it) and kFileSizeFailed is returned.
unsigned int recorded_size(const PackEntry& entry, const Source& source)
{
    const std::string* path = std::get_if<std::string>(&entry.source);
    if (path == nullptr) return static_cast<unsigned int>(std::get<std::vector<std::uint8_t>>(entry.source).size());
    if (source.error == EINVAL) {
        say_not_regular(*path);
        return kFileSizeFailed;
    }
    if (source.error != 0) {
        say("Error:open " + *path + " failed,err=" + std::to_string(source.error));
        return kFileSizeFailed;
    }
    // A size of 4 GiB or more cannot be told apart from a smaller one, or from
    // the failure value, in 32 bits.
    if (source.file.size() >= kFileSizeFailed) {
        say("Error:file " + *path + " is too large");
        return kFileSizeFailed;
    }
    // A file the -n heads were made from must still be the size they place.
    if (entry.opened && entry.opened->length != source.file.size()) {
        say("Error:entry " + *path + " changed while packing,its data does not match its record");
        return kFileSizeFailed;
    }
    return static_cast<unsigned int>(source.file.size());
}

bool has_secure_tag(const PackEntry& entry, const Source& source)
{
    std::uint8_t tag[4];
    if (std::holds_alternative<std::string>(entry.source)) {
        return source.error == 0 && source.file.read_at(0, tag, sizeof(tag)) && loader_format::is_secure_tag(tag);
    }
    const std::vector<std::uint8_t>& bytes = std::get<std::vector<std::uint8_t>>(entry.source);
    return bytes.size() >= 4 && loader_format::is_secure_tag(bytes.data());
}

// The entry's bytes in pieces through buffer, from its open file: the same
// checks and messages as read_entry_pieces.
bool read_source_pieces(const std::string& path, const InputFile& in, std::uint32_t recorded, std::uint8_t* buffer,
                        std::size_t capacity,
                        const std::function<bool(std::uint8_t* data, std::size_t length, std::uint64_t position)>& sink)
{
    const auto changed = [&path] {
        say("Error:entry " + path + " changed while packing,its data does not match its record");
        return false;
    };
    if (in.size() != recorded) return changed();
    for (std::uint64_t done = 0; done < recorded;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, recorded - done));
        if (!in.read_at(done, buffer, n)) return changed();
        if (!sink(buffer, n, done)) return false;
        done += n;
    }
    return true;
}

// The pieces every entry's data passes through: whole 2048-byte units, so
// each piece of an entry but its last starts on a 512-byte block. A quarter
// MiB stays in the processor's cache along with the kernel's copies; 1 MiB
// measured slower.
constexpr std::size_t kChunkSize = std::size_t{1} << 18;
static_assert(kChunkSize % lf::kDataUnit == 0);

int write_failed()
{
    const int err = io_errno();
    say("Error:write loader failed,err=" + std::to_string(err));
    return kPackWriteFailed;
}

// How the data of an entry is stored.
enum class Scramble { whole, blocks, plain };

// Puts the stored bytes [position, position + n) of an entry (its bytes, then
// the zero fill up to a multiple of 2048) into data, unscrambled, and shows
// them to the entry's watch. False, with the line printed, when its file no
// longer gives the bytes its record was made from.
bool stored_piece(const PackEntry& entry, const Source& source, std::uint32_t recorded, std::uint64_t position,
                  std::uint8_t* data, std::size_t n)
{
    const std::size_t fromBytes =
        position < recorded ? static_cast<std::size_t>(std::min<std::uint64_t>(n, recorded - position)) : 0;
    if (fromBytes > 0) {
        if (const std::string* path = std::get_if<std::string>(&entry.source)) {
            if (source.file.size() != recorded || !source.file.read_at(position, data, fromBytes)) {
                say("Error:entry " + *path + " changed while packing,its data does not match its record");
                return false;
            }
        } else {
            std::memcpy(data, std::get<std::vector<std::uint8_t>>(entry.source).data() + position, fromBytes);
        }
    }
    std::memset(data + fromBytes, 0, n - fromBytes);
    if (entry.watch) entry.watch(data, n);
    return true;
}

// Streams one entry's stored data, scrambled, to emit through the reused
// buffer.
bool stream_entry(const PackEntry& entry, const Source& source, std::uint32_t recorded, Scramble scramble,
                  std::uint8_t* buffer, const std::function<bool(const std::uint8_t*, std::size_t)>& emit,
                  bool& writeFailed)
{
    digest::Rc4Stream stream;
    const std::uint64_t stored = lf::stored_size(recorded);
    for (std::uint64_t position = 0; position < stored;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, stored - position));
        if (!stored_piece(entry, source, recorded, position, buffer, n)) return false;
        if (scramble == Scramble::whole) stream.apply(buffer, n);
        if (scramble == Scramble::blocks) digest::rc4_blocks_at(buffer, n, position);
        if (!emit(buffer, n)) {
            writeFailed = true;
            return false;
        }
        position += n;
    }
    return true;
}

// An entry scrambled as one stream, where it goes in the image.
struct WholeEntry {
    const PackEntry* entry;
    const Source* source;
    std::uint32_t recorded;
    std::uint64_t place;  // offset of its data in the image
    int failure;          // the status of its kind
};

// Every entry scrambled as one stream starts from the same key, so their
// keystreams are the same bytes: made once per piece, one piece ahead on a
// second thread, and XORed into every entry at that offset, each piece written
// in its entry's place in the reserved span of a temporary file. The buffer
// holds two keystream pieces and an entry's piece (3 * kWholePiece bytes).
// The CRC-32 of each entry's stored bytes is joined to crc in image order.
// 0, or the status of the failure (its line printed).
constexpr std::size_t kWholePiece = kChunkSize;

int stream_whole_entries(const std::vector<WholeEntry>& entries, std::uint8_t* buffer, OutputFile& out,
                         std::uint32_t& crc)
{
    std::uint64_t longest = 0;
    std::uint64_t span = 0;
    for (const WholeEntry& e : entries) {
        longest = std::max(longest, lf::stored_size(e.recorded));
        span += lf::stored_size(e.recorded);
    }
    errno = 0;
    if (!out.reserve(span)) return write_failed();

    std::uint8_t* const data = buffer + 2 * kWholePiece;
    std::vector<std::uint32_t> crcs(entries.size(), 0);
    digest::Rc4KeystreamAhead keystreams(buffer, buffer + kWholePiece, kWholePiece, longest);
    for (std::uint64_t position = 0; position < longest; position += kWholePiece) {
        const std::uint8_t* keystream = keystreams.next();
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const WholeEntry& e = entries[k];
            const std::uint64_t stored = lf::stored_size(e.recorded);
            if (position >= stored) continue;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWholePiece, stored - position));
            if (!stored_piece(*e.entry, *e.source, e.recorded, position, data, n)) return e.failure;
            digest::xor_into(data, keystream, n);
            crcs[k] = crc_32_update(crcs[k], data, n);
            errno = 0;
            if (!out.write_at(e.place + position, data, n)) return write_failed();
        }
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        crc = crc_32_shift(crc, lf::stored_size(entries[k].recorded)) ^ crcs[k];
    }
    return 0;
}

// Refuses, before anything is written, input that the image cannot describe:
// more than 255 entries of a kind, an entry or an image that does not fit the
// 32-bit offsets and sizes. Files that cannot be sized here are reported by
// the table step with their own message.
bool representable(const EntryKind (&kinds)[3], const std::vector<Source>& sources)
{
    std::uint64_t total = lf::kHeaderSize + lf::kTrailerSize;
    for (const EntryKind& kind : kinds) {
        if (kind.entries->size() > lf::kMaxEntriesPerKind) {
            say(std::string("Error:too many ") + kind.label + " entries(" +
                std::to_string(kind.entries->size()) + "),at most 255 are allowed");
            return false;
        }
        total += lf::kRecordSize * kind.entries->size();
    }
    std::size_t index = 0;
    for (const EntryKind& kind : kinds) {
        for (const PackEntry& entry : *kind.entries) {
            const std::uint64_t stored = lf::stored_size(source_size(entry, sources[index++]).value_or(0));
            if (stored > 0xFFFFFFFFu) {
                say("Error:entry " + label_of(entry) + " is too large for a loader image");
                return false;
            }
            total += stored;
        }
    }
    if (total > 0xFFFFFFFFu) {
        say("Error:loader image would be " + std::to_string(total) + " bytes,it must stay below 4 GiB");
        return false;
    }
    return true;
}

std::vector<std::uint8_t> make_header(std::uint32_t chip, std::uint32_t version, const EntryKind (&kinds)[3],
                                      std::uint32_t rc4Flag, bool newIdb, bool signedLoader)
{
    std::vector<std::uint8_t> h(lf::kHeaderSize, 0);
    std::memcpy(&h[lf::kTagOffset], newIdb ? lf::kTagLdr : lf::kTagBoot, 4);
    put_le16(&h[lf::kHeaderSizeOffset], lf::kHeaderSize);
    put_le32(&h[lf::kVersionOffset], version);
    put_le32(&h[lf::kMergeVersionOffset], lf::kMergeVersion);
    const std::tm now = get_release_time();
    put_le16(&h[lf::kYearOffset], static_cast<std::uint16_t>(now.tm_year + 1900));
    h[lf::kMonthOffset] = static_cast<std::uint8_t>(now.tm_mon + 1);
    h[lf::kDayOffset] = static_cast<std::uint8_t>(now.tm_mday);
    h[lf::kHourOffset] = static_cast<std::uint8_t>(now.tm_hour);
    h[lf::kMinuteOffset] = static_cast<std::uint8_t>(now.tm_min);
    h[lf::kSecondOffset] = static_cast<std::uint8_t>(now.tm_sec);
    put_le32(&h[lf::kSupportDeviceOffset], chip);

    const std::uint8_t n471 = static_cast<std::uint8_t>(kinds[0].entries->size());
    const std::uint8_t n472 = static_cast<std::uint8_t>(kinds[1].entries->size());
    const std::uint8_t nLoader = static_cast<std::uint8_t>(kinds[2].entries->size());
    const PackedTables tables = packed_tables({n471, n472, nLoader});
    const std::uint32_t offset471 = tables.offsets[0];
    const std::uint32_t offset472 = tables.offsets[1];
    const std::uint32_t offsetLoader = tables.offsets[2];
    h[lf::kCode471NumOffset] = n471;
    put_le32(&h[lf::kCode471OffsetOffset], offset471);
    h[lf::kCode471SizeOffset] = lf::kRecordSize;
    h[lf::kCode472NumOffset] = n472;
    put_le32(&h[lf::kCode472OffsetOffset], offset472);
    h[lf::kCode472SizeOffset] = lf::kRecordSize;
    h[lf::kLoaderNumOffset] = nLoader;
    put_le32(&h[lf::kLoaderOffsetOffset], offsetLoader);
    h[lf::kLoaderSizeOffset] = lf::kRecordSize;
    h[lf::kSignFlagOffset] = signedLoader ? lf::kSignFlagSigned : 0;
    h[lf::kRc4DisableFlagOffset] = (rc4Flag & 1u) ? 1 : 0;
    h[lf::kBootRc4OffOffset] = (rc4Flag & 2u) ? 1 : 0;
    return h;
}

std::vector<std::uint8_t> make_record(std::uint32_t type, const std::string& name, std::uint32_t offset,
                                      std::uint32_t size, std::int32_t delay)
{
    std::vector<std::uint8_t> r(lf::kRecordSize, 0);
    r[lf::kRecordSizeOffset] = lf::kRecordSize;
    put_le32(&r[lf::kRecordTypeOffset], type);
    for (std::size_t i = 0; i < name.size() && i < lf::kNameUnits; ++i) {
        put_le16(&r[lf::kRecordNameOffset + 2 * i], static_cast<unsigned char>(name[i]));
    }
    put_le32(&r[lf::kRecordDataOffsetOffset], offset);
    put_le32(&r[lf::kRecordDataSizeOffset], size);
    put_le32(&r[lf::kRecordDataDelayOffset], static_cast<std::uint32_t>(delay));
    return r;
}

}  // namespace

std::optional<std::uint32_t> chip_code(const std::string& chip)
{
    const std::variant<std::uint32_t, ChipRefusal> parsed = parse_chip(chip);
    if (const std::uint32_t* code = std::get_if<std::uint32_t>(&parsed)) return *code;
    if (std::get<ChipRefusal>(parsed) == ChipRefusal::notFamily) {
        say("Error:Chip is invalid,must be started with -QX or -QY!");
    } else {
        say("Error:Chip = " + chip + "is invalid!");
    }
    return std::nullopt;
}

PackedTables packed_tables(const std::uint64_t (&counts)[3])
{
    PackedTables tables{};
    std::uint64_t at = lf::kHeaderSize;
    for (int i = 0; i < 3; ++i) {
        tables.offsets[i] = static_cast<std::uint32_t>(at);
        at += lf::kRecordSize * counts[i];
    }
    tables.dataStart = at;
    return tables;
}

PackEntry PackEntry::file(const std::string& path)
{
    return PackEntry{entry_name_of(path), path};
}

PackEntry PackEntry::file(std::string name, std::string path)
{
    return PackEntry{std::move(name), std::move(path)};
}

PackEntry PackEntry::bytes(std::string name, std::vector<std::uint8_t> data)
{
    return PackEntry{std::move(name), std::move(data)};
}

std::string entry_name_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

bool read_entry_pieces(const std::string& path, std::uint32_t recorded, std::uint8_t* buffer, std::size_t capacity,
                       const std::function<bool(std::uint8_t* data, std::size_t length, std::uint64_t position)>& sink)
{
    InputFile in;
    if (const int err = in.open(path); err != 0) {
        if (err == EINVAL) {
            say_not_regular(path);
            return false;
        }
        say("Error:open " + path + " failed,err=" + std::to_string(err));
        return false;
    }
    return read_source_pieces(path, in, recorded, buffer, capacity, sink);
}

bool read_entry_data(const std::string& path, std::uint32_t recorded, std::vector<unsigned char>& data)
{
    data.assign(static_cast<std::size_t>(lf::stored_size(recorded)), 0);
    std::uint8_t piece[lf::kDataUnit];
    const bool read = read_entry_pieces(path, recorded, piece, sizeof(piece),
                                        [&](std::uint8_t* bytes, std::size_t n, std::uint64_t position) {
                                            std::memcpy(data.data() + position, bytes, n);
                                            return true;
                                        });
    if (!read) data.clear();
    return read;
}

bool HasSecureTag(std::string path)
{
    Source source;
    source.error = source.file.open(path);
    return has_secure_tag(PackEntry{std::string(), path}, source);
}

bool has_secure_tag(const PackEntry& entry)
{
    Source source;
    if (const std::string* path = std::get_if<std::string>(&entry.source)) source.error = source.file.open(*path);
    return has_secure_tag(entry, source);
}

int PackLoader(std::string chip, std::string version, const std::vector<PackEntry>& entries471,
               const std::vector<PackEntry>& entries472, const std::vector<PackEntry>& entriesLoader,
               std::uint32_t rc4Flag, bool newIdb, std::string outPath)
{
    const std::optional<std::uint32_t> chipCode = chip_code(chip);
    if (!chipCode) return kPackBadChip;
    const std::uint32_t versionCode = version_code(version);

    const EntryKind kinds[3] = {
        {&entries471, ENTRY471, "471", kPack471Failed},
        {&entries472, ENTRY472, "472", kPack472Failed},
        {&entriesLoader, ENTRYLOADER, "loader", kPackLoaderFailed},
    };
    const std::vector<Source> sources = open_sources(kinds);
    if (!representable(kinds, sources)) return kPackUnrepresentable;

    bool signedLoader = false;
    const std::size_t firstLoader = entries471.size() + entries472.size();
    for (std::size_t i = 0; i < entriesLoader.size() && !signedLoader; ++i) {
        signedLoader = has_secure_tag(entriesLoader[i], sources[firstLoader + i]);
    }

    // Every way out before the commit leaves the output path as it was.
    OutputFile out;
    if (!out.open(outPath)) {
        say("create loader failed,err=" + std::to_string(errno));
        return kPackCreateFailed;
    }
    // The trailer is the CRC-32 of every byte before it, taken as they go out.
    std::uint32_t crc = 0;
    const auto emit = [&](const std::uint8_t* data, std::size_t length) {
        crc = crc_32_update(crc, data, length);
        errno = 0;
        return out.write(data, length);
    };

    const std::vector<std::uint8_t> header = make_header(*chipCode, versionCode, kinds, rc4Flag, newIdb, signedLoader);
    if (!emit(header.data(), header.size())) return write_failed();

    // Entry tables: one record per entry, data offsets running from the end
    // of the loader table. The sizes recorded here are checked again when the
    // data is written, so records and data cannot disagree.
    std::vector<std::uint32_t> recorded;
    const std::uint64_t dataStart =
        packed_tables({entries471.size(), entries472.size(), entriesLoader.size()}).dataStart;
    std::uint32_t running = static_cast<std::uint32_t>(dataStart);
    std::size_t at = 0;
    for (const EntryKind& kind : kinds) {
        const std::int32_t delay = kind.type == ENTRY471 ? g_471_sleep_ms : kind.type == ENTRY472 ? g_472_sleep_ms : 0;
        for (const PackEntry& entry : *kind.entries) {
            const unsigned int length = recorded_size(entry, sources[at++]);
            if (length == kFileSizeFailed) return kind.failure;
            const std::uint32_t stored = static_cast<std::uint32_t>(lf::stored_size(length));
            if (lf::stored_size(length) > 0xFFFFFFFFu || std::uint64_t{running} + stored > 0xFFFFFFFFu) {
                say("Error:entry " + label_of(entry) + " is too large for a loader image");
                return kPackUnrepresentable;
            }
            const std::vector<std::uint8_t> record = make_record(kind.type, entry.name, running, stored, delay);
            if (!emit(record.data(), record.size())) return write_failed();
            recorded.push_back(length);
            running += stored;
        }
    }

    // Entry data: the bytes and zero fill, 471/472 scrambled as one stream
    // unless bit 1 of the rc4 flag is set, loader entries always block-wise;
    // every entry passes through the one reused buffer.
    const IoBuffer buffer(std::max(kChunkSize, 3 * kWholePiece));
    // Where two or more 471/472 entries are longer than the keystream the
    // tool carries, their keystream is made once for all of them.
    bool wholeDone = false;
    if ((rc4Flag & 2u) == 0 && out.seekable()) {
        std::vector<WholeEntry> whole;
        std::uint64_t place = dataStart;
        std::size_t longerThanTable = 0;
        for (std::size_t k = 0, i = 0; k < 2; ++k) {
            for (const PackEntry& entry : *kinds[k].entries) {
                const std::uint64_t stored = lf::stored_size(recorded[i]);
                whole.push_back({&entry, &sources[i], recorded[i], place, kinds[k].failure});
                place += stored;
                if (stored > digest::kRc4PrecomputedLength) ++longerThanTable;
                ++i;
            }
        }
        if (longerThanTable >= 2) {
            if (const int rc = stream_whole_entries(whole, buffer.data(), out, crc); rc != 0) return rc;
            wholeDone = true;
        }
    }
    std::size_t index = 0;
    for (const EntryKind& kind : kinds) {
        const Scramble scramble = kind.type == ENTRYLOADER ? Scramble::blocks
                                  : (rc4Flag & 2u) == 0    ? Scramble::whole
                                                           : Scramble::plain;
        for (const PackEntry& entry : *kind.entries) {
            bool writeFailed = false;
            const std::size_t i = index++;
            if (wholeDone && kind.type != ENTRYLOADER) continue;
            if (!stream_entry(entry, sources[i], recorded[i], scramble, buffer.data(), emit, writeFailed)) {
                return writeFailed ? write_failed() : kind.failure;
            }
        }
    }

    // Entries finished last replace their drafts in place. Scrambling XORs a
    // keystream that depends only on the position, so the stored bytes change
    // by exactly final XOR draft, and the CRC by that change's CRC shifted
    // over the bytes after it.
    std::uint64_t place = dataStart;
    const std::uint64_t dataEnd = running;
    index = 0;
    for (const EntryKind& kind : kinds) {
        for (const PackEntry& entry : *kind.entries) {
            const std::size_t i = index++;
            const std::uint64_t stored = lf::stored_size(recorded[i]);
            if (entry.finish) {
                const std::vector<std::uint8_t>& draft = std::get<std::vector<std::uint8_t>>(entry.source);
                std::vector<std::uint8_t> final = entry.finish();
                if (final.size() != draft.size()) {
                    say("Error:entry " + label_of(entry) + " was finished at another size than its record");
                    return kind.failure;
                }
                std::vector<std::uint8_t> change(final.size());
                for (std::size_t b = 0; b < final.size(); ++b) change[b] = final[b] ^ draft[b];
                crc ^= crc_32_shift(crc_32_update(0, change.data(), change.size()), dataEnd - place - final.size());
                if (kind.type == ENTRYLOADER) {
                    digest::rc4_blocks_at(final.data(), final.size(), 0);
                } else if ((rc4Flag & 2u) == 0) {
                    digest::Rc4Stream().apply(final.data(), final.size());
                }
                errno = 0;
                if (!out.write_at(place, final.data(), final.size())) return write_failed();
            }
            place += stored;
        }
    }

    std::uint8_t trailer[lf::kTrailerSize];
    put_le32(trailer, crc);
    if (!emit(trailer, sizeof(trailer))) return write_failed();
    if (!out.commit()) return write_failed();

    say("Info:Pack loader ok.");
    return 0;
}
