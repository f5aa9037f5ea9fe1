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
#include "util/file.h"
#include "util/host.h"
#include "util/input_file.h"
#include "util/input_guard.h"
#include "util/io_buffer.h"
#include "util/le.h"
#include "util/output.h"
#include "util/text.h"

namespace loader {

namespace {

// The three entry lists in image order, with what differs between them.
struct EntryKind {
    const std::vector<PackEntry>* entries;
    std::uint32_t type;
    const char* label;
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

Failure changed(const std::string& path)
{
    return Failure{Fail::kEntryChanged, path};
}

// The length recorded for an entry, or why its file cannot be sized (as
// get_file_size would).
Result<unsigned int> recorded_size(const PackEntry& entry, const Source& source)
{
    const std::string* path = std::get_if<std::string>(&entry.source);
    if (path == nullptr) return static_cast<unsigned int>(std::get<std::vector<std::uint8_t>>(entry.source).size());
    if (source.error != 0) return input_open_failure(*path, source.error);
    // A size of 4 GiB or more cannot be told apart from a smaller one, or from
    // the failure value, in 32 bits.
    if (source.file.size() >= kFileSizeFailed) return Failure{Fail::kTooLarge, *path};
    // A file the -n heads were made from must still be the file they hashed
    // or place.
    if (entry.opened && (entry.opened->length != source.file.size() || source.file.stamp() != entry.opened->stamp)) {
        return changed(*path);
    }
    return static_cast<unsigned int>(source.file.size());
}

bool has_secure_tag(const PackEntry& entry, const Source& source)
{
    std::uint8_t tag[4];
    if (std::holds_alternative<std::string>(entry.source)) {
        return source.error == 0 && source.file.read_at(0, tag, sizeof(tag)) && loader::is_secure_tag(tag);
    }
    const std::vector<std::uint8_t>& bytes = std::get<std::vector<std::uint8_t>>(entry.source);
    return bytes.size() >= 4 && loader::is_secure_tag(bytes.data());
}


// The pieces every entry's data passes through: whole 2048-byte units, so
// each piece of an entry but its last starts on a 512-byte block. A quarter
// MiB stays in the processor's cache along with the kernel's copies; 1 MiB
// measured slower.
constexpr std::size_t kChunkSize = std::size_t{1} << 18;
static_assert(kChunkSize % loader::kDataUnit == 0);

Failure write_failed()
{
    return Failure{Fail::kLoaderWrite, {}, io_errno()};
}

// How the data of an entry is stored.
enum class Scramble { whole, blocks, plain };

// Puts the stored bytes [position, position + n) of an entry (its bytes, then
// the zero fill up to a multiple of 2048) into data, unscrambled, and shows
// them to the entry's watch. kEntryChanged when its file no longer gives the
// bytes its record was made from.
Status stored_piece(const PackEntry& entry, const Source& source, std::uint32_t recorded, std::uint64_t position,
                  std::uint8_t* data, std::size_t n)
{
    const std::size_t fromBytes =
        position < recorded ? static_cast<std::size_t>(std::min<std::uint64_t>(n, recorded - position)) : 0;
    if (fromBytes > 0) {
        if (const std::string* path = std::get_if<std::string>(&entry.source)) {
            if (source.file.size() != recorded || !source.file.read_at(position, data, fromBytes)) {
                return changed(*path);
            }
        } else {
            std::memcpy(data, std::get<std::vector<std::uint8_t>>(entry.source).data() + position, fromBytes);
        }
    }
    std::memset(data + fromBytes, 0, n - fromBytes);
    if (entry.watch) entry.watch(data, n);
    return {};
}

// Streams one entry's stored data, scrambled, to emit through the reused
// buffer.
Status stream_entry(const PackEntry& entry, const Source& source, std::uint32_t recorded, Scramble scramble,
                    std::uint8_t* buffer, const std::function<bool(const std::uint8_t*, std::size_t)>& emit)
{
    digest::Rc4Stream stream;
    const std::uint64_t stored = loader::stored_size(recorded);
    for (std::uint64_t position = 0; position < stored;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, stored - position));
        if (Status piece = stored_piece(entry, source, recorded, position, buffer, n); !piece) return piece;
        if (scramble == Scramble::whole) stream.apply(buffer, n);
        if (scramble == Scramble::blocks) digest::rc4_blocks_at(buffer, n, position);
        if (!emit(buffer, n)) return write_failed();
        position += n;
    }
    // Nothing may have written to the file while it was read, even at the
    // same size: the image would hold part of each version.
    if (const std::string* path = std::get_if<std::string>(&entry.source); path && !source.file.unchanged()) {
        return changed(*path);
    }
    return {};
}

// An entry scrambled as one stream, where it goes in the image.
struct WholeEntry {
    const PackEntry* entry;
    const Source* source;
    std::uint32_t recorded;
    std::uint64_t place;  // offset of its data in the image
    std::uint32_t type;   // its kind
};

// Every entry scrambled as one stream starts from the same key, so their
// keystreams are the same bytes: made once per piece, one piece ahead on a
// second thread, and XORed into every entry at that offset, each piece written
// in its entry's place in the reserved span of a temporary file. The buffer
// holds two keystream pieces and an entry's piece (3 * kWholePiece bytes).
// The CRC-32 of each entry's stored bytes is joined to crc in image order.
constexpr std::size_t kWholePiece = kChunkSize;

Status stream_whole_entries(const std::vector<WholeEntry>& entries, std::uint8_t* buffer, OutputFile& out,
                         std::uint32_t& crc)
{
    std::uint64_t longest = 0;
    std::uint64_t span = 0;
    for (const WholeEntry& e : entries) {
        longest = std::max(longest, loader::stored_size(e.recorded));
        span += loader::stored_size(e.recorded);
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
            const std::uint64_t stored = loader::stored_size(e.recorded);
            if (position >= stored) continue;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWholePiece, stored - position));
            if (Status piece = stored_piece(*e.entry, *e.source, e.recorded, position, data, n); !piece) {
                Failure failure = piece.take_failure();
                failure.part = static_cast<int>(e.type);
                return failure;
            }
            digest::xor_into(data, keystream, n);
            crcs[k] = crc_32_update(crcs[k], data, n);
            errno = 0;
            if (!out.write_at(e.place + position, data, n)) return write_failed();
        }
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const WholeEntry& e = entries[k];
        if (const std::string* path = std::get_if<std::string>(&e.entry->source); path && !e.source->file.unchanged()) {
            Failure failure = changed(*path);
            failure.part = static_cast<int>(e.type);
            return failure;
        }
        crc = crc_32_shift(crc, loader::stored_size(e.recorded)) ^ crcs[k];
    }
    return {};
}

// Refuses, before anything is written, input that the image cannot describe:
// more than 255 entries of a kind, an entry or an image that does not fit the
// 32-bit offsets and sizes. Files that cannot be sized here are reported by
// the table step.
Status representable(const EntryKind (&kinds)[3], const std::vector<Source>& sources)
{
    std::uint64_t total = loader::kHeaderSize + loader::kTrailerSize;
    for (const EntryKind& kind : kinds) {
        if (kind.entries->size() > loader::kMaxEntriesPerKind) {
            return Failure{Fail::kTooManyEntries, kind.label, 0, static_cast<std::int64_t>(kind.entries->size())};
        }
        total += loader::kRecordSize * kind.entries->size();
    }
    std::size_t index = 0;
    for (const EntryKind& kind : kinds) {
        for (const PackEntry& entry : *kind.entries) {
            const std::uint64_t stored = loader::stored_size(source_size(entry, sources[index++]).value_or(0));
            if (stored > 0xFFFFFFFFu) return Failure{Fail::kEntryTooLarge, label_of(entry)};
            total += stored;
        }
    }
    if (total > 0xFFFFFFFFu) return Failure{Fail::kImageTooLarge, {}, 0, static_cast<std::int64_t>(total)};
    return {};
}

std::vector<std::uint8_t> make_header(std::uint32_t chip, std::uint32_t version, const EntryKind (&kinds)[3],
                                      Rc4Flag rc4, bool newIdb, bool signedLoader, const std::tm& now)
{
    std::vector<std::uint8_t> h(loader::kHeaderSize, 0);
    std::memcpy(&h[loader::kTagOffset], newIdb ? loader::kTagLdr : loader::kTagBoot, 4);
    put_le16(&h[loader::kHeaderSizeOffset], loader::kHeaderSize);
    put_le32(&h[loader::kVersionOffset], version);
    put_le32(&h[loader::kMergeVersionOffset], loader::kMergeVersion);
    put_le16(&h[loader::kYearOffset], static_cast<std::uint16_t>(now.tm_year + 1900));
    h[loader::kMonthOffset] = static_cast<std::uint8_t>(now.tm_mon + 1);
    h[loader::kDayOffset] = static_cast<std::uint8_t>(now.tm_mday);
    h[loader::kHourOffset] = static_cast<std::uint8_t>(now.tm_hour);
    h[loader::kMinuteOffset] = static_cast<std::uint8_t>(now.tm_min);
    h[loader::kSecondOffset] = static_cast<std::uint8_t>(now.tm_sec);
    put_le32(&h[loader::kSupportDeviceOffset], chip);

    const std::uint8_t n471 = static_cast<std::uint8_t>(kinds[0].entries->size());
    const std::uint8_t n472 = static_cast<std::uint8_t>(kinds[1].entries->size());
    const std::uint8_t nLoader = static_cast<std::uint8_t>(kinds[2].entries->size());
    const PackedTables tables = packed_tables({n471, n472, nLoader});
    const std::uint32_t offset471 = tables.offsets[0];
    const std::uint32_t offset472 = tables.offsets[1];
    const std::uint32_t offsetLoader = tables.offsets[2];
    h[loader::kCode471NumOffset] = n471;
    put_le32(&h[loader::kCode471OffsetOffset], offset471);
    h[loader::kCode471SizeOffset] = loader::kRecordSize;
    h[loader::kCode472NumOffset] = n472;
    put_le32(&h[loader::kCode472OffsetOffset], offset472);
    h[loader::kCode472SizeOffset] = loader::kRecordSize;
    h[loader::kLoaderNumOffset] = nLoader;
    put_le32(&h[loader::kLoaderOffsetOffset], offsetLoader);
    h[loader::kLoaderSizeOffset] = loader::kRecordSize;
    h[loader::kSignFlagOffset] = signedLoader ? loader::kSignFlagSigned : 0;
    h[loader::kRc4DisableFlagOffset] = rc4.rc4Disable ? 1 : 0;
    h[loader::kBootRc4OffOffset] = rc4.bootRc4Off ? 1 : 0;
    return h;
}

std::vector<std::uint8_t> make_record(std::uint32_t type, const std::string& name, std::uint32_t offset,
                                      std::uint32_t size, std::int32_t delay)
{
    std::vector<std::uint8_t> r(loader::kRecordSize, 0);
    r[loader::kRecordSizeOffset] = loader::kRecordSize;
    put_le32(&r[loader::kRecordTypeOffset], type);
    for (std::size_t i = 0; i < name.size() && i < loader::kNameUnits; ++i) {
        put_le16(&r[loader::kRecordNameOffset + 2 * i], static_cast<unsigned char>(name[i]));
    }
    put_le32(&r[loader::kRecordDataOffsetOffset], offset);
    put_le32(&r[loader::kRecordDataSizeOffset], size);
    put_le32(&r[loader::kRecordDataDelayOffset], static_cast<std::uint32_t>(delay));
    return r;
}

}  // namespace

PackedTables packed_tables(const std::uint64_t (&counts)[3])
{
    PackedTables tables{};
    std::uint64_t at = loader::kHeaderSize;
    for (int i = 0; i < 3; ++i) {
        tables.offsets[i] = static_cast<std::uint32_t>(at);
        at += loader::kRecordSize * counts[i];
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

Status read_entry_data(const std::string& path, std::uint32_t recorded, std::vector<unsigned char>& data)
{
    data.clear();
    InputFile in;
    if (const int err = in.open(path); err != 0) return input_open_failure(path, err);
    if (in.size() != recorded) return changed(path);
    std::vector<unsigned char> stored(static_cast<std::size_t>(loader::stored_size(recorded)), 0);
    if (recorded != 0 && !in.read_at(0, stored.data(), recorded)) return changed(path);
    data = std::move(stored);
    return {};
}

bool file_has_secure_tag(const std::string& path)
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

std::vector<std::string> PackRequest::files_of(const std::vector<PackEntry>& entries)
{
    std::vector<std::string> paths;
    for (const PackEntry& entry : entries) {
        if (const std::string* path = std::get_if<std::string>(&entry.source)) paths.push_back(*path);
    }
    return paths;
}

std::vector<std::string> PackRequest::files() const
{
    std::vector<std::string> paths;
    for (const std::vector<PackEntry>* list : {&entries471, &entries472, &entriesLoader}) {
        const std::vector<std::string> some = files_of(*list);
        paths.insert(paths.end(), some.begin(), some.end());
    }
    return paths;
}

int pack_status(const Failure& failure)
{
    switch (failure.kind) {
    case Fail::kChipNotFamily:
    case Fail::kChipUnknown:
        return kPackBadChip;
    case Fail::kLoaderCreate:
        return kPackCreateFailed;
    case Fail::kLoaderWrite:
        return kPackWriteFailed;
    case Fail::kTooManyEntries:
    case Fail::kEntryTooLarge:
    case Fail::kImageTooLarge:
        return kPackUnrepresentable;
    case Fail::kHeadFailed:
    case Fail::kHeadTooManyImages:
        return kPackHeadFailed;
    default:
        break;
    }
    // What went wrong with one entry: the status of its list.
    switch (failure.part) {
    case ENTRY471:
        return kPack471Failed;
    case ENTRY472:
        return kPack472Failed;
    default:
        return kPackLoaderFailed;
    }
}

namespace {

// The record tables of an image, planned before its output is opened.
struct RecordPlan {
    std::vector<std::uint8_t> records;    // every record, in table order
    std::vector<std::uint32_t> recorded;  // each entry's length as its record gives it
    std::uint64_t dataStart = 0;          // where the entries' data begins
    std::uint64_t dataEnd = 0;            // where it ends: the trailer's place
};

// The failure of an entry, with the kind it belongs to.
Failure in_kind(Failure failure, const EntryKind& kind)
{
    failure.part = static_cast<int>(kind.type);
    return failure;
}

// Entry tables: one record per entry, data offsets running from the end of
// the loader table. The sizes recorded here are checked again when the data
// is written, so records and data cannot disagree. Every entry is sized
// before the output is opened: an entry that cannot be read stops the pack
// before a byte goes out (to a pipe, nothing could take it back).
Result<RecordPlan> plan_records(const PackRequest& request, const EntryKind (&kinds)[3],
                                const std::vector<Source>& sources)
{
    RecordPlan plan;
    plan.dataStart =
        packed_tables({request.entries471.size(), request.entries472.size(), request.entriesLoader.size()}).dataStart;
    std::uint32_t running = static_cast<std::uint32_t>(plan.dataStart);
    std::size_t at = 0;
    for (const EntryKind& kind : kinds) {
        const std::int32_t delay = kind.type == ENTRY471   ? request.sleep471
                                   : kind.type == ENTRY472 ? request.sleep472
                                                           : 0;
        for (const PackEntry& entry : *kind.entries) {
            const Result<unsigned int> sized = recorded_size(entry, sources[at++]);
            if (!sized) return in_kind(sized.failure(), kind);
            const unsigned int length = *sized;
            const std::uint32_t stored = static_cast<std::uint32_t>(loader::stored_size(length));
            if (loader::stored_size(length) > 0xFFFFFFFFu || std::uint64_t{running} + stored > 0xFFFFFFFFu) {
                return Failure{Fail::kEntryTooLarge, label_of(entry)};
            }
            const std::vector<std::uint8_t> record = make_record(kind.type, entry.name, running, stored, delay);
            plan.records.insert(plan.records.end(), record.begin(), record.end());
            plan.recorded.push_back(length);
            running += stored;
        }
    }
    plan.dataEnd = running;
    return plan;
}

// The image's output, and the CRC-32 of every byte before the trailer, taken
// as they go out. Every way out before the commit leaves the output path as
// it was.
struct ImageWriter {
    OutputFile out;
    std::uint32_t crc = 0;

    bool emit(const std::uint8_t* data, std::size_t length)
    {
        crc = crc_32_update(crc, data, length);
        errno = 0;
        return out.write(data, length);
    }
};

// Entry data: the bytes and zero fill, 471/472 scrambled as one stream
// unless the rc4 flag turns their RC4 off, loader entries always block-wise;
// every entry passes through the one reused buffer.
Status write_entries(const EntryKind (&kinds)[3], const std::vector<Source>& sources, const RecordPlan& plan,
                     Rc4Flag rc4, ImageWriter& writer)
{
    const IoBuffer buffer(std::max(kChunkSize, 3 * kWholePiece));
    // Where two or more 471/472 entries are longer than the keystream the
    // tool carries, their keystream is made once for all of them.
    bool wholeDone = false;
    if (!rc4.bootRc4Off && writer.out.seekable()) {
        std::vector<WholeEntry> whole;
        std::uint64_t place = plan.dataStart;
        std::size_t longerThanTable = 0;
        for (std::size_t k = 0, i = 0; k < 2; ++k) {
            for (const PackEntry& entry : *kinds[k].entries) {
                const std::uint64_t stored = loader::stored_size(plan.recorded[i]);
                whole.push_back({&entry, &sources[i], plan.recorded[i], place, kinds[k].type});
                place += stored;
                if (stored > digest::kRc4PrecomputedLength) ++longerThanTable;
                ++i;
            }
        }
        if (longerThanTable >= 2) {
            if (Status streamed = stream_whole_entries(whole, buffer.data(), writer.out, writer.crc); !streamed) {
                return streamed;
            }
            wholeDone = true;
        }
    }
    const auto emit = [&writer](const std::uint8_t* data, std::size_t length) { return writer.emit(data, length); };
    std::size_t index = 0;
    for (const EntryKind& kind : kinds) {
        const Scramble scramble = kind.type == ENTRYLOADER ? Scramble::blocks
                                  : !rc4.bootRc4Off        ? Scramble::whole
                                                           : Scramble::plain;
        for (const PackEntry& entry : *kind.entries) {
            const std::size_t i = index++;
            if (wholeDone && kind.type != ENTRYLOADER) continue;
            Status streamed = stream_entry(entry, sources[i], plan.recorded[i], scramble, buffer.data(), emit);
            if (!streamed) return in_kind(streamed.take_failure(), kind);
        }
    }
    return {};
}

// Entries finished last replace their drafts in place. Scrambling XORs a
// keystream that depends only on the position, so the stored bytes change by
// exactly final XOR draft, and the CRC by that change's CRC shifted over the
// bytes after it.
Status finish_drafts(const EntryKind (&kinds)[3], const RecordPlan& plan, Rc4Flag rc4, ImageWriter& writer)
{
    std::uint64_t place = plan.dataStart;
    std::size_t index = 0;
    for (const EntryKind& kind : kinds) {
        for (const PackEntry& entry : *kind.entries) {
            const std::size_t i = index++;
            const std::uint64_t stored = loader::stored_size(plan.recorded[i]);
            if (entry.finish) {
                const std::vector<std::uint8_t>& draft = std::get<std::vector<std::uint8_t>>(entry.source);
                std::vector<std::uint8_t> final = entry.finish();
                if (final.size() != draft.size()) {
                    return in_kind(Failure{Fail::kEntryResized, label_of(entry)}, kind);
                }
                std::vector<std::uint8_t> change(final.size());
                for (std::size_t b = 0; b < final.size(); ++b) change[b] = final[b] ^ draft[b];
                writer.crc ^= crc_32_shift(crc_32_update(0, change.data(), change.size()),
                                           plan.dataEnd - place - final.size());
                if (kind.type == ENTRYLOADER) {
                    digest::rc4_blocks_at(final.data(), final.size(), 0);
                } else if (!rc4.bootRc4Off) {
                    digest::Rc4Stream().apply(final.data(), final.size());
                }
                errno = 0;
                if (!writer.out.write_at(place, final.data(), final.size())) return write_failed();
            }
            place += stored;
        }
    }
    return {};
}

}  // namespace

Status pack_loader(const PackRequest& request)
{
    const Result<std::uint32_t> chipCode = chip_code(request.chip);
    if (!chipCode) return chipCode.failure();
    const std::uint32_t versionCode = version_code(request.version);

    const EntryKind kinds[3] = {
        {&request.entries471, ENTRY471, "471"},
        {&request.entries472, ENTRY472, "472"},
        {&request.entriesLoader, ENTRYLOADER, "loader"},
    };
    const std::vector<Source> sources = open_sources(kinds);
    if (Status fits = representable(kinds, sources); !fits) return fits;

    bool signedLoader = false;
    const std::size_t firstLoader = request.entries471.size() + request.entries472.size();
    for (std::size_t i = 0; i < request.entriesLoader.size() && !signedLoader; ++i) {
        signedLoader = has_secure_tag(request.entriesLoader[i], sources[firstLoader + i]);
    }
    const Result<RecordPlan> plan = plan_records(request, kinds, sources);
    if (!plan) return plan.failure();

    ImageWriter writer;
    if (!writer.out.open(request.output)) return Failure{Fail::kLoaderCreate, request.output, errno};
    const std::tm released = request.releaseTime ? *request.releaseTime : get_release_time();
    const std::vector<std::uint8_t> header =
        make_header(*chipCode, versionCode, kinds, request.rc4, request.newIdb, signedLoader, released);
    if (!writer.emit(header.data(), header.size())) return write_failed();
    if (!writer.emit(plan->records.data(), plan->records.size())) return write_failed();
    if (Status written = write_entries(kinds, sources, *plan, request.rc4, writer); !written) return written;
    if (Status finished = finish_drafts(kinds, *plan, request.rc4, writer); !finished) return finished;

    std::uint8_t trailer[loader::kTrailerSize];
    put_le32(trailer, writer.crc);
    if (!writer.emit(trailer, sizeof(trailer))) return write_failed();
    if (!writer.out.commit()) return write_failed();
    return {};
}

}  // namespace loader
