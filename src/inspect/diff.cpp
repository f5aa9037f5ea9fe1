// SPDX-License-Identifier: MIT
#include "inspect/diff.h"
#include "util/text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>

#include "util/io_buffer.h"

namespace inspect {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

class Differ {
public:
    Differ(const Report& a, const Report& b, bool ignoreTime) : m_a(a), m_b(b), m_ignoreTime(ignoreTime) {}

    // Every difference, in file order as far as the format allows. False (errno
    // set) when a read failed.
    bool run()
    {
        if (m_a.type != m_b.type) {
            add("kind", "", type_label(m_a.type), type_label(m_b.type));
            return true;
        }
        field("size", std::to_string(m_a.image.size()), std::to_string(m_b.image.size()));
        if (m_a.type == FileType::loader) return loaders();
        if (m_a.type == FileType::legacy_idblock) return legacy();
        if (m_a.type == FileType::new_idblock) return new_idblocks();
        // Two files of no known kind: only their bytes can differ.
        return bytes("content", 0, m_a.image.size(), 0, m_b.image.size());
    }

    const std::vector<Difference>& differences() const { return m_found; }

private:
    void add(std::string where, std::string what, std::string a, std::string b)
    {
        m_found.push_back({std::move(where), std::move(what), std::move(a), std::move(b), std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt});
    }
    void field(const std::string& where, const std::string& a, const std::string& b)
    {
        if (a != b) add(where, "", a, b);
    }

    bool loaders()
    {
        const bool ha = m_a.image.has_header();
        const bool hb = m_b.image.has_header();
        if (!ha || !hb) {
            field("header", ha ? "present" : "incomplete", hb ? "present" : "incomplete");
            if (!ha && !hb) return bytes("content", 0, m_a.image.size(), 0, m_b.image.size());
            return true;
        }
        const loader::Header& a = m_a.image.header();
        const loader::Header& b = m_b.image.header();
        field("tag", std::string(a.tag.begin(), a.tag.end()), std::string(b.tag.begin(), b.tag.end()));
        field("chip", hex32(a.supportDevice), hex32(b.supportDevice));
        field("version", hex32(a.version), hex32(b.version));
        field("merge version", hex32(a.mergeVersion), hex32(b.mergeVersion));
        if (!m_ignoreTime) field("release time", time_of(a.releaseTime), time_of(b.releaseTime));
        field("signed", std::to_string(a.signFlag), std::to_string(b.signFlag));
        field("rc4 disable", std::to_string(a.rc4DisableFlag), std::to_string(b.rc4DisableFlag));
        field("boot rc4 off", std::to_string(a.bootRc4Off), std::to_string(b.bootRc4Off));
        for (int t = 0; t < 3; ++t) {
            field(std::string(loader::kind_label(loader::table_kind(t))) + " entries", std::to_string(a.tables[t].count),
                  std::to_string(b.tables[t].count));
        }
        field("crc", crc_state(m_a), crc_state(m_b));
        if (!m_ignoreTime && m_a.image.stored_crc() != m_b.image.stored_crc()) {
            add("crc", "stored", hex32(m_a.image.stored_crc().value_or(0)), hex32(m_b.image.stored_crc().value_or(0)));
        }
        for (int t = 0; t < 3; ++t) {
            const ENUM_QXBOOTENTRY kind = loader::table_kind(t);
            const std::vector<const Entry*> ea = entries_of(m_a, kind);
            const std::vector<const Entry*> eb = entries_of(m_b, kind);
            for (std::size_t i = 0; i < std::max(ea.size(), eb.size()); ++i) {
                if (i >= ea.size()) {
                    entry_change(*eb[i], "", "", "added");
                } else if (i >= eb.size()) {
                    entry_change(*ea[i], "", "removed", "");
                } else if (!entries(*ea[i], *eb[i])) {
                    return false;
                }
            }
        }
        heads();
        return true;
    }

    static std::string time_of(const BootReleaseTime& t)
    {
        char text[48];
        std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
        return text;
    }

    static std::string crc_state(const Report& r)
    {
        if (!r.computedCrc) return "absent";
        return r.crcOk ? "ok" : "mismatch";
    }

    static std::vector<const Entry*> entries_of(const Report& r, ENUM_QXBOOTENTRY kind)
    {
        std::vector<const Entry*> found;
        for (const Entry& e : r.image.entries()) {
            if (e.record.kind == kind) found.push_back(&e);
        }
        return found;
    }

    void entry_change(const Entry& e, std::string what, std::string a, std::string b,
                      std::optional<std::uint64_t> offset = std::nullopt)
    {
        Difference d{entry_label(e), std::move(what), std::move(a), std::move(b), offset, e, std::nullopt,
                     std::nullopt};
        m_found.push_back(std::move(d));
    }

    // The entry's data lies inside the file, before the trailer.
    static bool inside(const Report& r, const Entry& e)
    {
        const std::uint64_t end = std::uint64_t{e.record.dataOffset} + e.record.dataSize;
        return r.image.size() >= loader::kTrailerSize && end <= r.image.size() - loader::kTrailerSize;
    }

    bool entries(const Entry& a, const Entry& b)
    {
        const loader::Record& ra = a.record;
        const loader::Record& rb = b.record;
        if (ra.name() != rb.name()) entry_change(a, "name", printable(ra.name()), printable(rb.name()));
        if (ra.dataSize != rb.dataSize) {
            entry_change(a, "size", std::to_string(ra.dataSize), std::to_string(rb.dataSize));
        }
        if (ra.dataDelay != rb.dataDelay) {
            entry_change(a, "delay", std::to_string(static_cast<std::int32_t>(ra.dataDelay)),
                         std::to_string(static_cast<std::int32_t>(rb.dataDelay)));
        }
        if (a.storage != b.storage) {
            entry_change(a, "storage", loader::storage_label(a.storage), loader::storage_label(b.storage));
        }
        const bool ia = inside(m_a, a);
        const bool ib = inside(m_b, b);
        if (!ia || !ib) {
            if (ia != ib) entry_change(a, "data", ia ? "inside the file" : "outside the file",
                                       ib ? "inside the file" : "outside the file");
            return true;
        }
        // Entries may share their stored bytes: each pair of regions is
        // compared once, however many entries name it.
        const RegionPair key{ra.dataOffset, ra.dataSize, static_cast<int>(a.storage),
                             rb.dataOffset, rb.dataSize, static_cast<int>(b.storage)};
        auto known = m_compared.find(key);
        if (known == m_compared.end()) {
            std::optional<std::uint64_t> differs;
            if (!first_difference(a, b, differs)) return false;
            known = m_compared.emplace(key, differs).first;
        }
        if (known->second) entry_change(a, "content", "", "", *known->second);
        return true;
    }

    // Where the unscrambled contents of a and b first differ (one ending
    // before the other counts), walked side by side; nothing when they are
    // the same. False (errno set) when a read fails.
    bool first_difference(const Entry& a, const Entry& b, std::optional<std::uint64_t>& differs)
    {
        loader::EntryReader readA(m_a.image, a, true);
        loader::EntryReader readB(m_b.image, b, true);
        std::uint64_t at = 0;
        for (;;) {
            const std::optional<std::size_t> na = readA.next(m_bufferA.data(), kPiece);
            const std::optional<std::size_t> nb = readB.next(m_bufferB.data(), kPiece);
            if (!na || !nb) return false;
            const std::size_t n = std::min(*na, *nb);
            const auto mismatch = std::mismatch(m_bufferA.data(), m_bufferA.data() + n, m_bufferB.data());
            if (mismatch.first != m_bufferA.data() + n) {
                differs = at + static_cast<std::uint64_t>(mismatch.first - m_bufferA.data());
                return true;
            }
            at += n;
            if (*na != *nb) {
                // One ends here; a size line already says which.
                differs = at;
                return true;
            }
            if (n == 0) return true;
        }
    }

    // The heads of two "LDR " images or of two new idblocks, in order.
    void heads()
    {
        for (std::size_t h = 0; h < std::max(m_a.heads.size(), m_b.heads.size()); ++h) {
            if (h >= m_a.heads.size() || h >= m_b.heads.size()) {
                const HeadReport& only = h < m_a.heads.size() ? m_a.heads[h] : m_b.heads[h];
                add("head in " + only.where, "", h < m_a.heads.size() ? "present" : "absent",
                    h < m_b.heads.size() ? "present" : "absent");
                continue;
            }
            const HeadReport& a = m_a.heads[h];
            const HeadReport& b = m_b.heads[h];
            const std::string where = "head in " + a.where;
            const auto headField = [&](const std::string& what, const std::string& va, const std::string& vb) {
                if (va != vb) add(where, what, va, vb);
            };
            headField("size", std::to_string(a.size), std::to_string(b.size));
            headField("head digest", a.head.headDigestOk ? "ok" : "mismatch", b.head.headDigestOk ? "ok" : "mismatch");
            headField("images", std::to_string(a.head.imageCount), std::to_string(b.head.imageCount));
            for (std::size_t w = 0; w < idblock::kHeadBoot0Words; ++w) {
                headField("boot0 word " + std::to_string(w), hex32(a.head.boot0[w]), hex32(b.head.boot0[w]));
            }
            for (std::size_t w = 0; w < idblock::kHeadBoot1Words; ++w) {
                headField("boot1 word " + std::to_string(w), hex32(a.head.boot1[w]), hex32(b.head.boot1[w]));
            }
            for (std::size_t k = 0; k < std::max(a.images.size(), b.images.size()); ++k) {
                const std::string image = "image " + std::to_string(k);
                if (k >= a.images.size() || k >= b.images.size()) {
                    headField(image, k < a.images.size() ? "present" : "absent",
                              k < b.images.size() ? "present" : "absent");
                    continue;
                }
                const idblock::HeadImage& ra = a.images[k].record;
                const idblock::HeadImage& rb = b.images[k].record;
                headField(image + " start sector", std::to_string(ra.startSector), std::to_string(rb.startSector));
                headField(image + " sectors", std::to_string(ra.sectorCount), std::to_string(rb.sectorCount));
                headField(image + " load address", hex32(ra.loadAddr), hex32(rb.loadAddr));
                headField(image + " flag", hex32(ra.flag), hex32(rb.flag));
                headField(image + " sha-256", hex_bytes(ra.digest.data(), ra.digest.size()),
                          hex_bytes(rb.digest.data(), rb.digest.size()));
                headField(image + " digest", digest_label(a.images[k].status), digest_label(b.images[k].status));
            }
        }
    }

    bool new_idblocks()
    {
        heads();
        // The images' bytes where the heads place them, as stored.
        if (m_a.heads.empty() || m_b.heads.empty()) return bytes("content", 0, m_a.image.size(), 0, m_b.image.size());
        const HeadReport& a = m_a.heads.front();
        const HeadReport& b = m_b.heads.front();
        for (std::size_t k = 0; k < std::min(a.images.size(), b.images.size()); ++k) {
            const idblock::HeadImage& ra = a.images[k].record;
            const idblock::HeadImage& rb = b.images[k].record;
            if (!bytes("image " + std::to_string(k) + " content", std::uint64_t{ra.startSector} * idblock::kSectorSize,
                       std::uint64_t{ra.sectorCount} * idblock::kSectorSize, std::uint64_t{rb.startSector} * idblock::kSectorSize,
                       std::uint64_t{rb.sectorCount} * idblock::kSectorSize)) {
                return false;
            }
        }
        return true;
    }

    bool legacy()
    {
        if (!m_a.legacy || !m_b.legacy) return bytes("content", 0, m_a.image.size(), 0, m_b.image.size());
        const idblock::LegacySectors& a = *m_a.legacy;
        const idblock::LegacySectors& b = *m_b.legacy;
        field("rc4 disabled", std::to_string(a.rc4Disabled), std::to_string(b.rc4Disabled));
        field("FlashData sectors", std::to_string(a.dataSectors), std::to_string(b.dataSectors));
        field("payload sectors", std::to_string(a.payloadSectors), std::to_string(b.payloadSectors));
        field("sector 1", a.sector1Ok ? "ok" : "unexpected", b.sector1Ok ? "ok" : "unexpected");
        const auto region = [](const idblock::LegacySectors& l, bool data) {
            const std::uint64_t start = 4 + (data ? 0 : l.dataSectors);
            const std::uint64_t count = data ? l.dataSectors : (l.payloadSectors >= l.dataSectors ? l.payloadSectors - l.dataSectors : 0);
            return std::pair<std::uint64_t, std::uint64_t>{start * idblock::kSectorSize, count * idblock::kSectorSize};
        };
        for (const bool data : {true, false}) {
            const auto [sa, na] = region(a, data);
            const auto [sb, nb] = region(b, data);
            if (!bytes(data ? "FlashData content" : "FlashBoot content", sa, na, sb, nb)) return false;
        }
        return true;
    }

    // Stored bytes of a region of each file (clipped to the file): the first
    // offset within the region where they differ.
    bool bytes(const std::string& where, std::uint64_t startA, std::uint64_t sizeA, std::uint64_t startB,
               std::uint64_t sizeB)
    {
        const auto clip = [](const Report& r, std::uint64_t start, std::uint64_t size) {
            const std::uint64_t end = r.image.size();
            if (start >= end) return std::uint64_t{0};
            return std::min(size, end - start);
        };
        sizeA = clip(m_a, startA, sizeA);
        sizeB = clip(m_b, startB, sizeB);
        const std::uint64_t common = std::min(sizeA, sizeB);
        for (std::uint64_t at = 0; at < common;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, common - at));
            if (!m_a.image.read_at(startA + at, m_bufferA.data(), n) ||
                !m_b.image.read_at(startB + at, m_bufferB.data(), n)) {
                return false;
            }
            const auto mismatch = std::mismatch(m_bufferA.data(), m_bufferA.data() + n, m_bufferB.data());
            if (mismatch.first != m_bufferA.data() + n) {
                m_found.push_back({where, "", "", "", at + static_cast<std::uint64_t>(mismatch.first - m_bufferA.data()),
                                   std::nullopt, std::nullopt, std::nullopt});
                return true;
            }
            at += n;
        }
        if (sizeA != sizeB) m_found.push_back({where, "", "", "", common, std::nullopt, std::nullopt, std::nullopt});
        return true;
    }

    // Two stored regions, with how each is scrambled.
    using RegionPair = std::tuple<std::uint32_t, std::uint32_t, int, std::uint32_t, std::uint32_t, int>;

    const Report& m_a;
    const Report& m_b;
    bool m_ignoreTime;
    std::map<RegionPair, std::optional<std::uint64_t>> m_compared;
    std::vector<Difference> m_found;
    IoBuffer m_bufferA{kPiece};
    IoBuffer m_bufferB{kPiece};
};

}  // namespace

Result<std::vector<Difference>> compare(const Report& a, const Report& b, bool ignoreTime)
{
    Differ differ(a, b, ignoreTime);
    errno = 0;
    if (!differ.run()) return Failure{Fail::kRead, a.path + " or " + b.path, errno != 0 ? errno : EIO};
    return differ.differences();
}

namespace {

const char* table_name(TableKind kind)
{
    return kind == TableKind::gpt ? "GPT" : kind == TableKind::mbr ? "MBR" : "none";
}

void compare_tables(const PartitionTable& a, const PartitionTable& b, std::vector<Difference>& found)
{
    const auto add = [&found](std::string where, std::string what, std::string va, std::string vb) {
        if (va != vb) {
            found.push_back(Difference{std::move(where), std::move(what), std::move(va), std::move(vb), std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt});
        }
    };
    add("partition table", "", table_name(a.kind), table_name(b.kind));
    std::map<std::size_t, const Partition*> byNumberA;
    std::map<std::size_t, const Partition*> byNumberB;
    for (const Partition& p : a.partitions) byNumberA[p.number] = &p;
    for (const Partition& p : b.partitions) byNumberB[p.number] = &p;
    std::map<std::size_t, std::pair<const Partition*, const Partition*>> both;
    for (const auto& [n, p] : byNumberA) both[n].first = p;
    for (const auto& [n, p] : byNumberB) both[n].second = p;
    for (const auto& [n, pair] : both) {
        const std::string where = "partition " + std::to_string(n);
        const auto [pa, pb] = pair;
        if (pa == nullptr || pb == nullptr) {
            Difference d{where, "", pa != nullptr ? "" : "nothing", pb != nullptr ? "" : "nothing", std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt};
            if (pa != nullptr) d.sectorsA = SectorSpan{pa->first, pa->last};
            if (pb != nullptr) d.sectorsB = SectorSpan{pb->first, pb->last};
            found.push_back(std::move(d));
            continue;
        }
        if (SectorSpan{pa->first, pa->last} != SectorSpan{pb->first, pb->last}) {
            Difference d{where, "sectors", "", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
            d.sectorsA = SectorSpan{pa->first, pa->last};
            d.sectorsB = SectorSpan{pb->first, pb->last};
            found.push_back(std::move(d));
        }
        add(where, "name", printable(pa->name), printable(pb->name));
        add(where, "type", printable(pa->type), printable(pb->type));
    }
}

}  // namespace

Result<std::vector<Difference>> compare_cards(const PartitionTable& tableA, const std::vector<Report>& a,
                                              const PartitionTable& tableB, const std::vector<Report>& b,
                                              bool ignoreTime)
{
    std::vector<Difference> found;
    compare_tables(tableA, tableB, found);
    constexpr std::uint64_t kSector = 512;
    std::map<std::uint64_t, std::pair<const Report*, const Report*>> bySector;
    for (const Report& r : a) {
        if (r.offset && r.type != FileType::unknown) bySector[*r.offset / kSector].first = &r;
    }
    for (const Report& r : b) {
        if (r.offset && r.type != FileType::unknown) bySector[*r.offset / kSector].second = &r;
    }
    for (const auto& [sector, pair] : bySector) {
        const std::string where = "sector " + std::to_string(sector);
        const auto [ra, rb] = pair;
        if (ra == nullptr || rb == nullptr) {
            found.push_back(Difference{where, "", ra != nullptr ? type_label(ra->type) : "nothing",
                                       rb != nullptr ? type_label(rb->type) : "nothing", std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt});
            continue;
        }
        Result<std::vector<Difference>> pairDiff = compare(*ra, *rb, ignoreTime);
        if (!pairDiff) return pairDiff.failure();
        for (Difference& d : *pairDiff) {
            d.where = where + " " + d.where;
            found.push_back(std::move(d));
        }
    }
    return found;
}

}  // namespace inspect
