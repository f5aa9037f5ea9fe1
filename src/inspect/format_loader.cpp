// SPDX-License-Identifier: MIT
// The loader image: a header, its three record tables, the entries' data
// and a CRC-32 trailer; its head entries, when packed with them, carry the
// heads of the idblocks built from it.
#include <algorithm>
#include <cerrno>

#include "inspect/format.h"

namespace inspect {

namespace {

std::vector<StartTag> tags()
{
    const auto tag_of = [](const std::uint8_t (&bytes)[4]) { return StartTag{bytes[0], bytes[1], bytes[2], bytes[3]}; };
    return {tag_of(loader::kTagBoot), tag_of(loader::kTagLdr)};
}

bool starts_file(const loader::ImageFile& file, ByteView, Start&)
{
    return file.is_loader();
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

int extent_by_header(const loader::ImageFile& image, const Start&, std::optional<std::uint64_t>& length)
{
    if (image.structure() == 0) {
        length = image.extent();
    } else if (image.structure() == loader::kOutside && image.has_header()) {
        int err = 0;
        length = cut_loader_length(image, err);
        return err;
    }
    return 0;
}

const Entry* find_entry(const std::vector<Entry>& entries, ENUM_QXBOOTENTRY kind, unsigned index)
{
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

int analyse_format(Report& report, const Start&, const Place*)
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

// A loader image cut short: its header and the records before the cut, and
// the sectors they describe (length bytes from place).
int analyse_cut_short(Report& report, const Place& place, std::uint64_t length)
{
    report.problems.push_back(Problem{.kind = ProblemKind::loader_cut,
                                      .expected = last_sector(place.inputSize),
                                      .start = place.offset / idblock::kSectorSize,
                                      .count = (length + idblock::kSectorSize - 1) / idblock::kSectorSize});
    return 0;
}

void add_regions(const Report& report, std::vector<Region>& regions)
{
    if (!report.image.has_header()) return;
    const loader::Header& h = report.image.header();
    regions.push_back(region(0, loader::kHeaderSize, Region::Kind::header));
    for (int t = 0; t < 3; ++t) {
        const loader::Table& table = h.tables[t];
        if (table.count == 0) continue;
        Region r = region(table.offset, std::uint64_t{table.recordSize} * (table.count - 1u) + loader::kRecordSize, Region::Kind::table);
        r.entryKind = loader::table_kind(t);
        regions.push_back(std::move(r));
    }
    for (const Entry& e : report.image.entries()) {
        Region r = region(e.record.dataOffset, e.record.dataSize, Region::Kind::entry);
        r.entryKind = e.record.kind;
        r.index = e.record.index;
        r.name = e.record.name();
        regions.push_back(std::move(r));
    }
    regions.push_back(region(report.image.size() - loader::kTrailerSize, loader::kTrailerSize, Region::Kind::trailer));
}

// Records that hold together but a CRC-32 that fails: a find with its
// problem, unless it holds no entry at all (a "BOOT" tag followed by zeros
// is no image).
bool is_find(const Report& report)
{
    if (report.image.structure() != 0) return false;
    return report.crcOk || !report.image.entries().empty();
}

std::optional<std::uint64_t> no_length(const Report&)
{
    return std::nullopt;
}

std::vector<Payload> no_payloads(const Report&)
{
    return {};
}

}  // namespace

extern const Format kLoaderFormat = {
    .type = FileType::loader,
    .holds = Holds::entries,
    .vouched = true,
    .start_tags = tags,
    .starts = starts_file,
    .extent = extent_by_header,
    .analyse = analyse_format,
    .analyse_cut = analyse_cut_short,
    .is_find = is_find,
    .idblock_length = no_length,
    .regions = add_regions,
    .payloads = no_payloads,
};

}  // namespace inspect
