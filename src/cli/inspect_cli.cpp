// vorlink-inspect: dispatch, help texts, and the list, verify and extract
// commands.

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/inspect.h"
#include "cli/inspect_output.h"
#include "cli/inspect_report.h"
#include "idblock/layout.h"
#include "loader/chip.h"

#ifndef VORLINK_VERSION
// Used when the build does not define the version itself; --version then prints "vorlink-inspect
// 0".
#define VORLINK_VERSION "0"
#endif

using Json = nlohmann::ordered_json;

namespace inspect {

namespace {

// Prefix of the diagnostics from complain, also used in the usage hint and the version line. The
// help texts and stopped() spell the name out themselves, so a new name must be put there too.
constexpr const char* kProgram = "vorlink-inspect";

// The adjacent literals join into one string. The commands named here are kept in step by hand
// with the comparisons in run_inspect, and the exit statuses with the kExit constants the commands
// return.
constexpr const char* kMainHelp =
    "Usage: vorlink-inspect COMMAND [OPTION]... ARGUMENT...\n"
    "Show, check and take apart loader images and idblocks.\n"
    "\n"
    "Commands:\n"
    "  list [--map] [--json] FILE...      show what each file holds\n"
    "  verify [--json] FILE...            check structure, CRC-32 and SHA-256 digests\n"
    "  extract [--kind K] [--index N] -o FILE IMAGE [NAME]\n"
    "                                     write one entry of IMAGE, unscrambled\n"
    "  recipe -o DIR IMAGE                write the files and rebuild.sh that pack IMAGE again\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help; after a command, that command's help\n"
    "  -V, --version    show the version\n"
    "\n"
    "Exit status: 0 all well, 1 a check failed, 2 usage or I/O error.\n";

// Shown by settled() for list --help. Its options must match the longOptions table in
// list_command; nothing checks this at build time.
constexpr const char* kListHelp =
    "Usage: vorlink-inspect list [--map] [--json] FILE...\n"
    "Show what each loader image or idblock holds: the header, one row per\n"
    "entry, the heads of the new idblock with the state of every SHA-256, and\n"
    "the CRC-32 of a loader image. The kind of file is told from its bytes.\n"
    "\n"
    "  --map        draw the layout: one line per region in file order\n"
    "  --json       one JSON document instead of text\n"
    "  -h, --help   show this help\n"
    "\n"
    "Exit status: 0 all well, 1 a file is unknown or fails a check, 2 usage or I/O error.\n";

// The quoted "FILE: ok" is the text form that verify_command builds; a script may read it, so a
// change to one calls for a change to the other.
constexpr const char* kVerifyHelp =
    "Usage: vorlink-inspect verify [--json] FILE...\n"
    "Check each file: its structure, the CRC-32 trailer of a loader image, and\n"
    "every SHA-256 of a new idblock head against its image. One line per file:\n"
    "\"FILE: ok\" or what is wrong.\n"
    "\n"
    "  --json       one JSON document instead of text\n"
    "  -h, --help   show this help\n"
    "\n"
    "Exit status: 0 all files sound, 1 a file fails, 2 usage or I/O error.\n";

// --kind and --index are listed without a short form because extract_command gives getopt the
// short options h and o only.
constexpr const char* kExtractHelp =
    "Usage: vorlink-inspect extract [--kind K] [--index N] -o FILE IMAGE [NAME]\n"
    "Write one entry of a loader image, unscrambled, as unpack writes it.\n"
    "The entry is chosen by NAME, or by --kind and --index; --kind and --index\n"
    "narrow a NAME that several entries bear.\n"
    "\n"
    "  -o, --output FILE   where to write the entry; - for standard output\n"
    "  --kind K            471, 472 or loader\n"
    "  --index N           index of the entry within its kind, from 0\n"
    "  -h, --help          show this help\n"
    "\n"
    "Exit status: 0 written, 1 the image fails its checks, 2 usage or I/O error.\n";

// Kept here with the other help texts and handed to recipe_command through recipe_help(), since a
// name in the unnamed namespace cannot be reached from another source file.
constexpr const char* kRecipeHelp =
    "Usage: vorlink-inspect recipe -o DIR IMAGE\n"
    "Write into DIR the entry files of IMAGE, the parameter files its new\n"
    "idblock heads need, and rebuild.sh: running 'sh rebuild.sh' in DIR packs\n"
    "the same image again, byte for byte, with vorlink pack. The script runs\n"
    "the vorlink found on PATH, or the one named by the VORLINK variable.\n"
    "\n"
    "  -o, --output DIR    the directory to write into (created when missing)\n"
    "  -h, --help          show this help\n"
    "\n"
    "Exit status: 0 written, 1 the image cannot be rebuilt (nothing written),\n"
    "2 usage or I/O error.\n";

// Copies the message into a string of its own, because a later strerror call may overwrite the
// buffer it came from.
std::string errno_text(int err)
{
    return std::strerror(err);
}

// Reports an I/O failure on path; kExitUsage.
int io_error(const std::string& path, int err)
{
    // The reader refuses anything but a regular file with EINVAL.
    complain(path + ": " + (err == EINVAL ? std::string("not a regular file") : errno_text(err)));
    // Returning the status lets a command report and leave in one statement, and lets
    // for_each_report fold it into the status of the whole run.
    return kExitUsage;
}

// Left-aligns a column by adding blanks at the end. Text is taken by value so it can be extended
// in place; text at or over the width is returned unchanged, never cut.
std::string pad(std::string text, std::size_t width)
{
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Right-aligns a column, used for numbers: "512" at width 7 gets four blanks in front. The length
// test also keeps the unsigned subtraction from wrapping on longer text.
std::string rpad(const std::string& text, std::size_t width)
{
    return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Bits 8 to 15 are the major number and bits 0 to 7 the minor, so 0x0205 gives "2.5". If anything
// is set above bit 15, the whole word is added in hex so that two different versions do not read
// the same.
std::string version_text(std::uint32_t version)
{
    std::string text = std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
    if ((version >> 16) != 0) text += " (" + hex32(version) + ")";
    return text;
}

// Formats the stored numbers as they are; a month of 0 or 99 is shown, not refused. Widths only
// pad with zeros, and snprintf bounds the text to the buffer.
std::string time_text(const BootReleaseTime& t)
{
    char text[48];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// Turns the raw digest bytes into the hex text that head_json gives under "sha256".
std::string digest_hex(const idb_view::Digest& digest)
{
    return hex_bytes(digest.data(), digest.size());
}

// Separates the hex words with single blanks. The array length is not known here, so count must
// not exceed it; print_head passes the layout constants for boot0 and boot1.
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
    // The caller decides through inLoader whether rows end with a loader entry: print_loader
    // passes true, list_command passes false for a new idblock on its own.
    std::cout << "  head in " << head.where << ": " << head.size << " bytes, "
              << (head.scrambled ? "scrambled" : "plain") << ", head digest "
              << (head.head.headDigestOk ? "ok" : "mismatch") << ", " << head.head.imageCount << " images\n";
    std::cout << "    boot0  " << words_text(head.head.boot0, il::kHeadBoot0Words) << "\n";
    std::cout << "    boot1  " << words_text(head.head.boot1, il::kHeadBoot1Words) << "\n";
    std::cout << "    image  start  sectors  load address  flag        sha-256" << (inLoader ? "   entry" : "")
              << "\n";
    // The column widths 5, 5, 7, 12 and 10 follow the titles above, with two blanks between
    // columns; change a title and its width together. With inLoader set, image.entry is
    // dereferenced untested and must be present.
    for (std::size_t k = 0; k < head.images.size(); ++k) {
        const HeadImage& image = head.images[k];
        std::cout << "    " << rpad(std::to_string(k), 5) << "  " << rpad(std::to_string(image.record.startSector), 5)
                  << "  " << rpad(std::to_string(image.record.sectorCount), 7) << "  "
                  << pad(hex32(image.record.loadAddr), 12) << "  " << pad(hex32(image.record.flag), 10) << "  "
                  << (inLoader ? pad(digest_label(image.status), 8) + "  " + entry_label(*image.entry)
                               : std::string(digest_label(image.status)))
                  << "\n";
    }
}

// Prints in the order header, CRC, entry table, heads. An image typed as a loader but without a
// readable header prints nothing here, and list_command still shows its problems after this
// returns.
void print_loader(const Report& report)
{
    const loader_image::ImageFile& image = report.image;
    if (!image.has_header()) return;
    const ll::Header& h = image.header();
    // Finds the chip name for the stored device code. Without one, the raw code is printed with a
    // note, so an unknown chip does not stop the listing.
    const std::optional<std::string> flag = chip_flag_for_code(h.supportDevice);
    std::cout << "  tag            " << std::string(h.tag.begin(), h.tag.end()) << "\n";
    std::cout << "  chip           " << (flag ? printable_name(*flag) + " (" + hex32(h.supportDevice) + ")"
                                              : hex32(h.supportDevice) + " (no -c flag gives it)")
              << "\n";
    std::cout << "  version        " << version_text(h.version) << "\n";
    std::cout << "  merge version  " << hex32(h.mergeVersion) << "\n";
    std::cout << "  release time   " << time_text(h.releaseTime) << "\n";
    std::cout << "  signed         " << (h.signFlag == lf::kSignFlagSigned ? "yes" : "no") << "\n";
    // The braces make an unsigned number of the field, so that one of character type prints as
    // digits and not as a character.
    std::cout << "  rc4 disable    " << unsigned{h.rc4DisableFlag} << "\n";
    std::cout << "  boot rc4 off   " << unsigned{h.bootRc4Off} << "\n";
    // A CRC that was not computed leaves the line out instead of claiming a match or mismatch. The
    // number shown is the stored CRC, with 0 standing in when there is none.
    if (report.computedCrc) {
        std::cout << "  crc            " << (report.crcOk ? "ok" : "mismatch") << " ("
                  << hex32(image.stored_crc().value_or(0)) << ")\n";
    }
    // These counts come from the header tables, while the rows below come from the entry list. The
    // tables stand in the order 471, 472, loader.
    std::cout << "  entries        471: " << unsigned{h.tables[0].count} << ", 472: " << unsigned{h.tables[1].count}
              << ", loader: " << unsigned{h.tables[2].count} << "\n";
    if (image.entries().empty()) return;
    std::cout << "    kind    index  name                      offset        size   delay  storage\n";
    // Delays are cast to a signed 32-bit number before printing, so 0xFFFFFFFF is shown as -1; the
    // JSON output makes the same cast. A name longer than 20 characters moves the rest of its row
    // to the right.
    for (const Entry& e : image.entries()) {
        std::cout << "    " << pad(ll::kind_label(e.record.kind), 6) << "  " << rpad(std::to_string(e.record.index), 5)
                  << "  " << pad(printable_name(e.record.name()), 20) << "  "
                  << rpad(std::to_string(e.record.dataOffset), 10) << "  "
                  << rpad(std::to_string(e.record.dataSize), 10) << "  "
                  << rpad(std::to_string(static_cast<std::int32_t>(e.record.dataDelay)), 6) << "  "
                  << loader_image::storage_label(e.storage) << "\n";
    }
    for (const HeadReport& head : report.heads) print_head(head, true);
}

// Requires report.legacy to be set, as it is dereferenced at once. list_command calls this for the
// legacy_idblock type only.
void print_legacy(const Report& report)
{
    const idb_view::LegacySectors& legacy = *report.legacy;
    const unsigned dataSectors = legacy.dataSectors;
    // payloadSectors covers both payloads, so the boot part is what the data part leaves. A total
    // below the data count gives 0 instead of a huge wrapped number.
    const unsigned bootSectors = legacy.payloadSectors >= dataSectors ? legacy.payloadSectors - dataSectors : 0;
    std::cout << "  payloads       " << (legacy.rc4Disabled != 0 ? "plain" : "scrambled") << " (rc4 disabled "
              << legacy.rc4Disabled << ")\n";
    // Sector ranges leave out their end. With 8 data sectors and 20 payload sectors, FlashData is
    // 4..12 and FlashBoot is 12..24, 12 sectors long.
    std::cout << "  FlashData      sectors " << 4 << ".." << 4 + dataSectors << " (" << dataSectors << " sectors)\n";
    std::cout << "  FlashBoot      sectors " << 4 + dataSectors << ".." << 4 + dataSectors + bootSectors << " ("
              << bootSectors << " sectors)\n";
    std::cout << "  sector 1       " << (legacy.sector1Ok ? "ok" : "unexpected") << "\n";
}

// One line per region in file order, with a bar proportional to its size.
struct Region {
    // Byte offset from the start of the file. It is 64 bits wide so that a sector number times the
    // sector size does not wrap.
    std::uint64_t start = 0;
    // Length in bytes, as the image states it; start + size may lie beyond the end of the file,
    // and print_map marks that case.
    std::uint64_t size = 0;
    // Text for the reader, which list --json also gives under "region".
    std::string label;
};

// Collects the regions the image declares, sorts them by start, then walks them once to put
// "unused" regions in the gaps. A type with no regions of its own yields one "unused" region for
// the whole file, or an empty list for an empty file.
std::vector<Region> regions_of(const Report& report)
{
    std::vector<Region> regions;
    const std::uint64_t fileSize = report.image.size();
    if (report.type == FileType::loader && report.image.has_header()) {
        const ll::Header& h = report.image.header();
        regions.push_back({0, lf::kHeaderSize, "header"});
        for (int t = 0; t < 3; ++t) {
            const ll::Table& table = h.tables[t];
            // An empty table has no bytes to show, and count - 1u below would wrap to a huge
            // number for a count of 0.
            if (table.count == 0) continue;
            // The record size of the table serves as the distance between records, and the last
            // record counts with the fixed size. Three records thus take two distances plus
            // kRecordSize. The product is formed in 64 bits.
            regions.push_back({table.offset, std::uint64_t{table.recordSize} * (table.count - 1u) + lf::kRecordSize,
                               std::string(ll::kind_label(ll::table_kind(t))) + " table"});
        }
        for (const Entry& e : report.image.entries()) {
            regions.push_back({e.record.dataOffset, e.record.dataSize, entry_label(e)});
        }
        regions.push_back({fileSize - lf::kTrailerSize, lf::kTrailerSize, "crc trailer"});
    } else if (report.type == FileType::new_idblock && !report.heads.empty()) {
        // Only the first head is drawn. Its image positions are sector numbers counted from the
        // start of the file, turned into bytes after widening to 64 bits.
        const HeadReport& head = report.heads.front();
        regions.push_back({0, head.size, "head"});
        for (std::size_t k = 0; k < head.images.size(); ++k) {
            const idb_view::HeadImage& r = head.images[k].record;
            regions.push_back({std::uint64_t{r.startSector} * il::kSectorSize,
                               std::uint64_t{r.sectorCount} * il::kSectorSize,
                               "image " + std::to_string(k) + " (" + sectors_text(r.startSector, r.sectorCount) + ")"});
        }
    } else if (report.type == FileType::legacy_idblock && report.legacy) {
        const unsigned data = report.legacy->dataSectors;
        const unsigned total = report.legacy->payloadSectors;
        regions.push_back({0, il::kSectorSize, "sector 0"});
        regions.push_back({il::kSectorSize, il::kSectorSize, "sector 1"});
        // The label leaves out its end like the other ranges: this region is sectors 2 and 3, and
        // FlashData starts at sector 4.
        regions.push_back({2 * il::kSectorSize, 2 * il::kSectorSize, "sectors 2..4"});
        regions.push_back({4 * il::kSectorSize, std::uint64_t{data} * il::kSectorSize,
                           "FlashData (" + sectors_text(4, data) + ")"});
        // The same guard as in print_legacy, so that map and listing agree on the boot size when
        // the counts contradict each other.
        const unsigned boot = total >= data ? total - data : 0;
        regions.push_back({(4 + std::uint64_t{data}) * il::kSectorSize, std::uint64_t{boot} * il::kSectorSize,
                           "FlashBoot (" + sectors_text(4 + data, boot) + ")"});
    }
    // The walk below needs rising starts. A stable sort keeps regions with the same start in the
    // order they were added, so the output does not vary between runs.
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.start < b.start; });
    // Bytes no region covers, and what lies past the end of the file.
    std::vector<Region> all;
    // End of the furthest region seen so far. In a file of 100 bytes with regions 0..20 and
    // 30..50, the gaps found are 20..30 and, after the loop, 50..100.
    std::uint64_t covered = 0;
    for (const Region& r : regions) {
        // The gap ends at the file size even if the next region starts beyond it, so "unused"
        // never names bytes the file does not have.
        if (r.start > covered && covered < fileSize) {
            all.push_back({covered, std::min(r.start, fileSize) - covered, "unused"});
        }
        all.push_back(r);
        // Taking the maximum matters when regions overlap: after 0..50, a region 10..20 must not
        // pull the mark back to 20 and make used bytes look unused.
        covered = std::max(covered, r.start + r.size);
    }
    if (covered < fileSize) all.push_back({covered, fileSize - covered, "unused"});
    return all;
}

// Draws what regions_of returns, so overlapping regions each get a line and the bars may add up to
// more than the full width.
void print_map(const Report& report)
{
    constexpr std::uint64_t kBarWidth = 40;
    const std::uint64_t fileSize = report.image.size();
    std::cout << "  map (" << fileSize << " bytes)\n";
    for (const Region& r : regions_of(report)) {
        char range[64];
        std::snprintf(range, sizeof(range), "0x%08llx..0x%08llx", static_cast<unsigned long long>(r.start),
                      static_cast<unsigned long long>(r.start + r.size));
        // Scales to 40 marks, rounded to nearest: 250 bytes of 1000 give (10000 + 500) / 1000 =
        // 10. The test for an empty file avoids a division by zero.
        std::uint64_t bar = fileSize == 0 ? 0 : (r.size * kBarWidth + fileSize / 2) / fileSize;
        // Any region with bytes in it shows at least one mark, so 5 bytes of 1000, which round to
        // 0, stay visible.
        if (bar == 0 && r.size > 0) bar = 1;
        // A region can claim more bytes than the file has; its bar stops at the full width and the
        // note after it tells the reader why.
        bar = std::min(bar, kBarWidth);
        std::cout << "    " << range << "  " << rpad(std::to_string(r.size), 10) << "  " << pad(r.label, 32) << "  "
                  << std::string(bar, '#') << (r.start + r.size > fileSize ? "  (past the end of the file)" : "")
                  << "\n";
    }
}

// ---- list and verify: JSON ---------------------------------------------------

Json entry_ref(const Entry& e)
{
    // Names an entry by kind and index, which together are also what extract takes to choose one.
    // The head images use it as a reference into the "entries" list.
    return Json{{"kind", ll::kind_label(e.record.kind)}, {"index", e.record.index}};
}

// A name with bytes outside printable ASCII is null under "name", so a script is not given altered
// text; "name_hex" holds the exact bytes in either case.
Json name_json(const std::string& name)
{
    Json j = Json::object();
    j["name"] = is_printable_ascii(name) ? Json(name) : Json(nullptr);
    j["name_hex"] = hex_bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    return j;
}

// Gives the facts print_head shows, and also the full SHA-256 of each image. The words of boot0
// and boot1 are JSON numbers here, not hex text.
Json head_json(const HeadReport& head)
{
    Json j;
    j["where"] = head.where;
    j["size"] = head.size;
    j["scrambled"] = head.scrambled;
    j["head_digest_ok"] = head.head.headDigestOk;
    j["image_count"] = head.head.imageCount;
    j["boot0"] = std::vector<std::uint32_t>(head.head.boot0, head.head.boot0 + il::kHeadBoot0Words);
    j["boot1"] = std::vector<std::uint32_t>(head.head.boot1, head.head.boot1 + il::kHeadBoot1Words);
    Json images = Json::array();
    for (std::size_t k = 0; k < head.images.size(); ++k) {
        const HeadImage& image = head.images[k];
        Json item;
        item["index"] = k;
        item["start_sector"] = image.record.startSector;
        item["sectors"] = image.record.sectorCount;
        item["load_address"] = image.record.loadAddr;
        item["flag"] = image.record.flag;
        item["sha256"] = digest_hex(image.record.digest);
        item["digest"] = digest_label(image.status);
        // The key is left out when the image has no entry, unlike the text view, where inLoader
        // decides.
        if (image.entry) item["entry"] = entry_ref(*image.entry);
        images.push_back(item);
    }
    j["images"] = images;
    return j;
}

// The keys vary with the type: header and entries need a readable loader header, the sector counts
// need report.legacy. "file", "type", "size", "ok" and "problems" are there for every report. The
// map is added by list_command.
Json report_json(const Report& report)
{
    Json j;
    j["file"] = report.path;
    j["type"] = type_key(report.type);
    j["size"] = report.image.size();
    if (report.type == FileType::loader && report.image.has_header()) {
        const ll::Header& h = report.image.header();
        j["tag"] = std::string(h.tag.begin(), h.tag.end());
        const std::optional<std::string> flag = chip_flag_for_code(h.supportDevice);
        // A braced list of pairs that begin with a string becomes a JSON object. Both arms of the
        // choice are wrapped in Json because the conditional operator needs a common type.
        j["chip"] = {{"code", h.supportDevice},
                     {"flag", flag && is_printable_ascii(*flag) ? Json(*flag) : Json(nullptr)}};
        j["version"] = {{"major", (h.version >> 8) & 0xFF}, {"minor", h.version & 0xFF}, {"code", h.version}};
        j["merge_version"] = h.mergeVersion;
        const BootReleaseTime& t = h.releaseTime;
        j["release_time"] = {{"year", t.year}, {"month", t.month}, {"day", t.day},
                             {"hour", t.hour}, {"minute", t.minute}, {"second", t.second}};
        j["signed"] = h.signFlag == lf::kSignFlagSigned;
        j["rc4_disable_flag"] = h.rc4DisableFlag;
        j["boot_rc4_off"] = h.bootRc4Off;
        // "crc" is missing, not false, when no CRC was computed, so a script can tell "not
        // checked" from "does not match".
        if (report.computedCrc) {
            j["crc"] = {{"stored", report.image.stored_crc().value_or(0)},
                        {"computed", *report.computedCrc},
                        {"ok", report.crcOk}};
        }
        Json entries = Json::array();
        for (const Entry& e : report.image.entries()) {
            Json item = entry_ref(e);
            // Merges "name" and "name_hex" into the item after "kind" and "index"; the ordered
            // JSON type keeps keys in the order of insertion.
            item.update(name_json(e.record.name()));
            item["offset"] = e.record.dataOffset;
            item["size"] = e.record.dataSize;
            item["delay"] = static_cast<std::int32_t>(e.record.dataDelay);
            item["storage"] = loader_image::storage_label(e.storage);
            entries.push_back(item);
        }
        j["entries"] = entries;
    }
    if (report.legacy) {
        const idb_view::LegacySectors& legacy = *report.legacy;
        j["rc4_disabled"] = legacy.rc4Disabled;
        j["data_sectors"] = legacy.dataSectors;
        j["payload_sectors"] = legacy.payloadSectors;
        j["sector1_ok"] = legacy.sector1Ok;
    }
    // A loader or new idblock gets "heads" even when none was found, as an empty array. Other
    // types have the key only if there is a head to show.
    if (!report.heads.empty() || report.type == FileType::loader || report.type == FileType::new_idblock) {
        Json heads = Json::array();
        for (const HeadReport& head : report.heads) heads.push_back(head_json(head));
        j["heads"] = heads;
    }
    j["ok"] = report.problems.empty();
    j["problems"] = report.problems;
    return j;
}

void print_json(const Json& document)
{
    // The default error handler throws on a string that is not UTF-8, and a file path can hold
    // such bytes. With replace, one odd path does not cost the user the whole document.
    std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// The worse of two exit statuses.
int worse(int a, int b)
{
    // Works because the statuses rise with gravity, as the help lists them: 0 all well, 1 a failed
    // check, 2 a usage or I/O error.
    return std::max(a, b);
}

// Analyses each file in turn and hands each readable one to `each`. The
// worst status of the lot: an I/O error for a file that cannot be read (it
// is reported here and skipped), a failed check for one with problems.
template <typename Each>
int for_each_report(const std::vector<std::string>& paths, Each each)
{
    // Starts at success and only gets worse: a failed check followed by an unreadable file ends at
    // 2, and the sound files after them do not lower it.
    int status = kExitOk;
    for (const std::string& path : paths) {
        // A fresh report for each path, so nothing found in one file carries over to the next. It
        // ends with the iteration, and the callback must not keep a reference to it.
        Report report;
        if (const int err = analyse(path, report); err != 0) {
            status = worse(status, io_error(path, err));
            continue;
        }
        if (!report.problems.empty()) status = worse(status, kExitCheckFailed);
        each(path, report);
    }
    return status;
}

// ---- extract ---------------------------------------------------------------

std::optional<ENUM_QXBOOTENTRY> kind_of(const std::string& text)
{
    // Accepts exactly the three spellings the help gives. No value means an unknown word, which
    // the caller reports with the text the user typed.
    if (text == "471") return ENTRY471;
    if (text == "472") return ENTRY472;
    if (text == "loader") return ENTRYLOADER;
    return std::nullopt;
}

// Reads a decimal number from 0 to 254. Signs, blanks and empty text fail the digit test, leading
// zeros pass ("007" is 7), and "255" is refused by the final comparison.
std::optional<unsigned> index_of(const std::string& text)
{
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return std::nullopt;
    }
    // At most three digits reach this point, so stoul neither throws nor yields a value the cast
    // could cut.
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value > 254) return std::nullopt;
    return value;
}

}  // namespace

// The pointer is to a constant string with static lifetime, so the caller has nothing to free.
const char* recipe_help()
{
    return kRecipeHelp;
}

// Writes to standard error, which keeps diagnostics out of the listing or JSON document on
// standard output.
void complain(const std::string& message)
{
    std::cerr << kProgram << ": " << message << std::endl;
}

// Prints the message and then where to find help. An empty command, as run_inspect passes it,
// points to the main help instead of that of a command.
int usage_error(const std::string& command, const std::string& message)
{
    complain(message);
    std::cerr << "Try '" << kProgram << (command.empty() ? "" : " " + command) << " --help'." << std::endl;
    return kExitUsage;
}

// Runs getopt_long over a command's arguments, passes its options to onOption and collects the
// rest as operands. argv[0] must be the command word, since getopt skips it. getopt keeps its
// state in globals, so this must not run nested or on two threads.
Parsed parse_options(int argc, char** argv, const std::string& command, const char* shortOptions,
                     const option* longOptions, const std::function<bool(int, const char*)>& onOption)
{
    Parsed parsed;
    // Keeps getopt from printing its own messages; the branch below words them through
    // usage_error.
    opterr = 0;
    optind = 0;  // start afresh, GNU style
    // The leading colon makes getopt return ':' for a missing argument and '?' for an unknown
    // option, so the two can be told apart below.
    const std::string optstring = std::string(":") + shortOptions;
    for (;;) {
        const int c = getopt_long(argc, argv, optstring.c_str(), longOptions, nullptr);
        if (c == -1) break;
        if (c == 'h') {
            // Parsing goes on after a help request, so a bad option later on the line still ends
            // in a usage error: settled() tests ok before help.
            parsed.help = true;
        } else if (c == '?' || c == ':') {
            // For an unknown long option optopt is 0, and the word just passed is quoted as typed,
            // such as '--foo'. For an unknown short option optopt holds the letter, which also
            // works inside a group such as -xh.
            const std::string which = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            usage_error(command, c == '?' ? "unknown option '" + which + "'"
                                          : "option '" + which + "' needs an argument");
            parsed.ok = false;
            return parsed;
        } else if (!onOption(c, optarg)) {
            // The callback has already told the user what is wrong, so nothing more is printed
            // here. optarg is null for an option that takes no argument.
            parsed.ok = false;
            return parsed;
        }
    }
    // GNU getopt moves operands behind the options as it scans, so "a --json b" leaves a and b
    // here in their order. Everything after "--" is an operand too.
    for (int i = optind; i < argc; ++i) parsed.operands.emplace_back(argv[i]);
    return parsed;
}

// Deals with the outcomes that end a command right after parsing; a value is the exit status to
// return, no value means go on. command is used only together with noFile. extract passes neither
// and tests its operands itself.
std::optional<int> settled(const Parsed& parsed, const char* help, const char* command, const char* noFile)
{
    if (!parsed.ok) return kExitUsage;
    if (parsed.help) {
        std::cout << help;
        return kExitOk;
    }
    if (noFile != nullptr && parsed.operands.empty()) return usage_error(command, noFile);
    return std::nullopt;
}

// Shows the files in the order given. Text is printed as each report arrives, while JSON items are
// gathered first so that standard output holds one document.
int list_command(int argc, char** argv)
{
    bool map = false;
    bool json = false;
    static const option longOptions[] = {
        {"map", no_argument, nullptr, 'm'},
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const Parsed parsed = parse_options(argc, argv, "list", "h", longOptions, [&](int c, const char*) {
        if (c == 'm') map = true;
        if (c == 'j') json = true;
        return true;
    });
    if (const std::optional<int> done = settled(parsed, kListHelp, "list", "no file to list")) return *done;

    Json files = Json::array();
    // Tracks whether a report has been printed, to put a blank line between reports. Unreadable
    // and unknown files do not clear it, so the output never starts with a blank line.
    bool first = true;
    const int status = for_each_report(parsed.operands, [&](const std::string& path, const Report& report) {
        if (json) {
            // In JSON a file of unknown type gets an item like any other; in text it only gets a
            // diagnostic on standard error.
            Json item = report_json(report);
            if (map) {
                Json regions = Json::array();
                for (const Region& r : regions_of(report)) {
                    regions.push_back({{"start", r.start}, {"size", r.size}, {"region", r.label}});
                }
                item["map"] = regions;
            }
            files.push_back(item);
            return;
        }
        if (report.type == FileType::unknown) {
            complain(path + ": not a loader image or an idblock");
            return;
        }
        if (!first) std::cout << "\n";
        first = false;
        std::cout << path << ": " << type_label(report.type) << "\n";
        if (report.type == FileType::loader) print_loader(report);
        if (report.type == FileType::legacy_idblock) print_legacy(report);
        if (report.type == FileType::new_idblock) {
            for (const HeadReport& head : report.heads) print_head(head, false);
        }
        if (map) print_map(report);
        for (const std::string& problem : report.problems) std::cout << "  problem: " << problem << "\n";
    });
    if (json) print_json(Json{{"files", files}});
    std::cout.flush();
    return status;
}

// Shares the analysis with list and differs in what it prints: one line or one small item per
// file. The exit status comes from for_each_report, not from the callback.
int verify_command(int argc, char** argv)
{
    bool json = false;
    static const option longOptions[] = {
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const Parsed parsed = parse_options(argc, argv, "verify", "h", longOptions, [&](int c, const char*) {
        if (c == 'j') json = true;
        return true;
    });
    if (const std::optional<int> done = settled(parsed, kVerifyHelp, "verify", "no file to verify")) return *done;

    Json files = Json::array();
    const int status = for_each_report(parsed.operands, [&](const std::string& path, const Report& report) {
        if (json) {
            files.push_back({{"file", path},
                             {"type", type_key(report.type)},
                             {"ok", report.problems.empty()},
                             {"problems", report.problems}});
            return;
        }
        std::string line = path + ": ";
        if (report.problems.empty()) {
            line += "ok";
        } else {
            // Joins the problems on one line, with "; " before each but the first.
            for (std::size_t i = 0; i < report.problems.size(); ++i) line += (i == 0 ? "" : "; ") + report.problems[i];
        }
        std::cout << line << "\n";
    });
    // The top-level "ok" also covers files that could not be read. Those have no item in "files",
    // so a script that looks at the items alone would miss them.
    if (json) print_json(Json{{"files", files}, {"ok", status == kExitOk}});
    std::cout.flush();
    return status;
}

// Settles the options, analyses the image, narrows its entries to one and copies that one out. The
// output is opened last, so a refused image or an unclear choice leaves an existing output file
// untouched.
int extract_command(int argc, char** argv)
{
    std::string output;
    bool haveOutput = false;
    std::optional<ENUM_QXBOOTENTRY> kind;
    std::optional<unsigned> index;
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"kind", required_argument, nullptr, 'k'},
        {"index", required_argument, nullptr, 'i'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // The codes k and i exist only in the long table. As they are missing from the short list, -k
    // on the command line is an unknown option.
    const Parsed parsed = parse_options(argc, argv, "extract", "ho:", longOptions, [&](int c, const char* arg) {
        // A std::string must not be built from a null pointer, hence the test.
        const std::string text = arg != nullptr ? arg : "";
        if (c == 'o') {
            output = text;
            haveOutput = true;
        } else if (c == 'k') {
            kind = kind_of(text);
            if (!kind) {
                usage_error("extract", "--kind must be 471, 472 or loader, not '" + text + "'");
                return false;
            }
        } else if (c == 'i') {
            index = index_of(text);
            if (!index) {
                usage_error("extract", "--index must be a number from 0 to 254, not '" + text + "'");
                return false;
            }
        }
        return true;
    });
    if (const std::optional<int> done = settled(parsed, kExtractHelp)) return *done;
    if (!haveOutput || output.empty()) return usage_error("extract", "no output given (-o FILE, or -o - for standard output)");
    if (parsed.operands.empty()) return usage_error("extract", "no image given");
    if (parsed.operands.size() > 2) return usage_error("extract", "too many arguments");
    const std::optional<std::string> name =
        parsed.operands.size() == 2 ? std::optional<std::string>(parsed.operands[1]) : std::nullopt;
    // Without a name both values are needed: a kind alone may cover many entries, and an index
    // counts within its kind.
    if (!name && (!kind || !index)) return usage_error("extract", "name the entry, or give --kind and --index");
    const std::string& path = parsed.operands[0];

    Report report;
    if (const int err = analyse(path, report); err != 0) return io_error(path, err);
    if (report.type != FileType::loader) {
        complain(path + ": not a loader image");
        return kExitCheckFailed;
    }
    // As unpack: only an image the reader accepts gives its entries.
    if (const int code = report.image.accept_code(report.crcOk); code != 0) {
        // The first problem serves as the reason. The fallback word is there because front() on an
        // empty list is undefined.
        complain(path + ": " + (report.problems.empty() ? std::string("refused") : report.problems.front()));
        return kExitCheckFailed;
    }

    // Holds pointers into the image's entry list, so report must stay alive and unchanged until
    // the copy is done.
    std::vector<const Entry*> candidates;
    for (const Entry& e : report.image.entries()) {
        // Conditions that were not given let every entry pass; those given must all hold. The name
        // is compared byte for byte, case included.
        if (name && e.record.name() != *name) continue;
        if (kind && e.record.kind != *kind) continue;
        if (index && e.record.index != *index) continue;
        candidates.push_back(&e);
    }
    if (candidates.empty()) {
        std::string what = name ? "no entry named '" + printable_name(*name) + "'" : std::string("no entry");
        if (kind) what += std::string(" of kind ") + ll::kind_label(*kind);
        if (index) what += " at index " + std::to_string(*index);
        complain(path + ": " + what);
        return kExitUsage;
    }
    if (candidates.size() > 1) {
        std::string list;
        // Lists the kind and index of each match, the two values that pick one of them on the next
        // run.
        for (const Entry* e : candidates) {
            list += (list.empty() ? "" : ", ") + std::string(ll::kind_label(e->record.kind)) + " " +
                    std::to_string(e->record.index);
        }
        complain(path + ": " + std::to_string(candidates.size()) + " entries are named '" + printable_name(*name) +
                 "' (" + list + "); choose one with --kind and --index");
        return kExitUsage;
    }
    const Entry& entry = *candidates.front();

    // Standard output has no commit step: bytes written before a failure have already gone out,
    // and the exit status is what tells the reader of a pipe.
    if (output == "-") {
        const bool copied = report.image.copy_entry(entry, true, [](const std::uint8_t* data, std::size_t n) {
            return std::fwrite(data, 1, n, stdout) == n;
        });
        // stdio buffers the data, so a full disk or similar failure may show up only at the flush.
        // EIO stands in when errno was not set, so that the message does not say success.
        if (!copied || std::fflush(stdout) != 0) return io_error("standard output", errno != 0 ? errno : EIO);
        return kExitOk;
    }
    InspectOutput out;
    if (const int err = out.open(output, &report.image.file()); err != 0) {
        // Here EINVAL means that the output is the image itself. It has to be caught before
        // io_error, which words the same code as "not a regular file".
        if (err == EINVAL) {
            complain(output + ": is the image being read; choose another output");
            return kExitUsage;
        }
        return io_error(output, err);
    }
    // Takes errno from a failed write inside the callback, before other calls can change it. Left
    // at 0, it means that the copy failed for another reason.
    int readErr = 0;
    const bool copied = report.image.copy_entry(entry, true, [&](const std::uint8_t* data, std::size_t n) {
        if (out.write(data, n)) return true;
        readErr = errno;
        return false;
    });
    // A saved write error blames the output path; otherwise the image path is named, with errno or
    // EIO as the cause.
    if (!copied) return io_error(readErr != 0 ? output : path, readErr != 0 ? readErr : (errno != 0 ? errno : EIO));
    // The output counts as written only once commit succeeds; the failure returns above leave it
    // uncommitted.
    if (const int err = out.commit(); err != 0) return io_error(output, err);
    return kExitOk;
}

namespace {

// Looks at the first word only, so the main --help and --version must come before a command. After
// a command, options belong to that command.
int run_inspect(int argc, char** argv)
{
    if (argc < 2) return usage_error("", "no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::cout << kMainHelp << std::flush;
        return kExitOk;
    }
    if (command == "--version" || command == "-V") {
        std::cout << kProgram << " " << VORLINK_VERSION << std::endl;
        return kExitOk;
    }
    // The command's own arguments, starting with the command word.
    if (command == "list") return list_command(argc - 1, argv + 1);
    // Shifting by one makes the command word argv[0], the place parse_options expects it.
    if (command == "verify") return verify_command(argc - 1, argv + 1);
    if (command == "extract") return extract_command(argc - 1, argv + 1);
    if (command == "recipe") return recipe_command(argc - 1, argv + 1);
    return usage_error("", "unknown command '" + command + "'");
}

// A diagnostic printed without allocating: memory may have run out.
int stopped(const char* why) noexcept
{
    // Writes fixed strings through stdio, without building a std::string. The function is noexcept
    // because it runs inside the handlers of inspect_main, where a second exception would have
    // nobody to catch it.
    std::fputs("vorlink-inspect: ", stderr);
    std::fputs(why, stderr);
    std::fputc('\n', stderr);
    return kExitUsage;
}

}  // namespace

// Entry point of the tool, and the last stop for exceptions from the standard library, the JSON
// code or the commands. The locals of run_inspect are destroyed before a handler prints its
// message.
int inspect_main(int argc, char** argv)
{
    // Nothing is thrown out of the run: an exception ends it with one
    // diagnostic and the exit status of an I/O error.
    try {
        return run_inspect(argc, argv);
    } catch (const std::bad_alloc&) {
        // Lack of memory has its own handler because its message must not need any; other
        // exceptions share one fixed text, and their own wording is not shown.
        return stopped("out of memory");
    } catch (...) {
        return stopped("unexpected failure");
    }
}

}  // namespace inspect
