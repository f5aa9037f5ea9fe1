// SPDX-License-Identifier: MIT
#include "inspect/scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "digest/rc4.h"
#include "idblock/layout.h"
#include "loader/format.h"
#include "util/io_buffer.h"
#include "util/le.h"

namespace inspect {

namespace {

constexpr std::uint64_t kSector = il::kSectorSize;
constexpr std::size_t kChunk = std::size_t{128} << 10;

using Tag = std::array<std::uint8_t, 4>;

// The first four bytes a find can start with: the loader tags, the head tag
// plain and scrambled, and the legacy sector 0 tag scrambled. Scrambling
// starts every sector with the same keystream, so a scrambled tag is one
// fixed value too.
std::vector<Tag> start_tags()
{
    std::uint8_t head[kSector] = {};
    std::memcpy(head, il::kHeadTag, sizeof(il::kHeadTag));
    std::uint8_t legacy[kSector] = {};
    put_le32(legacy + il::kS0TagOffset, il::kS0Tag);
    const Tag plainHead = {head[0], head[1], head[2], head[3]};
    P_RC4(head, kSector);
    P_RC4(legacy, kSector);
    return {Tag{'B', 'O', 'O', 'T'}, Tag{'L', 'D', 'R', ' '}, plainHead, Tag{head[0], head[1], head[2], head[3]},
            Tag{legacy[0], legacy[1], legacy[2], legacy[3]}};
}

bool may_start(const std::vector<Tag>& tags, const std::uint8_t* bytes)
{
    return std::any_of(tags.begin(), tags.end(),
                       [&](const Tag& tag) { return std::memcmp(tag.data(), bytes, tag.size()) == 0; });
}

// The bytes of a loader image by its records: its entries' data, then the
// trailer.
std::uint64_t loader_length(const loader_image::ImageFile& image)
{
    const ll::Header& h = image.header();
    std::uint64_t end = lf::kHeaderSize;
    for (const ll::Table& table : h.tables) {
        end = std::max<std::uint64_t>(end, std::uint64_t{table.offset} + std::uint64_t{table.count} * table.recordSize);
    }
    for (const Entry& e : image.entries()) {
        end = std::max<std::uint64_t>(end, std::uint64_t{e.record.dataOffset} + e.record.dataSize);
    }
    return end + lf::kTrailerSize;
}

// What starts at offset, if anything: a report over its own bytes. The bytes
// its checks read again (its own length) are added to spent.
Result<std::optional<Report>> look_at(const InputFile& file, const std::string& path, std::uint64_t offset,
                                      std::uint64_t& spent)
{
    const auto analysed = [&](std::uint64_t length) -> Result<Report> {
        Report report;
        InputFile part = file.window(offset, length);
        if (!part.is_open()) return Failure{Fail::kRead, path, errno};
        if (const Status done = analyse(std::move(part), path, report); !done) return done.failure();
        report.offset = offset;
        return report;
    };
    const std::uint64_t rest = file.size() - offset;
    loader_image::ImageFile image;
    if (const int err = image.load(file.window(offset, rest)); err != 0) return Failure{Fail::kRead, path, err};
    if (image.is_loader()) {
        // Only an image whose records hold together and whose CRC-32 matches
        // over its own length (the records say where it ends; its CRC-32 is
        // not computed over the rest of the input).
        if (image.structure() != 0) return std::optional<Report>{};
        const std::uint64_t length = loader_length(image);
        if (length > rest) return std::optional<Report>{};
        spent += length;
        Result<Report> exact = analysed(length);
        if (!exact) return exact.failure();
        if (exact->type != FileType::loader || !exact->crcOk) return std::optional<Report>{};
        return std::optional<Report>{std::move(*exact)};
    }
    Result<Report> first = analysed(rest);
    if (!first) return first.failure();
    Report& report = *first;
    const std::optional<std::uint64_t> length = idblock_length(report);
    if (!length) return std::optional<Report>{};
    spent += 2 * std::min(*length, rest);
    if (*length >= rest) return std::optional<Report>{std::move(report)};
    Result<Report> exact = analysed(*length);
    if (!exact) return exact.failure();
    return std::optional<Report>{std::move(*exact)};
}

}  // namespace

bool whole_file(const Report& report)
{
    // A loader image whose records end before the file does has more after
    // it; a broken one is reported as it is.
    if (report.type == FileType::loader) {
        return report.image.structure() != 0 || loader_length(report.image) >= report.image.size();
    }
    const std::optional<std::uint64_t> length = idblock_length(report);
    return length && *length >= report.image.size();
}

Result<std::vector<Report>> scan(const InputFile& file, const std::string& path, std::optional<std::uint64_t> sector)
{
    std::vector<Report> finds;
    if (sector) {
        if (*sector >= file.size() / kSector + (file.size() % kSector != 0 ? 1 : 0)) return finds;
        std::uint64_t spent = 0;
        Result<std::optional<Report>> found = look_at(file, path, *sector * kSector, spent);
        if (!found) return found.failure();
        if (*found) finds.push_back(std::move(**found));
        return finds;
    }
    static const std::vector<Tag> tags = start_tags();
    const IoBuffer buffer(kChunk);
    std::uint64_t next = 0;  // where the search goes on: past the last sound find
    std::uint64_t spent = 0;
    const std::uint64_t budget = 4 * file.size() + (std::uint64_t{64} << 20);
    for (std::uint64_t at = 0; at < file.size();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, file.size() - at));
        if (!file.read_at(at, buffer.data(), n)) return Failure{Fail::kRead, path, errno != 0 ? errno : EIO};
        for (std::size_t s = 0; s + 4 <= n; s += kSector) {
            const std::uint64_t offset = at + s;
            if (offset < next || !may_start(tags, buffer.data() + s)) continue;
            if (spent > budget) {
                Report stopped;
                stopped.path = path;
                stopped.offset = offset;
                Problem why;
                why.kind = ProblemKind::search_stopped;
                why.start = offset / kSector;
                stopped.problems.push_back(why);
                finds.push_back(std::move(stopped));
                return finds;
            }
            Result<std::optional<Report>> found = look_at(file, path, offset, spent);
            if (!found) return found.failure();
            if (!*found) continue;
            if ((*found)->problems.empty()) {
                const std::uint64_t length = (*found)->image.size();
                next = offset + (length + kSector - 1) / kSector * kSector;
            }
            finds.push_back(std::move(**found));
        }
        // A sound find that runs past this piece: the search goes on after it.
        at = std::max<std::uint64_t>(at + n, next);
    }
    return finds;
}

}  // namespace inspect
