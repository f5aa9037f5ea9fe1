// SPDX-License-Identifier: MIT
#include "inspect/diff.h"
#include "util/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "digest/rc4.h"
#include "util/io_buffer.h"

namespace inspect {

namespace {

// Differ's two buffers are this long, and no read asks for more. It has to stay a whole number of
// idblock sectors, because bytes() unscrambles each piece on its own.
constexpr std::size_t kPiece = 64 * 1024;

// A field's value as a difference shows it: an empty one as "(none)", so
// that emptying a field and filling it read apart.
std::string shown(const std::string& value)
{
    return value.empty() ? std::string("(none)") : printable(value);
}

// Compares two reports and gathers what differs in m_found. Throughout the class a bool result
// tells whether the reading worked, not whether the two sides are equal: true with new differences
// added is a normal outcome. It keeps references to both reports, so they must outlive it, and one
// object serves one run(), since m_found is not cleared.
class Differ {
public:
    Differ(const Report& a, const Report& b, bool ignoreTime) : m_a(a), m_b(b), m_ignoreTime(ignoreTime) {}

    // Every difference, in file order as far as the format allows. False (errno
    // set) when a read failed.
    bool run()
    {
        // Two kinds share no fields that could be set side by side, so the kind is the only line
        // given, without even the sizes, and the comparison counts as done.
        if (m_a.type != m_b.type) {
            add_values("file", "kind", m_a.type, m_b.type);
            return true;
        }
        field("file", "size", std::to_string(m_a.image.size()), std::to_string(m_b.image.size()));
        for (const auto& [type, fields] : by_format()) {
            if (m_a.type == type) return (this->*fields)();
        }
        // Two files of no known kind (or of a kind compared by its bytes
        // alone): only their bytes can differ.
        return bytes("file", 0, m_a.image.size(), 0, m_b.image.size());
    }

    const std::vector<Difference>& differences() const { return m_found; }

private:
    // What is compared field by field, by format: every other file by its
    // bytes.
    using Fields = bool (Differ::*)();
    // The table sits inside a function because there the class is complete and members declared
    // further down can be named. It is static, so the span returned stays valid.
    static std::span<const std::pair<FileType, Fields>> by_format()
    {
        static constexpr std::pair<FileType, Fields> table[] = {
            {FileType::loader, &Differ::loaders},
            {FileType::legacy_idblock, &Differ::legacy},
            {FileType::new_idblock, &Differ::new_idblocks},
        };
        return table;
    }

    // Appends without comparing; field() is the one that tests first. The difference carries texts
    // alone, with no offset and no entry.
    void add(std::string where, std::string what, std::string a, std::string b)
    {
        m_found.push_back({std::move(where), std::move(what), std::move(a), std::move(b), std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt});
    }
    void field(const std::string& where, const std::string& what, const std::string& a, const std::string& b)
    {
        if (a != b) add(where, what, a, b);
    }
    // The texts a and b stay empty here: the two sides are in valueA and valueB with their types
    // kept, and whoever shows the difference has to look there.
    void add_values(std::string where, std::string what, DiffValue a, DiffValue b)
    {
        Difference d{std::move(where), std::move(what), "", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        d.valueA = std::move(a);
        d.valueB = std::move(b);
        m_found.push_back(std::move(d));
    }
    void field(const std::string& where, const std::string& what, const DiffValue& a, const DiffValue& b)
    {
        if (a != b) add_values(where, what, a, b);
    }

    bool loaders()
    {
        const bool ha = m_a.image.has_header();
        const bool hb = m_b.image.has_header();
        // Without both headers there are no fields to pair. If just one is incomplete, that line
        // is the whole result; if both are, field() adds nothing and the raw bytes are compared
        // instead.
        if (!ha || !hb) {
            field("file", "header", ha ? "present" : "incomplete", hb ? "present" : "incomplete");
            if (!ha && !hb) return bytes("file", 0, m_a.image.size(), 0, m_b.image.size());
            return true;
        }
        const loader::Header& a = m_a.image.header();
        const loader::Header& b = m_b.image.header();
        field("header", "tag", std::string(a.tag.begin(), a.tag.end()), std::string(b.tag.begin(), b.tag.end()));
        field("header", "chip", DiffValue{Hex32{a.supportDevice}}, DiffValue{Hex32{b.supportDevice}});
        field("header", "version", DiffValue{Hex32{a.version}}, DiffValue{Hex32{b.version}});
        field("header", "merge version", DiffValue{Hex32{a.mergeVersion}}, DiffValue{Hex32{b.mergeVersion}});
        if (!m_ignoreTime) field("header", "release time", time_of(a.releaseTime), time_of(b.releaseTime));
        field("header", "signed", std::to_string(a.signFlag), std::to_string(b.signFlag));
        field("header", "rc4 disable", std::to_string(a.rc4DisableFlag), std::to_string(b.rc4DisableFlag));
        field("header", "boot rc4 off", std::to_string(a.bootRc4Off), std::to_string(b.bootRc4Off));
        for (int t = 0; t < 3; ++t) {
            field("header", std::string(loader::kind_label(loader::table_kind(t))) + " entries",
                  std::to_string(a.tables[t].count), std::to_string(b.tables[t].count));
        }
        field("crc", "state", crc_state(m_a), crc_state(m_b));
        // ignoreTime drops the stored CRC together with the release time, since a CRC taken over a
        // header with another time generally comes out different. The CRC state above is compared
        // either way.
        if (!m_ignoreTime && m_a.image.stored_crc() != m_b.image.stored_crc()) {
            // The test is on the optionals, so an absent CRC differs from a stored 0, though the
            // value given for the absent one is 0 as well.
            add_values("crc", "stored", Hex32{m_a.image.stored_crc().value_or(0)}, Hex32{m_b.image.stored_crc().value_or(0)});
        }
        // Entries are paired by position within their kind, not by name. With x, y in A and n, x,
        // y in B, the pairs are x with n and y with x, and the last y is told as added.
        for (int t = 0; t < 3; ++t) {
            const ENUM_QXBOOTENTRY kind = loader::table_kind(t);
            const std::vector<const Entry*> ea = entries_of(m_a, kind);
            const std::vector<const Entry*> eb = entries_of(m_b, kind);
            for (std::size_t i = 0; i < std::max(ea.size(), eb.size()); ++i) {
                if (i >= ea.size()) {
                    entry_change(*eb[i], "presence", "", "added");
                } else if (i >= eb.size()) {
                    entry_change(*ea[i], "presence", "removed", "");
                } else if (!entries(*ea[i], *eb[i])) {
                    return false;
                }
            }
        }
        // Works on what the reports already hold and reads no file, so unlike the entries it
        // cannot fail.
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

    // computedCrc is asked first, because crcOk has a meaning only when a CRC was computed.
    static std::string crc_state(const Report& r)
    {
        if (!r.computedCrc) return "absent";
        return r.crcOk ? "ok" : "mismatch";
    }

    // Keeps the order the image lists its entries in, which the pairing by position in loaders()
    // depends on. The result points at the entries without copying them, so it is good only as
    // long as the report is.
    static std::vector<const Entry*> entries_of(const Report& r, ENUM_QXBOOTENTRY kind)
    {
        std::vector<const Entry*> found;
        for (const Entry& e : r.image.entries()) {
            if (e.record.kind == kind) found.push_back(&e);
        }
        return found;
    }

    // where stays empty on purpose: the entry carried along says what the difference is about, and
    // compare_cards() takes an empty where as its cue to put the sector there. For a pair of
    // entries the one carried is A's.
    void entry_change(const Entry& e, std::string what, std::string a, std::string b,
                      std::optional<std::uint64_t> offset = std::nullopt)
    {
        Difference d{"", std::move(what), std::move(a), std::move(b), offset, e, std::nullopt,
                     std::nullopt};
        m_found.push_back(std::move(d));
    }

    // The entry's data lies inside the file, before the trailer.
    static bool inside(const Report& r, const Entry& e)
    {
        // The sum is made in 64 bits. In 32 bits an offset of 0xFFFFFF00 with a size of 0x200
        // would wrap to 0x100 and pass for a place inside the file.
        const std::uint64_t end = std::uint64_t{e.record.dataOffset} + e.record.dataSize;
        // The size is checked before the subtraction, which would otherwise wrap to a huge limit
        // for a file shorter than the trailer.
        return r.image.size() >= loader::kTrailerSize && end <= r.image.size() - loader::kTrailerSize;
    }

    // Compares the record fields first and then the data, each difference a line of its own. False
    // comes only from a failed read of the data.
    bool entries(const Entry& a, const Entry& b)
    {
        const loader::Record& ra = a.record;
        const loader::Record& rb = b.record;
        if (ra.name() != rb.name()) entry_change(a, "name", shown(ra.name()), shown(rb.name()));
        if (ra.dataSize != rb.dataSize) {
            entry_change(a, "size", std::to_string(ra.dataSize), std::to_string(rb.dataSize));
        }
        if (ra.dataDelay != rb.dataDelay) {
            // The raw values are compared, but shown as signed numbers: a stored 0xFFFFFFFF reads
            // as -1.
            entry_change(a, "delay", std::to_string(static_cast<std::int32_t>(ra.dataDelay)),
                         std::to_string(static_cast<std::int32_t>(rb.dataDelay)));
        }
        if (a.storage != b.storage) {
            entry_change(a, "storage", loader::storage_label(a.storage), loader::storage_label(b.storage));
        }
        const bool ia = inside(m_a, a);
        const bool ib = inside(m_b, b);
        // Data outside its file cannot be read, so the contents are left alone and just the
        // placement is compared. When both lie outside, nothing is added.
        if (!ia || !ib) {
            if (ia != ib) entry_change(a, "data", ia ? "inside the file" : "outside the file",
                                       ib ? "inside the file" : "outside the file");
            return true;
        }
        // Entries may share their stored bytes: each pair of regions is
        // compared once, however many entries name it.
        const RegionPair key{ra.dataOffset, ra.dataSize, static_cast<int>(a.storage),
                             rb.dataOffset, rb.dataSize, static_cast<int>(b.storage)};
        // The key holds the storage of both sides besides offset and size, because the same stored
        // bytes give other contents when they are unscrambled another way.
        auto known = m_compared.find(key);
        if (known == m_compared.end()) {
            std::optional<std::uint64_t> differs;
            if (!first_difference(a, b, differs)) return false;
            known = m_compared.emplace(key, differs).first;
        }
        // The comparison runs once for a pair of regions, but every pair of entries that shares it
        // gets its own content line here.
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
            // Not the end of the data but a failed read: an ended reader gives 0, which the loop
            // handles below.
            if (!na || !nb) return false;
            const std::size_t n = std::min(*na, *nb);
            const auto mismatch = std::mismatch(m_bufferA.data(), m_bufferA.data() + n, m_bufferB.data());
            if (mismatch.first != m_bufferA.data() + n) {
                differs = at + static_cast<std::uint64_t>(mismatch.first - m_bufferA.data());
                return true;
            }
            // at moves on before the lengths are compared, so that it stands at the end of the
            // shorter side. With equal bytes and lengths of 100000 and 70000, the first round
            // gives 65536 each, the second 34464 and 4464, and at becomes 70000, the offset told.
            at += n;
            if (*na != *nb) {
                // One ends here; a size line already says which.
                differs = at;
                return true;
            }
            // Both sides gave nothing in the same round, so they ended together without a
            // mismatch, and differs stays empty.
            if (n == 0) return true;
        }
    }

    // The heads of two "LDR " images or of two new idblocks, in order.
    void heads()
    {
        // Heads are paired by position, and the longer list sets the count, so that a head only
        // one file has is told as present on one side and absent on the other.
        for (std::size_t h = 0; h < std::max(m_a.heads.size(), m_b.heads.size()); ++h) {
            if (h >= m_a.heads.size() || h >= m_b.heads.size()) {
                const HeadReport& only = h < m_a.heads.size() ? m_a.heads[h] : m_b.heads[h];
                add("head in " + only.where, "presence", h < m_a.heads.size() ? "present" : "absent",
                    h < m_b.heads.size() ? "present" : "absent");
                continue;
            }
            const HeadReport& a = m_a.heads[h];
            const HeadReport& b = m_b.heads[h];
            const std::string where = "head in " + a.where;
            // The values are taken as auto so that texts and typed values each reach their own
            // overload of field().
            const auto headField = [&](const std::string& what, const auto& va, const auto& vb) {
                field(where, what, va, vb);
            };
            headField("size", std::to_string(a.size), std::to_string(b.size));
            headField("head digest", a.head.headDigestOk ? "ok" : "mismatch", b.head.headDigestOk ? "ok" : "mismatch");
            headField("images", std::to_string(a.head.imageCount), std::to_string(b.head.imageCount));
            for (std::size_t w = 0; w < idblock::kHeadBoot0Words; ++w) {
                headField("boot0 word " + std::to_string(w), DiffValue{Hex32{a.head.boot0[w]}}, DiffValue{Hex32{b.head.boot0[w]}});
            }
            for (std::size_t w = 0; w < idblock::kHeadBoot1Words; ++w) {
                headField("boot1 word " + std::to_string(w), DiffValue{Hex32{a.head.boot1[w]}}, DiffValue{Hex32{b.head.boot1[w]}});
            }
            // The count comes from the image lists the reports hold, not from the imageCount
            // fields, so an index is checked against the list it is used on.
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
                headField(image + " load address", DiffValue{Hex32{ra.loadAddr}}, DiffValue{Hex32{rb.loadAddr}});
                headField(image + " flag", DiffValue{Hex32{ra.flag}}, DiffValue{Hex32{rb.flag}});
                headField(image + " sha-256", hex_bytes(ra.digest.data(), ra.digest.size()),
                          hex_bytes(rb.digest.data(), rb.digest.size()));
                headField(image + " digest", DiffValue{a.images[k].status}, DiffValue{b.images[k].status});
            }
        }
    }

    static const char* storage_of(bool scrambled) { return scrambled ? "stored scrambled" : "stored plain"; }

    bool new_idblocks()
    {
        heads();
        // The images' bytes where the heads place them, unscrambled.
        if (m_a.heads.empty() || m_b.heads.empty()) return bytes("file", 0, m_a.image.size(), 0, m_b.image.size());
        const HeadReport& a = m_a.heads.front();
        const HeadReport& b = m_b.heads.front();
        field("payloads", "storage", storage_of(a.scrambled), storage_of(b.scrambled));
        // Only images both files have are read; one that is missing on a side was already told by
        // heads(). The places come from the first head of each file.
        for (std::size_t k = 0; k < std::min(a.images.size(), b.images.size()); ++k) {
            const idblock::HeadImage& ra = a.images[k].record;
            const idblock::HeadImage& rb = b.images[k].record;
            // Sector numbers are widened before they are multiplied, so a large one cannot wrap in
            // 32 bits. Each side is unscrambled by its own flag, which lets a scrambled and a
            // plain copy of the same image compare equal.
            if (!bytes("image " + std::to_string(k), std::uint64_t{ra.startSector} * idblock::kSectorSize,
                       std::uint64_t{ra.sectorCount} * idblock::kSectorSize, std::uint64_t{rb.startSector} * idblock::kSectorSize,
                       std::uint64_t{rb.sectorCount} * idblock::kSectorSize, a.scrambled, b.scrambled)) {
                return false;
            }
        }
        return true;
    }

    bool legacy()
    {
        // Without the parsed sectors of both files there are no regions to pair, so all the bytes
        // are compared as stored.
        if (!m_a.legacy || !m_b.legacy) return bytes("file", 0, m_a.image.size(), 0, m_b.image.size());
        const idblock::LegacySectors& a = *m_a.legacy;
        const idblock::LegacySectors& b = *m_b.legacy;
        field("header", "rc4 disabled", std::to_string(a.rc4Disabled), std::to_string(b.rc4Disabled));
        field("header", "FlashData sectors", std::to_string(a.dataSectors), std::to_string(b.dataSectors));
        field("header", "payload sectors", std::to_string(a.payloadSectors), std::to_string(b.payloadSectors));
        field("header", "sector 1", a.sector1Ok ? "ok" : "unexpected", b.sector1Ok ? "ok" : "unexpected");
        // The field tells that RC4 is off, so the sense turns round here: 0 means the payloads are
        // stored scrambled.
        const bool scrambledA = a.rc4Disabled == 0;
        const bool scrambledB = b.rc4Disabled == 0;
        field("payloads", "storage", storage_of(scrambledA), storage_of(scrambledB));
        const auto region = [](const idblock::LegacySectors& l, bool data) {
            const std::uint64_t start = 4 + (data ? 0 : l.dataSectors);
            // payloadSectors counts FlashData and FlashBoot together. With 8 data and 20 payload
            // sectors, FlashData is the 8 sectors from 4 on and FlashBoot the 12 from 12 on. A
            // payload count below the data count gives an empty FlashBoot instead of a wrapped
            // one.
            const std::uint64_t count = data ? l.dataSectors : (l.payloadSectors >= l.dataSectors ? l.payloadSectors - l.dataSectors : 0);
            return std::pair<std::uint64_t, std::uint64_t>{start * idblock::kSectorSize, count * idblock::kSectorSize};
        };
        for (const bool data : {true, false}) {
            const auto [sa, na] = region(a, data);
            const auto [sb, nb] = region(b, data);
            if (!bytes(data ? "FlashData" : "FlashBoot", sa, na, sb, nb, scrambledA, scrambledB)) return false;
        }
        return true;
    }

    // The bytes of a region of each file (clipped to the file), each
    // unscrambled block by block where it is stored scrambled: the first
    // offset within the region where they differ, as where's content. A
    // region starts on a sector, and so does every piece read of it.
    bool bytes(const std::string& where, std::uint64_t startA, std::uint64_t sizeA, std::uint64_t startB,
               std::uint64_t sizeB, bool scrambledA = false, bool scrambledB = false)
    {
        const auto clip = [](const Report& r, std::uint64_t start, std::uint64_t size) {
            const std::uint64_t end = r.image.size();
            if (start >= end) return std::uint64_t{0};
            // Comparing size with what is left after start avoids the sum start + size, which
            // could wrap. A 1000-byte file with start 600 and size 900 leaves 400 bytes.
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
            // Each piece is unscrambled apart from the one before it. That works because at grows
            // by kPiece until the last, possibly shorter, piece, so every piece begins where a
            // block begins. The change is made in the buffer only.
            if (scrambledA) P_RC4_blocks(m_bufferA.data(), n);
            if (scrambledB) P_RC4_blocks(m_bufferB.data(), n);
            const auto mismatch = std::mismatch(m_bufferA.data(), m_bufferA.data() + n, m_bufferB.data());
            if (mismatch.first != m_bufferA.data() + n) {
                m_found.push_back({where, "content", "", "",
                                   at + static_cast<std::uint64_t>(mismatch.first - m_bufferA.data()), std::nullopt,
                                   std::nullopt, std::nullopt});
                // The first mismatch ends the region, so a region gets at most one content line,
                // and a difference in length is not told as well.
                return true;
            }
            at += n;
        }
        // Everything up to the shorter end was equal, so the contents part at that very offset.
        // The sizes are the clipped ones, so regions that claim different lengths but have the
        // same bytes in their files count as equal.
        if (sizeA != sizeB) {
            m_found.push_back({where, "content", "", "", common, std::nullopt, std::nullopt, std::nullopt});
        }
        return true;
    }

    // Two stored regions, with how each is scrambled.
    using RegionPair = std::tuple<std::uint32_t, std::uint32_t, int, std::uint32_t, std::uint32_t, int>;

    const Report& m_a;
    const Report& m_b;
    bool m_ignoreTime;
    // Tells three states apart: a pair not in the map has not been compared yet, one mapped to
    // nothing is equal, and one mapped to an offset first differs there.
    std::map<RegionPair, std::optional<std::uint64_t>> m_compared;
    std::vector<Difference> m_found;
    // The buffers are shared by first_difference() and bytes(), and each round overwrites them, so
    // nothing in them may be relied on after either returns.
    IoBuffer m_bufferA{kPiece};
    IoBuffer m_bufferB{kPiece};
};

}  // namespace

Result<std::vector<Difference>> compare(const Report& a, const Report& b, bool ignoreTime)
{
    Differ differ(a, b, ignoreTime);
    // Cleared so that a leftover errno from earlier work is not blamed on this run. A read may
    // fail without setting it, and then EIO stands in. Both paths are named because run() does not
    // tell which file failed.
    errno = 0;
    if (!differ.run()) return Failure{Fail::kRead, a.path + " or " + b.path, errno != 0 ? errno : EIO};
    return differ.differences();
}

namespace {

void compare_tables(const PartitionTable& a, const PartitionTable& b, std::vector<Difference>& found)
{
    const auto add = [&found](std::string where, std::string what, std::string va, std::string vb) {
        if (va != vb) {
            found.push_back(Difference{std::move(where), std::move(what), std::move(va), std::move(vb), std::nullopt,
                                       std::nullopt, std::nullopt, std::nullopt});
        }
    };
    if (a.kind != b.kind) {
        Difference d{"partition table", "kind", "", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        d.valueA = a.kind;
        d.valueB = b.kind;
        found.push_back(std::move(d));
    }
    std::map<std::size_t, const Partition*> byNumberA;
    std::map<std::size_t, const Partition*> byNumberB;
    // Partitions are matched by number, so one that moved shows as changed sectors and not as one
    // removed and one added. Where a number comes twice, the later partition replaces the earlier.
    for (const Partition& p : a.partitions) byNumberA[p.number] = &p;
    for (const Partition& p : b.partitions) byNumberB[p.number] = &p;
    std::map<std::size_t, std::pair<const Partition*, const Partition*>> both;
    // Indexing makes a pair of null pointers for a number not seen before, so a side that lacks
    // the partition stays null, which the loop below tests for.
    for (const auto& [n, p] : byNumberA) both[n].first = p;
    for (const auto& [n, p] : byNumberB) both[n].second = p;
    for (const auto& [n, pair] : both) {
        const std::string where = "partition " + std::to_string(n);
        const auto [pa, pb] = pair;
        if (pa == nullptr || pb == nullptr) {
            // The side without the partition gets the text "nothing"; the other gets an empty text
            // and its sectors as a span. Its name and type are not listed, as there is nothing to
            // hold them against.
            Difference d{where, "sectors", pa != nullptr ? "" : "nothing", pb != nullptr ? "" : "nothing",
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt};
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
        add(where, "name", shown(pa->name), shown(pb->name));
        add(where, "type", shown(pa->type), shown(pb->type));
    }
}

}  // namespace

// Lists the differences of the tables first, then pairs what was found on the two cards by
// starting sector and runs compare() on each pair. The map keeps the sectors in ascending order,
// whatever the order of the reports.
Result<std::vector<Difference>> compare_cards(const PartitionTable& tableA, const std::vector<Report>& a,
                                              const PartitionTable& tableB, const std::vector<Report>& b,
                                              bool ignoreTime)
{
    std::vector<Difference> found;
    compare_tables(tableA, tableB, found);
    constexpr std::uint64_t kSector = 512;
    std::map<std::uint64_t, std::pair<const Report*, const Report*>> bySector;
    for (const Report& r : a) {
        // Reports without an offset or of unknown type are left out: the first have no place to
        // pair them by, the second no kind to compare. The key is a sector number, so an offset of
        // 32768 gives sector 64.
        if (r.offset && r.type != FileType::unknown) bySector[*r.offset / kSector].first = &r;
    }
    for (const Report& r : b) {
        if (r.offset && r.type != FileType::unknown) bySector[*r.offset / kSector].second = &r;
    }
    for (const auto& [sector, pair] : bySector) {
        const std::string where = "sector " + std::to_string(sector);
        const auto [ra, rb] = pair;
        if (ra == nullptr || rb == nullptr) {
            // Something stands at this sector on one card only, so its kind is set against
            // "nothing" and no fields are compared.
            Difference d{where, "kind", ra != nullptr ? "" : "nothing", rb != nullptr ? "" : "nothing", std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt};
            if (ra != nullptr) d.valueA = ra->type;
            if (rb != nullptr) d.valueB = rb->type;
            found.push_back(std::move(d));
            continue;
        }
        Result<std::vector<Difference>> pairDiff = compare(*ra, *rb, ignoreTime);
        if (!pairDiff) return pairDiff.failure();
        for (Difference& d : *pairDiff) {
            // The find itself is the file its fields are of; an entry is
            // named after the find's sector.
            d.where = d.where == "file" || d.where.empty() ? where : where + " " + d.where;
            found.push_back(std::move(d));
        }
    }
    return found;
}

namespace {

constexpr std::uint64_t kCardSector = 512;
constexpr std::size_t kContentsPiece = 1024 * 1024;

// Where a run of data or of a hole that an offset lies in ends, asked once
// a run: on some file systems each question walks the data from the offset.
class Runs {
public:
    explicit Runs(const InputFile& file) : m_file(file) {}

    // Whether offset lies in a hole, and where its run ends.
    std::pair<bool, std::uint64_t> at(std::uint64_t offset)
    {
        // Both bounds begin at 0, so the first call has to ask. The check against m_start matters
        // too: partitions may lie in another order on one card, so offsets can go back from one
        // region to the next.
        if (offset < m_start || offset >= m_end) {
            m_start = offset;
            const std::uint64_t data = m_file.data_from(offset);
            // Data that starts only past the offset means the offset itself is in a hole, which
            // ends where that data begins.
            m_hole = data > offset;
            m_end = m_hole ? data : m_file.hole_from(offset);
            // Taken as data up to the end of the file, which is then simply read. It also keeps
            // the end past any offset inside the file; without that the loop in
            // ContentsDiffer::region() would not move on.
            if (m_end <= offset) m_end = m_file.size();  // nothing the file system can tell
        }
        return {m_hole, m_end};
    }

private:
    const InputFile& m_file;
    std::uint64_t m_start = 0;
    std::uint64_t m_end = 0;
    bool m_hole = false;
};

// The differing sectors of a region, one after the other, as runs.
class RunsOfSectors {
public:
    explicit RunsOfSectors(RegionComparison& region) : m_region(region) {}
    // The last run reaches the region only here. In ContentsDiffer::region() the object is a
    // local, so the ranges are complete once that call has returned, not before. Copying is ruled
    // out because two copies would each write the same open run.
    ~RunsOfSectors() { close(); }
    RunsOfSectors(const RunsOfSectors&) = delete;
    RunsOfSectors& operator=(const RunsOfSectors&) = delete;

    // first..last differ (a sector told again, where a piece ended inside
    // it, is counted once).
    void add(std::uint64_t first, std::uint64_t last)
    {
        // Calls have to come in ascending order. With 10..12 open, adding 12..14 counts only 13
        // and 14 and stretches the run to 10..14; adding 12..12 leaves first at 13, past last, and
        // does nothing.
        if (m_open && first <= m_open->last) first = m_open->last + 1;
        if (first > last) return;
        m_region.differing += last - first + 1;
        if (m_open && m_open->last + 1 == first) {
            m_open->last = last;
            return;
        }
        close();
        m_open = SectorSpan{first, last};
    }

private:
    void close()
    {
        if (!m_open) return;
        // Only the first kRangesKept runs are listed and the rest merely counted, which bounds the
        // list for cards that differ all over. The number of differing sectors is exact in either
        // case.
        if (m_region.ranges.size() < kRangesKept) {
            m_region.ranges.push_back(*m_open);
        } else {
            ++m_region.moreRanges;
        }
        m_open.reset();
    }

    RegionComparison& m_region;
    std::optional<SectorSpan> m_open;
};

// A region's bytes on one card: [first, end).
struct Bytes {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t size() const { return end - first; }
};

// Turns a half-open byte range into a span with both ends included: [1024, 2048) gives sectors
// 2..3. An empty range has no such form, so it gives nothing.
std::optional<SectorSpan> span_of(const Bytes& bytes)
{
    if (bytes.end <= bytes.first) return std::nullopt;
    return SectorSpan{bytes.first / kCardSector, (bytes.end - 1) / kCardSector};
}

// Compares pairs of byte ranges of two inputs while skipping what is a hole in both. One object
// serves all regions of a card, so the buffers are made once and each Runs carries its last answer
// over into the next region.
class ContentsDiffer {
public:
    ContentsDiffer(const InputFile& a, const InputFile& b) : m_a(a), m_b(b), m_runsA(a), m_runsB(b) {}

    // Compares inA with inB from their starts, the sectors the longer one
    // has past the other's length all differing. False (errno set) when a
    // read fails.
    bool region(RegionComparison& region, Bytes inA, Bytes inB)
    {
        region.sectorsA = span_of(inA);
        region.sectorsB = span_of(inB);
        RunsOfSectors differ(region);
        const std::uint64_t common = std::min(inA.size(), inB.size());
        for (std::uint64_t at = 0; at < common;) {
            const auto [holeA, endA] = m_runsA.at(inA.first + at);
            const auto [holeB, endB] = m_runsB.at(inB.first + at);
            // The step stops at the nearest end of either run or of the region, so within one step
            // each side is wholly hole or wholly data.
            std::uint64_t n = std::min({common - at, endA - (inA.first + at), endB - (inB.first + at)});
            // Holes read as zeros, so two of them are equal without reading. The piece limit is
            // applied only afterwards, so a hole of many gigabytes can be passed in one step.
            if (holeA && holeB) {
                at += n;
                continue;
            }
            n = std::min<std::uint64_t>(n, kContentsPiece);
            const std::size_t length = static_cast<std::size_t>(n);
            if (!fill(m_a, holeA, inA.first + at, m_bufferA, length) ||
                !fill(m_b, holeB, inB.first + at, m_bufferB, length)) {
                return false;
            }
            // Equal pieces are settled by this one comparison; only a piece that differs somewhere
            // is gone through sector by sector.
            if (std::memcmp(m_bufferA.data(), m_bufferB.data(), length) != 0) {
                walk(differ, inA.first + at, length);
            }
            at += n;
        }
        // What only the longer one has.
        const Bytes& longer = inA.size() > common ? inA : inB;
        // The tail has no counterpart to be read against, so its sectors are counted whole. For a
        // longer range from byte 1048576 to 1056768 and a common length of 4096, these are sectors
        // 2056..2063.
        if (longer.size() > common) differ.add((longer.first + common) / kCardSector, (longer.end - 1) / kCardSector);
        return true;
    }

private:
    // length bytes at offset into buffer: zeros from a hole.
    static bool fill(const InputFile& file, bool hole, std::uint64_t offset, IoBuffer& buffer, std::size_t length)
    {
        if (hole) {
            // The buffer still holds an earlier piece, so the zeros have to be written for the
            // comparison with the other card's data to be right.
            std::memset(buffer.data(), 0, length);
            return true;
        }
        return file.read_at(offset, buffer.data(), length);
    }

    // The sectors of a piece that differs, each compared alone; offset is
    // where the piece starts on A (the sectors named are A's).
    void walk(RunsOfSectors& differ, std::uint64_t offset, std::size_t length)
    {
        for (std::size_t i = 0; i < length;) {
            const std::uint64_t sector = (offset + i) / kCardSector;
            // A piece may begin inside a sector, and the first step then goes only to that
            // sector's end. From offset 1000 it is 24 bytes, up to 1024, and whole sectors follow.
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>((sector + 1) * kCardSector - (offset + i), length - i));
            if (std::memcmp(m_bufferA.data() + i, m_bufferB.data() + i, n) != 0) differ.add(sector, sector);
            i += n;
        }
    }

    const InputFile& m_a;
    const InputFile& m_b;
    Runs m_runsA;
    Runs m_runsB;
    IoBuffer m_bufferA{kContentsPiece};
    IoBuffer m_bufferB{kContentsPiece};
};

// The partitions a card's contents are compared by: all but an MBR's
// extended ones, by number.
std::map<std::size_t, const Partition*> regions_of(const PartitionTable& table)
{
    std::map<std::size_t, const Partition*> byNumber;
    for (const Partition& p : table.partitions) {
        // An extended partition encloses the logical ones, so keeping it would compare their bytes
        // twice. emplace keeps the first partition where a number comes twice. The pointers lead
        // into the table, which has to outlive the map.
        if (!p.extended) byNumber.emplace(p.number, &p);
    }
    return byNumber;
}

}  // namespace

// Plans the regions first, partitions and then the gaps between them, sorts them by place, and
// reads only after that. A failed read drops all results gathered so far.
Result<std::vector<RegionComparison>> compare_contents(const InputFile& a, const PartitionTable& tableA,
                                                       const std::string& pathA, const InputFile& b,
                                                       const PartitionTable& tableB, const std::string& pathB)
{
    // Everything up to the end of the smaller card is compared region by
    // region; what lies past it is a region of its own.
    const std::uint64_t common = std::min(a.size(), b.size());
    const auto clip = [common](std::uint64_t first, std::uint64_t last) {
        // The sector is limited before it is multiplied, so a huge number from a table cannot
        // overflow. With common at 1048576, sectors 2000..4095 become [1024000, 1048576), and a
        // partition from sector 4096 on comes out empty.
        const std::uint64_t begin = std::min(first, common / kCardSector) * kCardSector;
        const std::uint64_t end = last >= common / kCardSector ? common : (last + 1) * kCardSector;
        // The end is held at or after the beginning, so a last before first gives an empty range
        // instead of a size that wraps: sectors 10..5 become [5120, 5120).
        return Bytes{std::min(begin, common), std::max(std::min(begin, common), end)};
    };
    struct Planned {
        RegionComparison region;
        Bytes inA;
        Bytes inB;
    };
    std::vector<Planned> planned;
    // Partitions paired by number; the sectors every partition covers.
    const std::map<std::size_t, const Partition*> partsA = regions_of(tableA);
    const std::map<std::size_t, const Partition*> partsB = regions_of(tableB);
    std::map<std::size_t, std::pair<const Partition*, const Partition*>> paired;
    for (const auto& [n, p] : partsA) paired[n].first = p;
    for (const auto& [n, p] : partsB) paired[n].second = p;
    std::vector<Bytes> covered;
    for (const auto& [n, pair] : paired) {
        // A partition only one card has lends its place to the other, so its sectors are compared
        // with whatever the other card holds there. The two flags in the region still tell which
        // card has it.
        const Partition* pa = pair.first != nullptr ? pair.first : pair.second;
        const Partition* pb = pair.second != nullptr ? pair.second : pair.first;
        Planned p{RegionComparison{RegionKind::partition, n, pair.first != nullptr, pair.second != nullptr},
                  clip(pa->first, pa->last), clip(pb->first, pb->last)};
        // Both sides lie past the end of the smaller card, so nothing is left to compare here;
        // those sectors belong to the region added last.
        if (p.inA.size() == 0 && p.inB.size() == 0) continue;
        covered.push_back(p.inA);
        covered.push_back(p.inB);
        planned.push_back(std::move(p));
    }
    // The gaps: the runs of sectors no partition of either card covers.
    std::sort(covered.begin(), covered.end(), [](const Bytes& x, const Bytes& y) { return x.first < y.first; });
    std::uint64_t next = 0;
    const auto gap = [&planned](std::uint64_t first, std::uint64_t end) {
        if (end > first) planned.push_back({RegionComparison{RegionKind::gap}, Bytes{first, end}, Bytes{first, end}});
    };
    for (const Bytes& c : covered) {
        // An empty range covers nothing, and letting it through would cut a gap in two at its
        // start.
        if (c.size() == 0) continue;
        gap(next, c.first);
        // The maximum keeps next from falling back where ranges overlap or nest. For [1, 3), [2,
        // 2.5) and [4, 5) MiB with common at 6 MiB, the gaps are [0, 1), [3, 4) and [5, 6).
        next = std::max(next, c.end);
    }
    gap(next, common);
    // Regions follow their place on A, or on B for a partition only B has. A gap has the same
    // range on both sides, so either serves. Being stable, the sort keeps partitions of equal
    // start in order of number.
    std::stable_sort(planned.begin(), planned.end(), [](const Planned& x, const Planned& y) {
        const std::uint64_t fx = x.region.inA ? x.inA.first : x.inB.first;
        const std::uint64_t fy = y.region.inA ? y.inA.first : y.inB.first;
        return fx < fy;
    });
    ContentsDiffer differ(a, b);
    std::vector<RegionComparison> regions;
    errno = 0;
    for (Planned& p : planned) {
        if (!differ.region(p.region, p.inA, p.inB)) {
            return Failure{Fail::kRead, pathA + " or " + pathB, errno != 0 ? errno : EIO};
        }
        regions.push_back(std::move(p.region));
    }
    if (a.size() != b.size()) {
        const bool aLonger = a.size() > b.size();
        RegionComparison beyond{RegionKind::beyond};
        // With cards of 1048576 and 2097152 bytes the span is 2048..4095, and all 2048 sectors
        // count as differing without being read. Only the larger card gets the span, as the
        // smaller one has no such sectors.
        const SectorSpan span{common / kCardSector, (std::max(a.size(), b.size()) - 1) / kCardSector};
        (aLonger ? beyond.sectorsA : beyond.sectorsB) = span;
        beyond.inA = aLonger;
        beyond.inB = !aLonger;
        beyond.differing = span.last - span.first + 1;
        beyond.ranges = {span};
        regions.push_back(std::move(beyond));
    }
    return regions;
}

}  // namespace inspect
