// SPDX-License-Identifier: MIT
// vorlink-inspect's text view: what list and verify print for a reader.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/inspect/view.h"
#include "cli/results.h"
#include "idblock/layout.h"
#include "util/text.h"
#include "loader/chip.h"

namespace inspect_cli {

using cli_results::results;

namespace {

// Fills the text with blanks on the right, for left-aligned columns. Text at or over the width
// comes back whole, so a long name pushes its row out of line rather than losing characters.
std::string pad(std::string text, std::size_t width)
{
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Puts the blanks on the left, for numbers: "42" at width 5 becomes three blanks and "42". Longer
// text is not cut.
std::string rpad(const std::string& text, std::size_t width)
{
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Takes the major number from bits 8 to 15 and the minor from bits 0 to 7, both in decimal: 0x0109
// gives "1.9". When a higher bit is set, those two numbers do not tell the whole value, so the
// full word follows in hex.
std::string version_text(std::uint32_t version)
{
    std::string text = std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
    if ((version >> 16) != 0) text += " (" + hex32(version) + ")";
    return text;
}

// Prints the fields as stored, without testing that they form a real date. The widths are
// minimums, and snprintf keeps unusually long values within the buffer.
std::string time_text(const BootReleaseTime& t)
{
    char text[48];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// Puts one blank between words and none at the ends; a count of 0 gives an empty string. The
// caller must pass at least count readable words.
std::string words_text(const std::uint32_t* words, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) text += ' ';
        text += hex32(words[i]);
    }
    return text;
}

// ---- list: text --------------------------------------------------------------

void print_head(const HeadReport& head, bool inLoader)
{
    results() << "  head in " << head.where << ": " << head.size << " bytes, "
              << (head.scrambled ? "scrambled" : "plain") << ", head digest "
              << (head.head.headDigestOk ? "ok" : "mismatch") << ", " << head.head.imageCount << " images\n";
    results() << "    boot0  " << words_text(head.head.boot0, idblock::kHeadBoot0Words) << "\n";
    results() << "    boot1  " << words_text(head.head.boot1, idblock::kHeadBoot1Words) << "\n";
    results() << "    image  start  sectors  load address  flag        sha-256" << (inLoader ? "   entry" : "")
              << "\n";
    for (std::size_t k = 0; k < head.images.size(); ++k) {
        const HeadImage& image = head.images[k];
        results() << "    " << rpad(std::to_string(k), 5) << "  " << rpad(std::to_string(image.record.startSector), 5)
                  << "  " << rpad(std::to_string(image.record.sectorCount), 7) << "  "
                  << pad(hex32(image.record.loadAddr), 12) << "  " << pad(hex32(image.record.flag), 10) << "  "
                  << (inLoader ? pad(digest_label(image.status), 8) + "  " + entry_label(*image.entry)
                               : std::string(digest_label(image.status)))
                  << "\n";
    }
}

void print_loader(const Report& report)
{
    const loader::ImageFile& image = report.image;
    if (!image.has_header()) return;
    const loader::Header& h = image.header();
    const std::optional<std::string> flag = loader::chip_flag_for_code(h.supportDevice);
    results() << "  tag            " << std::string(h.tag.begin(), h.tag.end()) << "\n";
    results() << "  chip           " << (flag ? printable(*flag) + " (" + hex32(h.supportDevice) + ")"
                                              : hex32(h.supportDevice) + " (no -c flag gives it)")
              << "\n";
    results() << "  version        " << version_text(h.version) << "\n";
    results() << "  merge version  " << hex32(h.mergeVersion) << "\n";
    results() << "  release time   " << time_text(h.releaseTime) << "\n";
    results() << "  signed         " << (h.signFlag == loader::kSignFlagSigned ? "yes" : "no") << "\n";
    results() << "  rc4 disable    " << unsigned{h.rc4DisableFlag} << "\n";
    results() << "  boot rc4 off   " << unsigned{h.bootRc4Off} << "\n";
    if (report.computedCrc) {
        results() << "  crc            " << (report.crcOk ? "ok" : "mismatch") << " ("
                  << hex32(image.stored_crc().value_or(0)) << ")\n";
    }
    results() << "  entries        471: " << unsigned{h.tables[0].count} << ", 472: " << unsigned{h.tables[1].count}
              << ", loader: " << unsigned{h.tables[2].count} << "\n";
    if (image.entries().empty()) return;
    results() << "    kind    index  name                      offset        size   delay  storage\n";
    for (const Entry& e : image.entries()) {
        results() << "    " << pad(loader::kind_label(e.record.kind), 6) << "  " << rpad(std::to_string(e.record.index), 5)
                  << "  " << pad(printable(e.record.name()), 20) << "  "
                  << rpad(std::to_string(e.record.dataOffset), 10) << "  "
                  << rpad(std::to_string(e.record.dataSize), 10) << "  "
                  << rpad(std::to_string(static_cast<std::int32_t>(e.record.dataDelay)), 6) << "  "
                  << loader::storage_label(e.storage) << "\n";
    }
    for (const HeadReport& head : report.heads) print_head(head, true);
}

// "sectors 4..23 (20 sectors)", "sector 4 (1 sector)", "0 sectors at sector 24".
std::string payload_text(std::uint64_t first, std::uint64_t count)
{
    const std::string range = counted_sectors_text(first, count);
    if (count == 0) return range;
    return range + " (" + std::to_string(count) + (count == 1 ? " sector)" : " sectors)");
}

void print_legacy(const Report& report)
{
    const idblock::LegacySectors& legacy = *report.legacy;
    const unsigned dataSectors = legacy.dataSectors;
    const unsigned bootSectors = legacy.payloadSectors >= dataSectors ? legacy.payloadSectors - dataSectors : 0;
    results() << "  payloads       " << (legacy.rc4Disabled != 0 ? "plain" : "scrambled") << " (rc4 disabled "
              << legacy.rc4Disabled << ")\n";
    results() << "  FlashData      " << payload_text(4, dataSectors) << "\n";
    results() << "  FlashBoot      " << payload_text(4 + std::uint64_t{dataSectors}, bootSectors) << "\n";
    results() << "  sector 1       " << (legacy.sector1Ok ? "ok" : "unexpected") << "\n";
}

void print_map(const Report& report)
{
    constexpr std::uint64_t kBarWidth = 40;
    const std::uint64_t fileSize = report.image.size();
    results() << "  map (" << fileSize << " bytes)\n";
    for (const Region& r : regions_of(report)) {
        // Both ends included, as every range the tools print; an empty
        // region shows where it stands alone.
        char range[64];
        if (r.size == 0) {
            std::snprintf(range, sizeof(range), "0x%08llx            ", static_cast<unsigned long long>(r.start));
        } else {
            std::snprintf(range, sizeof(range), "0x%08llx..0x%08llx", static_cast<unsigned long long>(r.start),
                          static_cast<unsigned long long>(r.start + r.size - 1));
        }
        std::uint64_t bar = fileSize == 0 ? 0 : (r.size * kBarWidth + fileSize / 2) / fileSize;
        if (bar == 0 && r.size > 0) bar = 1;
        bar = std::min(bar, kBarWidth);
        results() << "    " << range << "  " << rpad(std::to_string(r.size), 10) << "  " << pad(region_text(r), 32)
                  << "  " << std::string(bar, '#')
                  << (r.start + r.size > fileSize ? "  (past the end of the file)" : "") << "\n";
    }
}

}  // namespace

const char* region_key(Region::Kind kind)
{
    switch (kind) {
    case Region::Kind::header:
        return "header";
    case Region::Kind::table:
        return "table";
    case Region::Kind::entry:
        return "entry";
    case Region::Kind::trailer:
        return "trailer";
    case Region::Kind::head:
        return "head";
    case Region::Kind::image:
        return "image";
    case Region::Kind::sector:
        return "sector";
    case Region::Kind::payload:
        return "payload";
    case Region::Kind::unused:
        break;
    }
    return "unused";
}

std::string region_text(const Region& r)
{
    const std::uint64_t first = r.start / idblock::kSectorSize;
    const std::uint64_t count = r.size / idblock::kSectorSize;
    const std::string sectors = " (" + counted_sectors_text(first, count) + ")";
    switch (r.kind) {
    case Region::Kind::table:
        return std::string(loader::kind_label(r.entryKind.value_or(ENTRY471))) + " table";
    case Region::Kind::entry:
        return entry_label(EntryRef{r.entryKind.value_or(ENTRY471), static_cast<std::uint8_t>(r.index.value_or(0)), r.name});
    case Region::Kind::trailer:
        return "crc trailer";
    case Region::Kind::image:
        return "image " + std::to_string(r.index.value_or(0)) + sectors;
    case Region::Kind::sector:
        return counted_sectors_text(first, count);
    case Region::Kind::payload:
        return r.name.value_or("") + sectors;
    case Region::Kind::header:
    case Region::Kind::head:
    case Region::Kind::unused:
        break;
    }
    return region_key(r.kind);
}

std::string report_subject(const Report& report)
{
    std::string subject = printable(report.path);
    if (report.offset) {
        subject += " sector " + std::to_string(*report.offset / idblock::kSectorSize) + " (offset " +
                   std::to_string(*report.offset) + ")";
    }
    return subject;
}

void print_report(const Report& report, bool map)
{
    results() << report_subject(report) << ": " << type_label(report.type) << "\n";
    if (report.type == FileType::loader) print_loader(report);
    if (report.type == FileType::legacy_idblock) print_legacy(report);
    if (report.type == FileType::new_idblock) {
        for (const HeadReport& head : report.heads) print_head(head, false);
    }
    if (map) print_map(report);
    for (const Problem& problem : report.problems) results() << "  problem: " << problem_text(problem) << "\n";
}

std::string checked_text(const Report& report)
{
    switch (report.type) {
    case FileType::loader:
        return report.heads.empty() ? "CRC-32 matches" : "CRC-32 and head digests match";
    case FileType::new_idblock:
        return "SHA-256 digests match";
    case FileType::legacy_idblock:
        return "header sectors and sizes; payloads not checksummed in this layout";
    case FileType::unknown:
        break;
    }
    return "nothing checked";
}

std::string verify_line(const std::string& path, const Report& report)
{
    std::string line = printable(path) + ": ";
    if (report.offset) {
        line = report_subject(report) + ": ";
        if (report.type != FileType::unknown) line += std::string(type_label(report.type)) + ", ";
    }
    if (report.problems.empty()) return line + "ok (" + checked_text(report) + ")";
    for (std::size_t i = 0; i < report.problems.size(); ++i) {
        line += (i == 0 ? "" : "; ") + problem_text(report.problems[i]);
    }
    return line;
}

}  // namespace inspect_cli

namespace inspect_cli {

std::vector<std::string> table_lines(const std::string& path, const PartitionTable& table)
{
    std::vector<std::string> lines;
    for (const TableProblem& problem : table.problems) {
        lines.push_back(printable(path) + ": " + table_kind_label(table.kind) + " partition table: " +
                        table_problem_text(problem));
    }
    for (const TableNote& note : table.notes) {
        lines.push_back(printable(path) + ": " + table_kind_label(table.kind) + " partition table: note: " +
                        table_note_text(note, path));
    }
    return lines;
}

std::optional<std::string> unsearched_text(const PartitionTable& table)
{
    if (!table.unsearched) return std::nullopt;
    const std::uint64_t first = table.unsearched->first;
    const std::uint64_t last = table.unsearched->last;
    return sectors_text(first, last) + " after the last partition not searched; --all searches them";
}

void print_table(const std::string& path, const PartitionTable& table, const std::vector<Report>& finds, bool map)
{
    struct Row {
        std::uint64_t first;
        std::uint64_t last;
        std::string what;
    };
    std::vector<Row> rows;
    for (const TableRegion& region : table.regions) {
        std::string what = table_part_label(region.part);
        if (region.number != 0) what.append(" ").append(std::to_string(region.number));
        rows.push_back({region.first, region.last, what});
    }
    for (const Partition& p : table.partitions) {
        std::string what = "partition " + std::to_string(p.number);
        if (!p.name.empty()) what += "  " + printable(p.name);
        if (!p.type.empty()) {
            what += "  (" + (p.typeName.empty() ? std::string() : printable(p.typeName) + ", ") + printable(p.type) + ")";
        }
        if (p.contents) what += "  " + card_words::contents_text(*p.contents);
        rows.push_back({p.first, p.last, what});
    }
    for (const Report& find : finds) {
        if (!find.offset || find.type == FileType::unknown) continue;
        const std::uint64_t first = *find.offset / idblock::kSectorSize;
        const std::uint64_t count = (find.image.size() + idblock::kSectorSize - 1) / idblock::kSectorSize;
        if (count == 0) continue;
        rows.push_back({first, first + count - 1,
                        std::string(type_label(find.type)) + ": " +
                            (find.problems.empty() ? std::string("ok")
                                                   : std::to_string(find.problems.size()) +
                                                         (find.problems.size() == 1 ? " problem" : " problems"))});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
    results() << printable(path) << ": " << table_kind_label(table.kind) << " partition table, " << table.sectors
              << " sectors" << card_words::logical_sectors_text(table)
              << (table.contents ? ", holds " + card_words::contents_text(*table.contents) : std::string()) << "\n";
    // A card without a table: that line says all there is of the card.
    if (table.kind == TableKind::none) return;
    for (const std::string& line : table_lines(path, table)) results() << "  " << line << "\n";

    // The bar: where the row lies in a range of the card (the whole card, or
    // its boot area), 40 columns for the range's sectors, at least one mark
    // however small the row.
    constexpr std::uint64_t kBar = 40;
    const auto bar = [&](std::uint64_t first, std::uint64_t last, std::uint64_t scale) {
        const std::uint64_t sectors = std::max<std::uint64_t>(scale, 1);
        const std::uint64_t from = std::min(kBar - 1, first * kBar / sectors);
        const std::uint64_t to = std::max(from + 1, std::min(kBar, (last + 1) * kBar / sectors));
        std::string drawn = "|";
        drawn.append(from, ' ').append(to - from, '#').append(kBar - to, ' ').append("|  ");
        return drawn;
    };
    // The rows as printed: the table's parts, the partitions and the finds,
    // with the free sectors between them.
    std::vector<Row> shown;
    // Free rows, those the search left out named so.
    const auto free = [&](std::uint64_t first, std::uint64_t last) {
        const std::uint64_t cut = table.unsearched ? table.unsearched->first : ~std::uint64_t{0};
        if (first < cut) shown.push_back({first, std::min(last, cut - 1), "free"});
        if (last >= cut) shown.push_back({std::max(first, cut), last, "free, not searched (--all searches it)"});
    };
    std::uint64_t next = 0;  // the first sector no row has covered yet
    bool endless = false;
    for (const Row& r : rows) {
        // Free space is the card's: none past its end, where a crafted
        // table's partition may lie.
        if (r.first > next && next < table.sectors) free(next, std::min(r.first, table.sectors) - 1);
        shown.push_back(r);
        if (r.last == ~std::uint64_t{0}) {  // a crafted table's partition that never ends
            endless = true;
            break;
        }
        next = std::max(next, r.last + 1);
    }
    if (!endless && next < table.sectors) free(next, table.sectors - 1);

    // The rows, each drawn to the scale of sectors 0..scale - 1 (a row that
    // runs past them, to the bar's end); with `within`, only those that start
    // there.
    const auto print_rows = [&](const std::string& legend, std::uint64_t scale, bool within) {
        results() << "  " << pad("sectors", 24) << "  " << rpad("count", 10) << "  "
                  << (map ? pad(legend, kBar + 4) : "") << "what\n";
        for (const Row& r : shown) {
            if (within && r.first >= scale) break;
            results() << "  " << pad(range_text(r.first, r.last), 24) << "  "
                      << rpad(std::to_string(r.last - r.first + 1), 10) << "  "
                      << (map ? bar(r.first, r.last, scale) : std::string()) << r.what << "\n";
        }
    };
    print_rows("card", table.sectors, false);
    if (!map) return;

    // The boot area: the sectors before the first partition, where the MBR,
    // the GPT and the boot code lie, all within the first column or two of
    // a card's bar. Drawn again to a scale of its own when it holds more
    // than the table's own sectors.
    std::uint64_t bootEnd = ~std::uint64_t{0};
    for (const Partition& p : table.partitions) bootEnd = std::min(bootEnd, p.first);
    if (bootEnd > table.sectors) return;  // no partition, or none on the card
    std::uint64_t tableEnd = 0;
    for (const TableRegion& region : table.regions) {
        if (region.first < bootEnd) tableEnd = std::max(tableEnd, region.last + 1);
    }
    if (bootEnd <= std::max<std::uint64_t>(tableEnd, 2)) return;
    print_rows("boot area " + range_text(0, bootEnd - 1), bootEnd, true);
}

}  // namespace inspect_cli
