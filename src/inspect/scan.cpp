// SPDX-License-Identifier: MIT
#include "inspect/scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "digest/rc4.h"
#include "inspect/format.h"
#include "idblock/layout.h"
#include "loader/format.h"
#include "util/io_buffer.h"
#include "util/le.h"

namespace inspect {

namespace {

constexpr std::uint64_t kSector = idblock::kSectorSize;
constexpr std::size_t kChunk = std::size_t{128} << 10;

using Tag = StartTag;

// The first four bytes a find can start with: every format's tags.
std::vector<Tag> start_tags()
{
    std::vector<Tag> tags;
    for (const Format* format : formats()) {
        const std::vector<Tag> own = format->start_tags();
        tags.insert(tags.end(), own.begin(), own.end());
    }
    return tags;
}

bool may_start(const std::vector<Tag>& tags, const std::uint8_t* bytes)
{
    return std::any_of(tags.begin(), tags.end(),
                       [&](const Tag& tag) { return std::memcmp(tag.data(), bytes, tag.size()) == 0; });
}

// What starts at offset, if anything: a report over its own bytes, read
// once (its extent comes from its header alone).
Result<std::optional<Report>> look_at(const InputFile& file, const std::string& path, std::uint64_t offset)
{
    const std::uint64_t rest = file.size() - offset;
    InputFile from = file.window(offset, rest);
    if (!from.is_open()) return Failure{Fail::kRead, path, errno};
    const Result<Extent> extent = extent_of(std::move(from), path);
    if (!extent) return extent.failure();
    if (!extent->length) return std::optional<Report>{};
    // Either kind may be cut short by the input's end: a loader image whose
    // records lie before it, an idblock whose head starts before it.
    Report report;
    InputFile part = file.window(offset, std::min(*extent->length, rest));
    if (!part.is_open()) return Failure{Fail::kRead, path, errno};
    if (const Status done = analyse_find(std::move(part), path, Place{offset, file.size()}, *extent, report); !done) {
        return done.failure();
    }
    const Format* format = format_of(report.type);
    if (format != nullptr && format->is_find != nullptr && *extent->length <= rest && !format->is_find(report)) {
        return std::optional<Report>{};
    }
    return std::optional<Report>{std::move(report)};
}

Report stop_marker(const std::string& path, std::uint64_t offset)
{
    Report stopped;
    stopped.path = path;
    stopped.offset = offset;
    Problem why;
    why.kind = ProblemKind::search_stopped;
    why.start = offset / kSector;
    stopped.problems.push_back(why);
    return stopped;
}

bool stopped_by_meter(const Failure& failure)
{
    return failure.err == ECANCELED;
}

}  // namespace

bool is_stop_marker(const Report& report)
{
    return report.problems.size() == 1 && report.problems.front().kind == ProblemKind::search_stopped;
}

Result<std::vector<Report>> scan(const InputFile& input, const std::string& path, std::optional<std::uint64_t> sector,
                                 const std::vector<Range>* within)
{
    std::vector<Report> finds;
    // Every read below, the search's own and those of the checks of its
    // candidates, goes through this meter.
    ReadMeter meter(5 * input.size() + (std::uint64_t{1} << 20), input.meter());
    InputFile file = input.window(0, input.size());
    if (!file.is_open()) return Failure{Fail::kRead, path, errno};
    file.set_meter(&meter);
    if (sector) {
        if (*sector >= file.size() / kSector + (file.size() % kSector != 0 ? 1 : 0)) return finds;
        Result<std::optional<Report>> found = look_at(file, path, *sector * kSector);
        if (!found) {
            if (!stopped_by_meter(found.failure())) return found.failure();
            finds.push_back(stop_marker(path, *sector * kSector));
            return finds;
        }
        if (*found) {
            (*found)->image.set_meter(input.meter());
            finds.push_back(std::move(**found));
        }
        return finds;
    }
    static const std::vector<Tag> tags = start_tags();
    const IoBuffer buffer(kChunk);
    std::uint64_t next = 0;  // where the search goes on: past the last sound, checksummed find
    std::size_t range = 0;   // of within: the first that does not end before at
    std::uint64_t dataEnd = 0;  // where the run of data the search is in ends
    for (std::uint64_t at = 0; at < file.size();) {
        // Only inside the ranges asked for, when there are any.
        std::uint64_t stop = file.size();
        if (within != nullptr) {
            while (range < within->size() && (*within)[range].end <= at) ++range;
            if (range == within->size()) break;
            at = std::max(at, (*within)[range].first / kSector * kSector);
            stop = std::min(stop, (*within)[range].end);
            if (at >= stop) continue;
        }
        // A hole of a sparse image holds zeros, where nothing starts: the
        // search goes on where the data does.
        if (const std::uint64_t data = file.data_from(at); data > at) {
            at = data / kSector * kSector;
            if (at >= stop) {
                at = stop;
                continue;
            }
        }
        // A piece ends where the data does: the hole after a small extent
        // is not read (a hole starts on a block, a whole number of sectors).
        // Asked once a run of data: some file systems (tmpfs) walk the data
        // from the offset to find the hole.
        if (at >= dataEnd) dataEnd = std::max(file.hole_from(at), at + kSector);
        const std::size_t n = static_cast<std::size_t>(std::min({std::uint64_t{kChunk}, stop - at, dataEnd - at}));
        if (!file.read_at(at, buffer.data(), n)) {
            if (errno == ECANCELED) {
                finds.push_back(stop_marker(path, at));
                return finds;
            }
            return Failure{Fail::kRead, path, errno != 0 ? errno : EIO};
        }
        for (std::size_t s = 0; s + 4 <= n; s += kSector) {
            const std::uint64_t offset = at + s;
            if (offset < next || !may_start(tags, buffer.data() + s)) continue;
            Result<std::optional<Report>> found = look_at(file, path, offset);
            if (!found) {
                if (!stopped_by_meter(found.failure())) return found.failure();
                finds.push_back(stop_marker(path, offset));
                return finds;
            }
            if (!*found) continue;
            // What a sound find occupies is vouched for by its checksums
            // where its format has them: nothing else starts there. A
            // legacy idblock's payloads carry none, so the search goes on
            // inside them, and what starts there is found (and its overlap
            // named).
            const Format* format = format_of((*found)->type);
            if ((*found)->problems.empty() && format != nullptr && format->vouched) {
                const std::uint64_t length = (*found)->image.size();
                next = offset + (length + kSector - 1) / kSector * kSector;
            }
            // The find keeps its bytes but not the meter of this search.
            (*found)->image.set_meter(input.meter());
            finds.push_back(std::move(**found));
        }
        // A sound find that runs past this piece: the search goes on after it.
        at = std::max<std::uint64_t>(at + n, next);
    }
    return finds;
}

namespace {

// The sectors a find occupies in the card: first and count.
struct Span {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool overlaps(std::uint64_t otherFirst, std::uint64_t otherCount) const
    {
        return count > 0 && otherCount > 0 && first < otherFirst + otherCount && otherFirst < first + count;
    }
};

std::optional<Span> span_of(const Report& find)
{
    if (!find.offset || is_stop_marker(find)) return std::nullopt;
    return Span{*find.offset / kSector, (find.image.size() + kSector - 1) / kSector};
}

Problem overlap(ProblemKind kind, const Span& span, std::uint64_t what, std::uint64_t first, std::uint64_t count)
{
    return Problem{.kind = kind, .image = what, .found = first, .expected = count, .start = span.first,
                   .count = span.count};
}

}  // namespace

// Sectors in order of their first, with the one reaching furthest among
// each prefix: what overlaps [first, first + count) is then found in
// O(log n), however many regions a hostile table or disk holds.
class Reach {
public:
    struct Item {
        std::uint64_t first;
        std::uint64_t count;
        std::uint64_t what;  // the caller's: a table part, a partition number, a find's place
    };

    explicit Reach(std::vector<Item> items) : m_items(std::move(items))
    {
        std::sort(m_items.begin(), m_items.end(), [](const Item& x, const Item& y) { return x.first < y.first; });
        std::size_t best = 0;
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (end(m_items[i]) > end(m_items[best])) best = i;
            m_furthest.push_back(best);
        }
    }

    // One item that overlaps the span: the one reaching furthest among those
    // that start at or before it, or else the first that starts inside it.
    std::optional<Item> overlapping(const Span& span) const
    {
        const auto startsAfter = std::upper_bound(m_items.begin(), m_items.end(), span.first,
                                                  [](std::uint64_t at, const Item& x) { return at < x.first; });
        if (startsAfter != m_items.begin()) {
            const Item& far = m_items[m_furthest[static_cast<std::size_t>(startsAfter - m_items.begin()) - 1]];
            if (span.overlaps(far.first, far.count)) return far;
        }
        for (auto it = startsAfter; it != m_items.end() && it->first < span.first + span.count; ++it) {
            if (it->count > 0) return *it;
        }
        return std::nullopt;
    }

private:
    static std::uint64_t end(const Item& x) { return x.first + x.count; }

    std::vector<Item> m_items;
    std::vector<std::size_t> m_furthest;
};

void check_placement(const PartitionTable& table, std::vector<Report>& finds)
{
    std::vector<std::optional<Span>> spans;
    for (const Report& find : finds) spans.push_back(span_of(find));
    std::vector<Reach::Item> regions;
    std::vector<Reach::Item> partitions;
    for (const TableRegion& region : table.regions) {
        regions.push_back({region.first, region.last - region.first + 1, static_cast<std::uint64_t>(region.part)});
    }
    for (const Partition& partition : table.partitions) {
        partitions.push_back({partition.first, partition.last - partition.first + 1, partition.number});
    }
    const Reach regionReach(std::move(regions));
    const Reach partitionReach(std::move(partitions));
    // The finds come in the order of their sectors: another overlaps one
    // when an earlier one reaches past its start (the furthest of them is
    // named) or the next one starts before its end.
    std::vector<std::optional<Span>> earlier(spans.size());
    std::optional<Span> furthest;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (!spans[i]) continue;
        if (furthest && furthest->first + furthest->count > spans[i]->first) earlier[i] = furthest;
        if (!furthest || spans[i]->first + spans[i]->count > furthest->first + furthest->count) furthest = spans[i];
    }
    std::vector<std::optional<Span>> later(spans.size());
    std::optional<Span> next;
    for (std::size_t i = spans.size(); i-- > 0;) {
        if (!spans[i]) continue;
        if (next && next->first < spans[i]->first + spans[i]->count && next->count > 0) later[i] = next;
        next = spans[i];
    }
    // At most one problem of each kind a find: the first region it overlaps
    // names the fault; a crafted table of thousands cannot make thousands.
    for (std::size_t i = 0; i < finds.size(); ++i) {
        if (!spans[i]) continue;
        const Span& span = *spans[i];
        if (const std::optional<Reach::Item> r = regionReach.overlapping(span)) {
            finds[i].problems.push_back(overlap(ProblemKind::overlaps_table, span, r->what, r->first, r->count));
        }
        if (const std::optional<Reach::Item> p = partitionReach.overlapping(span)) {
            finds[i].problems.push_back(overlap(ProblemKind::overlaps_partition, span, p->what, p->first, p->count));
        }
        if (const std::optional<Span> f = earlier[i] ? earlier[i] : later[i]; f && span.count > 0) {
            finds[i].problems.push_back(overlap(ProblemKind::overlaps_find, span, 0, f->first, f->count));
        }
    }
}

std::vector<Range> outside_partitions(const PartitionTable& table, std::uint64_t size)
{
    std::vector<Range> inside;
    for (const Partition& p : table.partitions) inside.push_back({p.first * kSector, (p.last + 1) * kSector});
    std::sort(inside.begin(), inside.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> outside;
    std::uint64_t at = 0;
    for (const Range& r : inside) {
        if (r.first > at) outside.push_back({at, std::min(r.first, size)});
        at = std::max(at, r.end);
    }
    if (at < size) outside.push_back({at, size});
    return outside;
}

Result<std::vector<Report>> reports_of(const InputFile& file, const std::string& path,
                                       std::optional<std::uint64_t> sector, PartitionTable* table, bool everything,
                                       std::uint32_t sectorSize)
{
    std::vector<Report> reports(1);
    Report& whole = reports.front();
    // One loader image or idblock and nothing after it: there is nothing
    // else to choose, whatever sector says.
    const Result<Extent> start = extent_of(file.window(0, file.size()), path);
    if (!start) return start.failure();
    if (start->length && *start->length >= file.size()) {
        if (const Status read = analyse(file.window(0, file.size()), path, whole); !read) return read.failure();
        return reports;
    }
    // A card: its table read, the search held to what lies outside its
    // partitions where the table can be trusted, every find placed against it.
    Result<PartitionTable> card = read_partition_table(file, path, sectorSize);
    if (!card) return card.failure();
    const bool gapsOnly = !sector && !everything && card->kind != TableKind::none && !card->damaged();
    std::vector<Range> gaps = gapsOnly ? outside_partitions(*card, file.size()) : std::vector<Range>{};
    // Where boot code can be: up to the end of the last partition, or of
    // the table's parts before it (a GPT's backup at the card's end is no
    // such place). The free space after it (a small image on a large card)
    // is searched only when asked.
    if (gapsOnly) {
        std::uint64_t end = 0;  // sectors
        for (const TableRegion& r : card->regions) {
            if (r.part != TablePart::backup_entries && r.part != TablePart::backup_header) end = std::max(end, r.last + 1);
        }
        for (const Partition& p : card->partitions) end = std::max(end, p.last == ~std::uint64_t{0} ? p.last : p.last + 1);
        // Named up to its last free sector: a GPT's backup at the card's
        // end is the table's, and read as such.
        std::vector<const TableRegion*> byEnd;
        for (const TableRegion& r : card->regions) byEnd.push_back(&r);
        std::sort(byEnd.begin(), byEnd.end(), [](const TableRegion* a, const TableRegion* b) { return a->last > b->last; });
        std::uint64_t last = card->sectors;  // one past the last free sector
        for (const TableRegion* r : byEnd) {
            if (r->last + 1 >= last && r->first < last) last = r->first;
        }
        if (end < last) card->unsearched = PartitionTable::Unsearched{end, last - 1};
        const std::uint64_t endByte = end * kSector;
        std::erase_if(gaps, [endByte](const Range& g) { return g.first >= endByte; });
        for (Range& g : gaps) g.end = std::min(g.end, endByte);
    }
    Result<std::vector<Report>> finds = scan(file, path, sector, gapsOnly ? &gaps : nullptr);
    if (!finds) return finds.failure();
    check_placement(*card, *finds);
    if (table != nullptr) *table = *card;
    if (!finds->empty()) return finds;
    // Nothing found: a loader image whose records do not hold together (a
    // start of a format that may be no find) is reported as what it is,
    // anything else (or the sector asked for) as what it is not.
    const Format* format = format_of(start->type);
    if (!sector && format != nullptr && format->is_find != nullptr) {
        if (const Status read = analyse(file.window(0, file.size()), path, whole); !read) return read.failure();
        return reports;
    }
    whole.path = path;
    if (const int err = whole.image.load(file.window(0, file.size())); err != 0) return Failure{Fail::kRead, path, err};
    if (sector) whole.offset = *sector * idblock::kSectorSize;
    whole.problems = {Problem{.kind = ProblemKind::unknown_file}};
    return reports;
}

}  // namespace inspect
