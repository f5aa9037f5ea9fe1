// SPDX-License-Identifier: MIT
// The new idblock: a head of 2048 bytes (4096 kept with the second key),
// stored plain or block-wise scrambled, describing up to its images by
// their sectors and SHA-256 digests.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "digest/rc4.h"
#include "inspect/format.h"
#include "util/io_buffer.h"

namespace inspect {

namespace {

std::vector<StartTag> tags()
{
    // Scrambling starts every sector with the same keystream, so the
    // scrambled tag is one fixed value.
    std::uint8_t head[idblock::kSectorSize] = {};
    std::memcpy(head, idblock::kHeadTag, sizeof(idblock::kHeadTag));
    const StartTag plain = {head[0], head[1], head[2], head[3]};
    P_RC4(head, sizeof(head));
    return {plain, StartTag{head[0], head[1], head[2], head[3]}};
}

bool starts_file(const loader::ImageFile&, ByteView sector, Start& start)
{
    switch (idblock::start_kind(sector)) {
    case idblock::StartKind::new_idblock:
        return true;
    case idblock::StartKind::new_idblock_scrambled:
        start.scrambled = true;
        return true;
    default:
        return false;
    }
}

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

int extent_by_header(const loader::ImageFile& file, const Start& start, std::optional<std::uint64_t>& length)
{
    std::size_t headSize = idblock::kHeadSize;
    const std::optional<idblock::Head> head = read_new_head(file.file(), start.scrambled, headSize);
    if (!head && errno != 0) return errno;
    // A head cut short is at least a head long.
    length = head ? new_idblock_length(*head, headSize) : std::uint64_t{idblock::kHeadSize};
    return 0;
}

// place: where a find lies in the input around it; nothing for a file.
int analyse_format(Report& report, const Start& start, const Place* place)
{
    const bool scrambled = start.scrambled;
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
    const IoBuffer chunk(kHashPiece);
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

std::optional<std::uint64_t> length_by_head(const Report& report)
{
    // A head cut short is at least a head long.
    if (report.heads.empty()) return idblock::kHeadSize;
    return new_idblock_length(report.heads.front().head, report.heads.front().size);
}

void add_regions(const Report& report, std::vector<Region>& regions)
{
    if (report.heads.empty()) return;
    const HeadReport& head = report.heads.front();
    regions.push_back(region(0, head.size, Region::Kind::head));
    for (std::size_t k = 0; k < head.images.size(); ++k) {
        const idblock::HeadImage& rec = head.images[k].record;
        Region r = region(std::uint64_t{rec.startSector} * idblock::kSectorSize,
                          std::uint64_t{rec.sectorCount} * idblock::kSectorSize, Region::Kind::image);
        r.index = static_cast<unsigned>(k);
        regions.push_back(std::move(r));
    }
}

std::vector<Payload> list_payloads(const Report& report)
{
    std::vector<Payload> payloads;
    if (report.heads.empty()) return payloads;
    const HeadReport& head = report.heads.front();
    for (std::size_t k = 0; k < head.images.size(); ++k) {
        const idblock::HeadImage& image = head.images[k].record;
        payloads.push_back(Payload{"image" + std::to_string(k), std::uint64_t{image.startSector} * idblock::kSectorSize,
                                   std::uint64_t{image.sectorCount} * idblock::kSectorSize, head.scrambled});
    }
    return payloads;
}

// vorlink idb -n: a plain head as it builds one, the images one after
// another from the head's end, no boot words, load address or flag.
const char* rebuild(const Report& report, const std::vector<Payload>& payloads, std::vector<Unrebuildable>& obstacles)
{
    const HeadReport& head = report.heads.front();
    if (head.scrambled) obstacles.push_back({Obstacle::idblock_scrambled});
    bool asBuilt = head.size == idblock::kHeadSize && head.head.canonical && head.head.imageCount >= 1 &&
                   head.images.size() == head.head.imageCount && payloads.size() == head.images.size() &&
                   all_zero(head.head.boot0, idblock::kHeadBoot0Words) && all_zero(head.head.boot1, idblock::kHeadBoot1Words);
    std::uint64_t next = head.size / idblock::kSectorSize;
    for (const HeadImage& image : head.images) {
        asBuilt = asBuilt && image.record.startSector == next && image.record.loadAddr == idblock::kNoLoadAddr &&
                  image.record.flag == idblock::kNoFlag;
        next += image.record.sectorCount;
    }
    if (!asBuilt) obstacles.push_back({Obstacle::idblock_head});
    return "idb -n";
}

}  // namespace

extern const Format kNewIdblockFormat = {
    .type = FileType::new_idblock,
    .holds = Holds::payloads,
    .vouched = true,
    .start_tags = tags,
    .starts = starts_file,
    .extent = extent_by_header,
    .analyse = analyse_format,
    .idblock_length = length_by_head,
    .regions = add_regions,
    .payloads = list_payloads,
    .rebuild = rebuild,
};

}  // namespace inspect
