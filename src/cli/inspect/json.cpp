// SPDX-License-Identifier: MIT
// vorlink-inspect's JSON view: the documents list --json and verify --json
// print. Fields are only ever added; doc/vorlink-inspect.schema.json
// describes them. Every number a user compares with the hex of the text view
// also comes as a "0x%08x" string beside it, under the same name + "_hex".

#include <cstdio>
#include <ostream>
#include <optional>
#include <string>
#include <tuple>

#include "cli/gnu.h"
#include "cli/inspect/view.h"
#include "cli/results.h"
#include "util/text.h"
#include "loader/chip.h"

namespace inspect_cli {

using cli_results::results;

namespace {

// Turns reports and partition tables into Json values and writes them to standard output.
// report_json, verify_json, unreadable_json and card_json each build one self-contained object out
// of the small helpers here, keeping no state. JsonFiles puts such objects into one document:
// begin opens it, add_file prints each item at once, add_card holds its text back in m_cards, and
// finish closes the files, states the overall result and prints the held cards. finish must come
// last and once, because begin does nothing after its first run and a second finish would add
// another ending.
Json entry_ref(const Entry& e)
{
    return Json{{"kind", loader::kind_label(e.record.kind)}, {"index", e.record.index}};
}

// The name when it is printable ASCII (else null), and always its bytes in hex.
Json name_json(const std::string& name)
{
    Json j = Json::object();
    j["name"] = is_printable_ascii(name) ? Json(name) : Json(nullptr);
    j["name_hex"] = hex_bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    return j;
}

// value under key, and its hex under key + "_hex".
void put_with_hex(Json& j, const std::string& key, std::uint32_t value)
{
    j[key] = value;
    j[key + "_hex"] = hex32(value);
}

std::string iso_time(const BootReleaseTime& t)
{
    // 2024-03-07T09:05:00 needs 19 characters and the terminator. The widths in the format are
    // minimums, so a larger field lengthens the text, and snprintf cuts it at the buffer's end.
    char text[48];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

// A range of sectors under "first" and "last", both included; null for
// both where it holds no sector.
void put_range(Json& j, std::uint64_t first, std::uint64_t count)
{
    j["first"] = count == 0 ? Json(nullptr) : Json(first);
    // For first 64 and count 8 last is 71. A count of 0 must not reach the subtraction, which at
    // first 0 would wrap to the largest 64-bit number.
    j["last"] = count == 0 ? Json(nullptr) : Json(first + count - 1);
}

Json head_json(const HeadReport& head)
{
    Json j;
    j["where"] = head.where;
    j["size"] = head.size;
    j["scrambled"] = head.scrambled;
    j["head_digest_ok"] = head.head.headDigestOk;
    // This is the number the head itself states; the images array below follows head.images, and
    // nothing here makes the two agree.
    j["image_count"] = head.head.imageCount;
    j["boot0"] = std::vector<std::uint32_t>(head.head.boot0, head.head.boot0 + idblock::kHeadBoot0Words);
    j["boot1"] = std::vector<std::uint32_t>(head.head.boot1, head.head.boot1 + idblock::kHeadBoot1Words);
    Json images = Json::array();
    for (std::size_t k = 0; k < head.images.size(); ++k) {
        const HeadImage& image = head.images[k];
        Json item;
        item["index"] = k;
        item["start_sector"] = image.record.startSector;
        item["sectors"] = image.record.sectorCount;
        put_range(item, image.record.startSector, image.record.sectorCount);
        put_with_hex(item, "load_address", image.record.loadAddr);
        put_with_hex(item, "flag", image.record.flag);
        item["sha256"] = hex_bytes(image.record.digest.data(), image.record.digest.size());
        item["digest"] = digest_label(image.status);
        // The key is left out, not null, for an image with no entry tied to it.
        if (image.entry) item["entry"] = entry_ref(*image.entry);
        images.push_back(item);
    }
    j["images"] = images;
    return j;
}

Json region_json(const Region& r)
{
    // The sectors of the file the region touches, a part of one counted whole.
    Json j{{"start", r.start}, {"size", r.size}};
    const std::uint64_t first = r.start / idblock::kSectorSize;
    // With 512-byte sectors, start 700 and size 400 touch bytes 700 to 1099: first is 1, the last
    // byte is in sector 2, and the count is 2. Size 0 is taken out beforehand, as start + size - 1
    // would wrap at start 0.
    put_range(j, first, r.size == 0 ? 0 : (r.start + r.size - 1) / idblock::kSectorSize - first + 1);
    j["region"] = region_text(r);
    j["kind"] = region_key(r.kind);
    if (r.entryKind) j["entry_kind"] = loader::kind_label(*r.entryKind);
    j["index"] = r.index ? Json(*r.index) : Json(nullptr);
    if (r.name) {
        j.update(name_json(*r.name));
    } else {
        // A region without a name gets no name_hex, which tells it from one whose name is merely
        // unprintable.
        j["name"] = nullptr;
    }
    return j;
}

// Adds the header, the CRC and the entries to the object report_json has begun. It reads header()
// without asking, so the caller checks has_header() first.
void loader_json(const Report& report, Json& j)
{
    const loader::Header& h = report.image.header();
    j["tag"] = std::string(h.tag.begin(), h.tag.end());
    const std::optional<std::string> flag = loader::chip_flag_for_code(h.supportDevice);
    // flag is null when the lookup knows no flag for the code or the flag is unprintable; the code
    // itself is there in either case.
    j["chip"] = {{"code", h.supportDevice},
                 {"flag", flag && is_printable_ascii(*flag) ? Json(*flag) : Json(nullptr)},
                 {"code_hex", hex32(h.supportDevice)}};
    // The low byte is the minor number and the next one the major: 0x0105 gives 1 and 5, with code
    // 261. Bits above these 16 show in code alone.
    j["version"] = {{"major", (h.version >> 8) & 0xFF}, {"minor", h.version & 0xFF}, {"code", h.version}};
    put_with_hex(j, "merge_version", h.mergeVersion);
    const BootReleaseTime& t = h.releaseTime;
    j["release_time"] = {{"year", t.year},     {"month", t.month},   {"day", t.day},        {"hour", t.hour},
                         {"minute", t.minute}, {"second", t.second}, {"iso", iso_time(t)}};
    j["signed"] = h.signFlag == loader::kSignFlagSigned;
    j["rc4_disable_flag"] = h.rc4DisableFlag;
    j["boot_rc4_off"] = h.bootRc4Off;
    if (report.computedCrc) {
        Json crc;
        // A stored CRC that cannot be had is shown as 0. ok is the report's own verdict, not a
        // comparison of these two numbers.
        put_with_hex(crc, "stored", report.image.stored_crc().value_or(0));
        put_with_hex(crc, "computed", *report.computedCrc);
        crc["ok"] = report.crcOk;
        j["crc"] = crc;
    }
    Json entries = Json::array();
    for (const Entry& e : report.image.entries()) {
        Json item = entry_ref(e);
        item.update(name_json(e.record.name()));
        item["offset"] = e.record.dataOffset;
        item["size"] = e.record.dataSize;
        // The 32 bits are read as signed, so 0xFFFFFFFF comes out as -1.
        item["delay"] = static_cast<std::int32_t>(e.record.dataDelay);
        item["storage"] = loader::storage_label(e.storage);
        entries.push_back(item);
    }
    j["entries"] = entries;
}

// Where a find starts in the input it was found in, and the sectors it
// takes there: a find cut by the input's end ends at the last sector the
// input has of it.
void put_place(Json& j, const Report& report)
{
    if (!report.offset) return;
    const std::uint64_t first = *report.offset / idblock::kSectorSize;
    // Rounded up, so a part of a sector counts whole: 1000 bytes at offset 32768 give sector 64, 2
    // sectors, first 64 and last 65.
    const std::uint64_t sectors = (report.image.size() + idblock::kSectorSize - 1) / idblock::kSectorSize;
    j["sector"] = first;
    j["offset"] = *report.offset;
    put_range(j, first, sectors);
    j["sectors"] = sectors;
}

}  // namespace

void put_path(Json& j, const std::string& key, const std::string& path)
{
    j[key] = path;
    if (!is_utf8(path)) j[key + "_hex"] = hex_bytes(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
}

Json report_json(const Report& report, bool map)
{
    Json j;
    put_path(j, "file", report.path);
    put_place(j, report);
    j["type"] = type_key(report.type);
    j["size"] = report.image.size();
    // A loader report without a header keeps the general keys and its problems but gets none of
    // the header's.
    if (report.type == FileType::loader && report.image.has_header()) loader_json(report, j);
    if (report.legacy) {
        const idblock::LegacySectors& legacy = *report.legacy;
        j["rc4_disabled"] = legacy.rc4Disabled;
        j["data_sectors"] = legacy.dataSectors;
        j["payload_sectors"] = legacy.payloadSectors;
        j["sector1_ok"] = legacy.sector1Ok;
        const std::uint64_t data = legacy.dataSectors;
        // payload_sectors counts both payloads: 20 with 8 of data leaves 12 for FlashBoot. A total
        // below the data part gives 0 here instead of wrapping the unsigned difference.
        const std::uint64_t boot = legacy.payloadSectors >= data ? legacy.payloadSectors - data : 0;
        Json payloads = Json::array();
        // The payloads follow the 4 header sectors back to back: with 8 data and 12 boot sectors
        // they are 4 to 11 and 12 to 23.
        for (const auto& [name, first, count] : {std::tuple{"FlashData", std::uint64_t{4}, data},
                                                 std::tuple{"FlashBoot", 4 + data, boot}}) {
            Json item{{"name", name}};
            put_range(item, first, count);
            item["sectors"] = count;
            payloads.push_back(item);
        }
        j["payloads"] = payloads;
    }
    // For a loader or a new idblock an empty array says that no head was found; other types go
    // without the key unless they have heads.
    if (!report.heads.empty() || report.type == FileType::loader || report.type == FileType::new_idblock) {
        Json heads = Json::array();
        for (const HeadReport& head : report.heads) heads.push_back(head_json(head));
        j["heads"] = heads;
    }
    j["ok"] = report.problems.empty();
    j["problems"] = problem_texts(report);
    // Both arrays run over report.problems in order, so a text and its kind share an index.
    j["problem_kinds"] = problem_keys(report);
    if (map) {
        Json regions = Json::array();
        for (const Region& r : regions_of(report)) regions.push_back(region_json(r));
        j["map"] = regions;
    }
    return j;
}

Json verify_json(const std::string& path, const Report& report)
{
    Json j;
    put_path(j, "file", path);
    put_place(j, report);
    j["type"] = type_key(report.type);
    j["ok"] = report.problems.empty();
    j["problems"] = problem_texts(report);
    j["problem_kinds"] = problem_keys(report);
    // What the verdict rests on; a legacy idblock stores no checksum of its
    // payloads, so nothing vouches for them.
    Json checked = Json::array();
    if (report.type == FileType::loader) checked.push_back("crc32");
    if (report.type == FileType::new_idblock || !report.heads.empty()) checked.push_back("digests");
    if (report.type == FileType::legacy_idblock) checked.push_back("header");
    j["checked"] = checked;
    if (report.type != FileType::unknown) j["payloads_checksummed"] = report.type != FileType::legacy_idblock;
    return j;
}

// Describes an operand that could not be read: the error key sets it apart from a report, and type
// and problems are absent.
Json unreadable_json(const std::string& path, const std::string& reason)
{
    Json j;
    put_path(j, "file", path);
    j["error"] = reason;
    j["ok"] = false;
    return j;
}

namespace {

using gnu_cli::json_text;

// An item of one of the output's arrays, after the comma of the one
// before: on a line of its own, and every line of it two levels in. A raw
// newline in dumped JSON only ever ends a line (strings escape theirs).
void put_item(cli_results::Results& out, bool first, const std::string& text)
{
    out << (first ? "\n    " : ",\n    ");
    std::size_t from = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
        out.write(text.data() + from, end + 1 - from);
        out << "    ";
        from = end + 1;
    }
    out.write(text.data() + from, text.size() - from);
}

}  // namespace

void print_json(const Json& document)
{
    gnu_cli::print_json(document);
}

void JsonFiles::begin()
{
    // add_file and finish both come through here, so a run without files still gets its opening
    // and a second call prints nothing.
    if (m_begun) return;
    m_begun = true;
    results() << "{\n  \"files\": [";
}

void JsonFiles::add_file(const Json& item)
{
    begin();
    put_item(results(), !m_anyFile, json_text(item));
    m_anyFile = true;
}

void JsonFiles::add_card(const Json& card)
{
    // The files array is still open while cards come in, so a card waits as text until finish can
    // open an array for it.
    m_cards.push_back(json_text(card));
}

void JsonFiles::finish(bool ok)
{
    begin();
    results() << (m_anyFile ? "\n  ]" : "]") << ",\n  \"ok\": " << (ok ? "true" : "false");
    if (!m_cards.empty()) {
        results() << ",\n  \"cards\": [";
        for (std::size_t k = 0; k < m_cards.size(); ++k) put_item(results(), k == 0, m_cards[k]);
        results() << "\n  ]";
    }
    results() << "\n}\n";
    m_cards.clear();
}

namespace {

// What a partition or a card without a table holds; null for nothing.
Json contents_json(const std::optional<Contents>& contents)
{
    if (!contents) return nullptr;
    Json j{{"usage", card_words::usage_key(contents->usage)}};
    j["type"] = contents->type.empty() ? Json(nullptr) : Json(printable(contents->type));
    // A label that is not UTF-8 gains label_hex through put_path, while type and uuid are only
    // made printable.
    if (contents->label) {
        put_path(j, "label", *contents->label);
    } else {
        j["label"] = nullptr;
    }
    j["uuid"] = contents->uuid ? Json(printable(*contents->uuid)) : Json(nullptr);
    return j;
}

}  // namespace

Json card_json(const std::string& path, const PartitionTable& table)
{
    Json j = Json::object();
    put_path(j, "file", path);
    j["table"] = card_words::table_key(table.kind);
    j["sectors"] = table.sectors;
    j["logical_sector_size"] = table.sectorSize;
    // A count, not a truth value: 0 means no problem was noted.
    j["damaged"] = table.problems.size();
    Json problems = Json::array();
    Json kinds = Json::array();
    for (const TableProblem& problem : table.problems) {
        problems.push_back(table_problem_text(problem));
        kinds.push_back(table_problem_key(problem.kind));
    }
    j["problems"] = problems;
    j["problem_kinds"] = kinds;
    Json notes = Json::array();
    for (const TableNote& note : table.notes) notes.push_back(table_note_text(note, path));
    j["notes"] = notes;
    j["unsearched"] = table.unsearched ? Json{{"first", table.unsearched->first}, {"last", table.unsearched->last}}
                                       : Json(nullptr);
    Json regions = Json::array();
    for (const TableRegion& r : table.regions) {
        Json region{{"part", card_words::part_key(r.part)}, {"first", r.first}, {"last", r.last}};
        if (r.number != 0) region["number"] = r.number;
        regions.push_back(region);
    }
    j["regions"] = regions;
    Json partitions = Json::array();
    for (const Partition& p : table.partitions) {
        Json item{{"number", p.number}, {"first", p.first}, {"last", p.last}};
        put_path(item, "name", p.name);
        item["type"] = printable(p.type);
        item["type_name"] = printable(p.typeName);
        item["extended"] = p.extended;
        item["contents"] = contents_json(p.contents);
        partitions.push_back(item);
    }
    j["partitions"] = partitions;
    j["contents"] = contents_json(table.contents);
    return j;
}

}  // namespace inspect_cli
