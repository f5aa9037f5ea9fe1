// SPDX-License-Identifier: MIT
#include "inspect/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "digest/rc4.h"
#include "digest/sha2.h"
#include "idblock/layout.h"
#include "util/io_buffer.h"
#include "util/text.h"

namespace inspect {

namespace {

// Tells from a file's bytes which kind of boot file it is, checks it, and records the outcome in a
// Report. Control runs from analyse to analyse_file, which empties the report, moves the input
// into report.image and hands over to one of three analysers that read back through that image.
// The analysers share the report: damaged contents become entries in problems and still return 0,
// while a nonzero return is the errno of a failed read, which analyse turns into a Failure.
// idblock_length works from the filled report, so it needs an analysis first; the text helpers at
// the end need no state.
constexpr std::size_t kPiece = 64 * 1024;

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
bool digest_matches(const idblock::Digest& stored, std::uint64_t bytes, Hasher& hasher)
{
    if (bytes == 0) return stored == idblock::Digest{};
    return hasher.finish() == stored;
}

// ---- loader images ---------------------------------------------------------

const Entry* find_entry(const std::vector<Entry>& entries, ENUM_QXBOOTENTRY kind, unsigned index)
{
    // The first match wins. The pointer leads into the caller's vector, so it holds only as long
    // as that vector is left unchanged.
    for (const Entry& e : entries) {
        if (e.record.kind == kind && e.record.index == index) return &e;
    }
    return nullptr;
}

// The head carried by a head entry, checked against the entries it describes.
int check_head_entry(Report& report, const Entry& headEntry, const std::vector<const Entry*>& images)
{
    const loader::ImageFile& image = report.image;
    const EntryRef label = entry_ref(headEntry);
    const auto problem = [&](ProblemKind kind) { return Problem{.kind = kind, .entry = label}; };
    const std::uint32_t size = headEntry.record.dataSize;
    if (size != idblock::kHeadSize && size != idblock::kHeadSizeKeepKey) {
        Problem p = problem(ProblemKind::head_entry_size);
        p.found = size;
        report.problems.push_back(p);
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    if (!image.copy_entry(headEntry, true, [&](const std::uint8_t* data, std::size_t n) {
            bytes.insert(bytes.end(), data, data + n);
            return true;
        })) {
        return errno != 0 ? errno : EIO;
    }
    const std::optional<idblock::Head> head = idblock::decode_head(ByteView(bytes.data(), bytes.size()));
    if (!head) {
        report.problems.push_back(problem(ProblemKind::no_head));
        return 0;
    }
    HeadReport out;
    out.where = loader::kind_label(headEntry.record.kind) + std::string(" entry ") +
                std::to_string(headEntry.record.index);
    out.entry = idblock::HeadPlace{headEntry.record.kind, headEntry.record.index};
    out.size = size;
    out.scrambled = headEntry.storage != loader::Storage::plain;
    out.head = *head;
    if (!head->headDigestOk) report.problems.push_back(problem(ProblemKind::head_digest));
    if (head->imageCount != images.size()) {
        Problem p = problem(ProblemKind::head_image_count);
        p.expected = head->imageCount;
        p.found = images.size();
        report.problems.push_back(p);
    }
    const std::size_t shown = std::min<std::size_t>({head->imageCount, idblock::kMaxImages, images.size()});
    for (std::size_t k = 0; k < shown; ++k) {
        const idblock::HeadImage& rec = head->images[k];
        const Entry& entry = *images[k];
        const std::uint64_t bytesCovered = std::uint64_t{rec.sectorCount} * idblock::kSectorSize;
        HeadImage item{rec, entry, DigestStatus::ok};
        // A record whose sectors do not cover exactly the entry's bytes
        // cannot match; only an entry of the right size is hashed, so the
        // work stays within the file whatever the record claims.
        if (entry.record.dataSize != bytesCovered) {
            item.status = DigestStatus::mismatch;
            Problem p = problem(ProblemKind::image_size);
            p.image = k;
            p.count = rec.sectorCount;
            p.other = entry_ref(entry);
            p.found = entry.record.dataSize;
            report.problems.push_back(p);
        } else {
            Hasher hasher;
            if (!image.copy_entry(entry, true, [&](const std::uint8_t* data, std::size_t n) {
                    hasher.add(data, n);
                    return true;
                })) {
                return errno != 0 ? errno : EIO;
            }
            if (!digest_matches(rec.digest, bytesCovered, hasher)) {
                item.status = DigestStatus::mismatch;
                Problem p = problem(ProblemKind::image_digest);
                p.image = k;
                p.other = entry_ref(entry);
                report.problems.push_back(p);
            }
        }
        out.images.push_back(item);
    }
    report.heads.push_back(std::move(out));
    return 0;
}

int analyse_loader(Report& report)
{
    const loader::ImageFile& image = report.image;
    errno = 0;
    report.computedCrc = image.computed_crc();
    if (!report.computedCrc && image.size() >= loader::kTrailerSize) return errno != 0 ? errno : EIO;
    report.crcOk = report.computedCrc && image.stored_crc() && *report.computedCrc == *image.stored_crc();

    switch (image.structure()) {
    case loader::kNewerMerge:
        report.problems.push_back(
            Problem{.kind = ProblemKind::newer_merge,
                    .found = image.header().mergeVersion,
                    .expected = loader::kMergeVersion});
        break;
    case loader::kOutside:
        if (!image.has_header()) {
            report.problems.push_back(Problem{.kind = ProblemKind::short_image, .found = image.size()});
        } else {
            const loader::RecordProblem& p = image.problem();
            report.problems.push_back(Problem{
                .kind = p.recordOutside ? ProblemKind::record_outside : ProblemKind::data_outside,
                .entry = EntryRef{p.kind, p.index, std::nullopt}});
        }
        break;
    default:
        break;
    }
    if (!report.crcOk) {
        if (!report.computedCrc) {
            report.problems.push_back(Problem{.kind = ProblemKind::no_trailer, .found = image.size()});
        } else {
            report.problems.push_back(
                Problem{.kind = ProblemKind::crc_mismatch,
                        .found = *report.computedCrc,
                        .expected = *image.stored_crc()});
        }
    }
    if (image.structure() != 0 || !image.header().ldr) return 0;

    // An image packed with the new-idb flag: the USB head (the first 471
    // entry) describes the other 471 entries and the 472 entries; the flash
    // head (the first loader entry) describes the other loader entries.
    const std::vector<Entry>& entries = image.entries();
    const auto is_at = [](const Entry& e, idblock::HeadPlace place) {
        return e.record.kind == place.kind && e.record.index == place.index;
    };
    std::vector<const Entry*> usbImages;
    std::vector<const Entry*> flashImages;
    for (const Entry& e : entries) {
        if (is_at(e, idblock::kUsbHeadPlace) || is_at(e, idblock::kFlashHeadPlace)) continue;
        (e.record.kind == ENTRYLOADER ? flashImages : usbImages).push_back(&e);
    }
    const Entry* usbHead = find_entry(entries, idblock::kUsbHeadPlace.kind, idblock::kUsbHeadPlace.index);
    const Entry* flashHead = find_entry(entries, idblock::kFlashHeadPlace.kind, idblock::kFlashHeadPlace.index);
    if (usbHead == nullptr) report.problems.push_back(Problem{.kind = ProblemKind::no_usb_head_entry});
    if (flashHead == nullptr) report.problems.push_back(Problem{.kind = ProblemKind::no_flash_head_entry});
    if (usbHead != nullptr) {
        if (const int err = check_head_entry(report, *usbHead, usbImages); err != 0) return err;
    }
    if (flashHead != nullptr) {
        if (const int err = check_head_entry(report, *flashHead, flashImages); err != 0) return err;
    }
    return 0;
}

// ---- idblocks --------------------------------------------------------------

// The head of a new idblock at the start of file and its size (2048 bytes,
// or 4096 for a head kept with the second key). Nothing with errno 0 when
// the file is shorter than a head or holds none; errno set when a read failed.
std::optional<idblock::Head> read_new_head(const InputFile& file, bool scrambled, std::size_t& headSize)
{
    const std::uint64_t fileSize = file.size();
    headSize = idblock::kHeadSize;
    std::vector<std::uint8_t> bytes;
    const auto load = [&](std::size_t n) {
        bytes.assign(n, 0);
        if (!file.read_at(0, bytes.data(), n)) return false;
        if (scrambled) P_RC4_blocks(bytes.data(), n);
        return true;
    };
    errno = 0;
    if (fileSize < idblock::kHeadSize) return std::nullopt;
    if (!load(idblock::kHeadSize)) return std::nullopt;
    std::optional<idblock::Head> head = idblock::decode_head(ByteView(bytes.data(), bytes.size()));
    if (!head) return std::nullopt;
    // A head kept with the second key is 4096 bytes: its first image starts
    // at sector 8.
    const bool longHead = head->imageCount > 0 ? head->images[0].startSector == idblock::kFirstImageSectorKeepKey
                                               : fileSize == idblock::kHeadSizeKeepKey;
    if (longHead && fileSize >= idblock::kHeadSizeKeepKey) {
        headSize = idblock::kHeadSizeKeepKey;
        if (!load(headSize)) return std::nullopt;
        head = idblock::decode_head(ByteView(bytes.data(), bytes.size()));
    }
    return head;
}

// The bytes a new idblock occupies by its head: the head and every image it
// describes (at most the images a head holds).
std::uint64_t new_idblock_length(const idblock::Head& head, std::size_t headSize)
{
    std::uint64_t end = headSize;
    const std::size_t shown = std::min<std::size_t>(head.imageCount, idblock::kMaxImages);
    for (std::size_t k = 0; k < shown; ++k) {
        end = std::max(end, (std::uint64_t{head.images[k].startSector} + head.images[k].sectorCount) * idblock::kSectorSize);
    }
    return end;
}

// The last 512-byte sector of an input of size bytes (not 0).
std::uint64_t last_sector(std::uint64_t size)
{
    return (size + idblock::kSectorSize - 1) / idblock::kSectorSize - 1;
}

// place: where a find lies in the input around it; nothing for a file.
int analyse_new_idblock(Report& report, bool scrambled, const Place* place)
{
    const loader::ImageFile& file = report.image;
    const std::uint64_t fileSize = file.size();
    if (fileSize < idblock::kHeadSize) {
        report.problems.push_back(Problem{.kind = ProblemKind::short_head, .found = fileSize});
        return 0;
    }
    std::size_t headSize = idblock::kHeadSize;
    const std::optional<idblock::Head> head = read_new_head(file.file(), scrambled, headSize);
    if (!head) return errno;

    HeadReport out;
    out.where = "sector 0";
    out.size = headSize;
    out.scrambled = scrambled;
    out.head = *head;
    if (!head->headDigestOk) report.problems.push_back(Problem{.kind = ProblemKind::head_digest});
    if (head->imageCount > idblock::kMaxImages) {
        report.problems.push_back(Problem{.kind = ProblemKind::too_many_images, .found = head->imageCount});
    }
    // A head file on its own (as packed into a loader image) holds no
    // images; a find is never one.
    const bool headOnly = place == nullptr && fileSize == headSize;
    const std::size_t shown = std::min<std::size_t>(head->imageCount, idblock::kMaxImages);
    const IoBuffer chunk(kPiece);
    for (std::size_t k = 0; k < shown; ++k) {
        const idblock::HeadImage& rec = head->images[k];
        HeadImage item{rec, std::nullopt, DigestStatus::absent};
        const std::uint64_t start = std::uint64_t{rec.startSector} * idblock::kSectorSize;
        const std::uint64_t length = std::uint64_t{rec.sectorCount} * idblock::kSectorSize;
        if (!headOnly) {
            const bool outside = start > fileSize || length > fileSize - start;
            if (outside && place != nullptr && length > 0) {
                // A find holds its bytes up to its own end or the input's
                // end, whichever comes first: this image is cut by the latter
                // (an empty one misses nothing, whatever its start).
                report.problems.push_back(Problem{.kind = ProblemKind::image_past_end,
                                                  .image = k,
                                                  .expected = last_sector(place->inputSize),
                                                  .start = place->offset / idblock::kSectorSize + rec.startSector,
                                                  .count = rec.sectorCount});
            } else if (outside && place == nullptr) {
                item.status = DigestStatus::mismatch;
                report.problems.push_back(Problem{
                    .kind = ProblemKind::image_outside, .image = k, .start = rec.startSector, .count = rec.sectorCount});
            } else {
                Hasher hasher;
                for (std::uint64_t done = 0; done < length;) {
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
                    if (!file.read_at(start + done, chunk.data(), n)) return errno;
                    if (scrambled) P_RC4_blocks(chunk.data(), n);
                    hasher.add(chunk.data(), n);
                    done += n;
                }
                item.status = digest_matches(rec.digest, length, hasher) ? DigestStatus::ok : DigestStatus::mismatch;
                if (item.status == DigestStatus::mismatch) {
                    report.problems.push_back(Problem{.kind = ProblemKind::idblock_image_digest, .image = k});
                }
            }
        }
        out.images.push_back(item);
    }
    report.heads.push_back(std::move(out));
    return 0;
}

int analyse_legacy(Report& report, const std::uint8_t* plainSector0)
{
    const loader::ImageFile& file = report.image;
    std::uint8_t sector1[idblock::kSectorSize] = {};
    if (file.size() >= 2 * idblock::kSectorSize && !file.read_at(idblock::kSectorSize, sector1, sizeof(sector1))) return errno;
    const idblock::LegacySectors legacy = idblock::decode_legacy(plainSector0, sector1);
    report.legacy = legacy;
    report.legacyScrambledPayloads = legacy.rc4Disabled == 0;
    if (file.size() < idblock::kLegacyHeaderSectors * idblock::kSectorSize) {
        report.problems.push_back(Problem{.kind = ProblemKind::short_legacy, .found = file.size()});
        return 0;
    }
    if (!legacy.sector1Ok) report.problems.push_back(Problem{.kind = ProblemKind::not_sector1});
    if (legacy.startSectors[0] != idblock::kPayloadStartSector || legacy.startSectors[1] != idblock::kPayloadStartSector) {
        report.problems.push_back(Problem{
            .kind = ProblemKind::start_sectors, .start = legacy.startSectors[0], .count = legacy.startSectors[1]});
    }
    if (legacy.payloadSectors < legacy.dataSectors) {
        report.problems.push_back(
            Problem{.kind = ProblemKind::payload_sectors,
                    .found = legacy.payloadSectors,
                    .expected = legacy.dataSectors});
    }
    const std::uint64_t expected = idblock::legacy_length(legacy.payloadSectors);
    if (file.size() != expected) {
        report.problems.push_back(Problem{.kind = ProblemKind::length, .found = file.size(), .expected = expected});
    }
    return 0;
}

}  // namespace

const char* type_label(FileType type)
{
    // Values outside the enumerators leave the switch too and end as "unknown".
    switch (type) {
    case FileType::loader:
        return "loader image";
    case FileType::legacy_idblock:
        return "legacy idblock";
    case FileType::new_idblock:
        return "new idblock";
    case FileType::unknown:
        break;
    }
    return "unknown";
}

const char* type_key(FileType type)
{
    // These strings are output values for JSON, so rewording one changes what its readers must
    // match; type_label holds the wording for people.
    switch (type) {
    case FileType::loader:
        return "loader";
    case FileType::legacy_idblock:
        return "legacy-idblock";
    case FileType::new_idblock:
        return "new-idblock";
    case FileType::unknown:
        break;
    }
    return "unknown";
}

const char* digest_label(DigestStatus status)
{
    switch (status) {
    case DigestStatus::ok:
        return "ok";
    case DigestStatus::mismatch:
        return "mismatch";
    case DigestStatus::absent:
        break;
    }
    return "absent";
}

namespace {

// What a loaded file is, told by its first sector: a loader image by its
// tag; an idblock by its first sector stored plain (a new idblock from
// files) or scrambled (sector 0 of a legacy idblock, a new idblock built
// from a scrambled loader image). plain holds that sector unscrambled, zeros
// past the file's end. 0, or the errno of a failed read.
int kind_of(const loader::ImageFile& file, FileType& type, bool& scrambled, std::uint8_t (&plain)[idblock::kSectorSize])
{
    type = FileType::unknown;
    scrambled = false;
    std::memset(plain, 0, sizeof(plain));
    if (file.is_loader()) {
        type = FileType::loader;
        return 0;
    }
    std::uint8_t sector[idblock::kSectorSize] = {};
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), sizeof(sector)));
    if (!file.read_at(0, sector, have)) return errno;
    std::memcpy(plain, sector, have);
    switch (idblock::start_kind(ByteView(sector, have))) {
    case idblock::StartKind::new_idblock:
        type = FileType::new_idblock;
        break;
    case idblock::StartKind::new_idblock_scrambled:
        type = FileType::new_idblock;
        scrambled = true;
        break;
    case idblock::StartKind::legacy_idblock:
        // A legacy idblock cut inside its first sector is still one: its tag
        // is there, and the analysis says it is too short.
        type = FileType::legacy_idblock;
        P_RC4(plain, static_cast<unsigned int>(have));
        break;
    case idblock::StartKind::loader_image:  // told by the image's own header check above
    case idblock::StartKind::other:
        break;
    }
    return 0;
}

// The whole analysis of an open file (of a find at place, when given): 0,
// or the errno of a failure to read it.
int analyse_file(InputFile input, const std::string& path, Report& report, const Place* place = nullptr)
{
    report = Report{};
    report.path = path;
    if (const int err = report.image.load(std::move(input)); err != 0) return err;
    bool scrambled = false;
    std::uint8_t plain[idblock::kSectorSize];
    if (const int err = kind_of(report.image, report.type, scrambled, plain); err != 0) return err;
    switch (report.type) {
    case FileType::loader:
        return analyse_loader(report);
    case FileType::new_idblock:
        return analyse_new_idblock(report, scrambled, place);
    case FileType::legacy_idblock:
        return analyse_legacy(report, plain);
    case FileType::unknown:
        break;
    }
    report.problems.push_back(Problem{.kind = ProblemKind::unknown_file});
    return 0;
}

// A loader image cut short: its header and the records before the cut, and
// the sectors they describe (length bytes from place).
int analyse_cut_loader(InputFile input, const std::string& path, const Place& place, std::uint64_t length,
                       Report& report)
{
    report = Report{};
    report.path = path;
    if (const int err = report.image.load(std::move(input)); err != 0) return err;
    report.type = FileType::loader;
    report.problems.push_back(Problem{.kind = ProblemKind::loader_cut,
                                      .expected = last_sector(place.inputSize),
                                      .start = place.offset / idblock::kSectorSize,
                                      .count = (length + idblock::kSectorSize - 1) / idblock::kSectorSize});
    return 0;
}

// The bytes a loader image describes whose records lie in the file but not
// all their data (the end of a card cut it short): its records walked as
// though the file reached as far as the format's offsets do. Nothing when a
// record lies past the file's end, where nothing vouches for the claim; err
// set when a read fails. The tables are read in one piece each, as loading
// reads them.
std::optional<std::uint64_t> cut_loader_length(const loader::ImageFile& image, int& err)
{
    constexpr std::uint64_t kReach = std::uint64_t{1} << 33;  // beyond any 32-bit offset and size
    err = 0;
    const std::uint64_t size = image.size();
    std::uint64_t end = loader::kHeaderSize;
    std::vector<std::uint8_t> tables[3];
    for (int t = 0; t < 3; ++t) {
        const loader::Table& table = image.header().tables[t];
        if (table.count == 0) continue;
        const std::uint64_t span = std::uint64_t{table.recordSize} * (table.count - 1u) + loader::kRecordSize;
        if (table.offset > size || span > size - table.offset) return std::nullopt;
        tables[t].resize(static_cast<std::size_t>(span));
        if (!image.read_at(table.offset, tables[t].data(), tables[t].size())) {
            err = errno != 0 ? errno : EIO;
            return std::nullopt;
        }
        end = std::max<std::uint64_t>(end, std::uint64_t{table.offset} + std::uint64_t{table.count} * table.recordSize);
    }
    const int walked = loader::walk_records(
        image.header(), kReach,
        [&](std::uint64_t offset, std::uint8_t* out) {
            for (int t = 0; t < 3; ++t) {
                const std::uint64_t first = image.header().tables[t].offset;
                if (offset >= first && offset - first + loader::kRecordSize <= tables[t].size()) {
                    std::copy_n(tables[t].data() + (offset - first), loader::kRecordSize, out);
                    return true;
                }
            }
            return false;
        },
        [&](const loader::Record& record) {
            end = std::max<std::uint64_t>(end, std::uint64_t{record.dataOffset} + record.dataSize);
        });
    if (walked != 0) return std::nullopt;
    return end + loader::kTrailerSize;
}

}  // namespace

Status analyse_find(InputFile file, const std::string& path, const Place& place, const Extent& extent,
                    Report& report)
{
    const bool cut = extent.type == FileType::loader && extent.length && *extent.length > file.size();
    const int err = cut ? analyse_cut_loader(std::move(file), path, place, *extent.length, report)
                        : analyse_file(std::move(file), path, report, &place);
    if (err != 0) return Failure{Fail::kRead, path, err};
    report.offset = place.offset;
    return {};
}

Status analyse(InputFile file, const std::string& path, Report& report)
{
    if (const int err = analyse_file(std::move(file), path, report); err != 0) return Failure{Fail::kRead, path, err};
    return {};
}

Status analyse(const std::string& path, Report& report)
{
    InputFile file;
    if (const int err = file.open(path); err != 0) {
        // analyse_file is not reached when opening fails, so the report is reset here too and
        // shows nothing from an earlier file.
        report = Report{};
        report.path = path;
        return Failure{Fail::kRead, path, err};
    }
    return analyse(std::move(file), path, report);
}

Result<Extent> extent_of(InputFile file, const std::string& path)
{
    loader::ImageFile image;
    if (const int err = image.load(std::move(file)); err != 0) return Failure{Fail::kRead, path, err};
    Extent extent;
    bool scrambled = false;
    std::uint8_t plain[idblock::kSectorSize];
    if (const int err = kind_of(image, extent.type, scrambled, plain); err != 0) return Failure{Fail::kRead, path, err};
    switch (extent.type) {
    case FileType::loader:
        if (image.structure() == 0) {
            extent.length = image.extent();
        } else if (image.structure() == loader::kOutside && image.has_header()) {
            int err = 0;
            extent.length = cut_loader_length(image, err);
            if (err != 0) return Failure{Fail::kRead, path, err};
        }
        break;
    case FileType::new_idblock: {
        std::size_t headSize = idblock::kHeadSize;
        const std::optional<idblock::Head> head = read_new_head(image.file(), scrambled, headSize);
        if (!head && errno != 0) return Failure{Fail::kRead, path, errno};
        // A head cut short is at least a head long.
        extent.length = head ? new_idblock_length(*head, headSize) : std::uint64_t{idblock::kHeadSize};
        break;
    }
    case FileType::legacy_idblock: {
        const std::uint8_t none[idblock::kSectorSize] = {};
        const idblock::LegacySectors legacy = idblock::decode_legacy(plain, none);
        extent.length = idblock::legacy_length(legacy.payloadSectors);
        break;
    }
    case FileType::unknown:
        break;
    }
    return extent;
}

std::optional<std::uint64_t> idblock_length(const Report& report)
{
    if (report.type == FileType::legacy_idblock && report.legacy) {
        return idblock::legacy_length(report.legacy->payloadSectors);
    }
    if (report.type != FileType::new_idblock) return std::nullopt;
    // A head cut short is at least a head long.
    if (report.heads.empty()) return idblock::kHeadSize;
    return new_idblock_length(report.heads.front().head, report.heads.front().size);
}

bool is_printable_ascii(const std::string& text)
{
    // Empty text passes. Bytes from 0x80 up fail whether char is signed or not: they are either
    // negative or above 0x7E.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string hex_bytes(const std::uint8_t* data, std::size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        // The high half goes first, so 0x3f becomes "3f", and each byte gives two digits, leading
        // zero included.
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xF]);
    }
    return out;
}

std::string hex32(std::uint32_t value)
{
    // The text takes ten characters and a terminator, so 16 bytes suffice; 255 becomes 0x000000ff.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

EntryRef entry_ref(const Entry& entry)
{
    // The reference holds its own string for the name, so a problem stays readable without the
    // entry it came from.
    return EntryRef{entry.record.kind, entry.record.index, entry.record.name()};
}

std::string entry_label(const EntryRef& entry)
{
    std::string label = std::string(loader::kind_label(entry.kind)) + " entry " + std::to_string(entry.index);
    if (entry.name) label += " (" + printable(*entry.name) + ")";
    return label;
}

std::string entry_label(const Entry& entry)
{
    return entry_label(entry_ref(entry));
}

}  // namespace inspect
