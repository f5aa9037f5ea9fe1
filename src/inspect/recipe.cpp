// SPDX-License-Identifier: MIT
// The recipe of an image: the files and the script that pack it again, byte
// for byte, with vorlink pack.
//
// An image can be rebuilt when every byte of it is what vorlink pack writes
// for some command line: the header, tables and records follow from the
// options and the entry files, the entries' data from the files themselves,
// and the heads of an image packed with -n from the other entries and the
// parameter words. Every such byte is checked here before anything is
// written; the first thing that differs is the reason the recipe gives.

#include "inspect/recipe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "digest/rc4.h"
#include "idblock/assembly.h"
#include "idblock/layout.h"
#include "inspect/format.h"
#include "loader/chip.h"
#include "loader/format.h"
#include "loader/packer.h"
#include "util/host.h"
#include "util/le.h"
#include "util/text.h"

namespace inspect {

namespace {

constexpr const char* kScriptName = kRecipeScript;
constexpr const char* kDefaultOutput = "rebuilt.img";

struct Plan {
    std::vector<Problem> problems;     // a broken image's, which keep it from being rebuilt
    std::vector<Unrebuildable> obstacles;  // why a sound image cannot be rebuilt
    std::vector<Planned> files;
    // vorlink pack arguments, an option with its value on one line
    std::vector<std::vector<std::string>> args;
    std::uint64_t epoch = 0;
};

std::string quote(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

std::vector<std::uint8_t> words_bytes(const std::uint32_t* words, std::size_t count)
{
    std::vector<std::uint8_t> bytes(4 * count);
    for (std::size_t i = 0; i < count; ++i) put_le32(&bytes[4 * i], words[i]);
    return bytes;
}

// The first bytes of a loader entry, unscrambled: a secure-image tag there
// makes vorlink pack set the sign flag.
bool has_secure_tag(const loader::ImageFile& image, const Entry& entry, int& err)
{
    if (entry.record.dataSize < 4) return false;
    unsigned char tag[4];
    if (!image.read_at(entry.record.dataOffset, tag, sizeof(tag))) {
        err = errno != 0 ? errno : EIO;
        return false;
    }
    P_RC4(tag, sizeof(tag));
    return loader::is_secure_tag(tag);
}

// The heads of an image packed with -n, against what vorlink pack would make
// from the other entries: sizes, placement, fixed fields, and the same boot
// words and key size in both. Gives the recovered options.
void check_heads(const Report& report, Plan& plan, bool& keepKey, const HeadReport*& usb, const HeadReport*& flash)
{
    usb = nullptr;
    flash = nullptr;
    for (const HeadReport& head : report.heads) {
        const auto at = [&](idblock::HeadPlace place) {
            return head.entry && head.entry->kind == place.kind && head.entry->index == place.index;
        };
        if (at(idblock::kUsbHeadPlace)) usb = &head;
        if (at(idblock::kFlashHeadPlace)) flash = &head;
    }
    if (usb == nullptr || flash == nullptr) {
        plan.obstacles.push_back({Obstacle::heads_missing});
        return;
    }
    keepKey = usb->size == idblock::kHeadSizeKeepKey;
    if (usb->size != flash->size) plan.obstacles.push_back({Obstacle::head_sizes_differ});
    for (const HeadReport* head : {usb, flash}) {
        const bool flashHead = head == flash;
        if (!head->head.canonical) plan.obstacles.push_back({.kind = Obstacle::head_bytes, .flashHead = flashHead});
        std::uint64_t next = head->size / idblock::kSectorSize;
        for (std::size_t k = 0; k < head->images.size(); ++k) {
            const HeadImage& image = head->images[k];
            const std::uint64_t sectors = idblock::sector_count(image.entry->record.dataSize);
            if (image.record.startSector != next || image.record.sectorCount != sectors) {
                plan.obstacles.push_back({.kind = Obstacle::head_image_place, .flashHead = flashHead, .image = k});
            }
            next += sectors;
            if (head == usb && (image.record.loadAddr != idblock::kNoLoadAddr || image.record.flag != idblock::kNoFlag)) {
                plan.obstacles.push_back({.kind = Obstacle::head_image_load, .flashHead = flashHead, .image = k});
            }
        }
    }
    if (std::memcmp(usb->head.boot0, flash->head.boot0, sizeof(usb->head.boot0)) != 0 ||
        std::memcmp(usb->head.boot1, flash->head.boot1, sizeof(usb->head.boot1)) != 0) {
        plan.obstacles.push_back({Obstacle::head_boot_words});
    }
}

Plan make_plan(const Report& report)
{
    Plan plan;
    const loader::ImageFile& image = report.image;
    const Format* format = format_of(report.type);
    if (format == nullptr || format->holds != Holds::entries) {
        plan.obstacles.push_back({Obstacle::not_loader});
        return plan;
    }
    if (!report.problems.empty()) {
        plan.problems = report.problems;
        return plan;
    }
    if (image.accept_code(report.crcOk) != 0) {
        plan.obstacles.push_back({Obstacle::not_accepted});
        return plan;
    }
    const loader::Header& h = image.header();

    // Header fields that follow from the options.
    const std::optional<std::string> chip = loader::chip_flag_for_code(h.supportDevice);
    if (!chip) plan.obstacles.push_back({.kind = Obstacle::chip_code, .found = h.supportDevice});
    if ((h.version >> 16) != 0) plan.obstacles.push_back({.kind = Obstacle::version_bits, .found = h.version});
    if (h.headerSize != loader::kHeaderSize) {
        plan.obstacles.push_back({.kind = Obstacle::header_size, .found = h.headerSize, .expected = loader::kHeaderSize});
    }
    if (h.mergeVersion != loader::kMergeVersion) {
        plan.obstacles.push_back({.kind = Obstacle::merge_version, .found = h.mergeVersion, .expected = loader::kMergeVersion});
    }
    if (!h.reservedZero) plan.obstacles.push_back({Obstacle::reserved_bytes});
    if (h.rc4DisableFlag > 1 || h.bootRc4Off > 1) plan.obstacles.push_back({Obstacle::rc4_flag_byte});
    if (h.signFlag != 0 && h.signFlag != loader::kSignFlagSigned) {
        plan.obstacles.push_back({.kind = Obstacle::sign_flag, .found = h.signFlag});
    }
    const BootReleaseTime& t = h.releaseTime;
    const std::optional<std::uint64_t> epoch = epoch_of_utc_time(t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (!epoch) plan.obstacles.push_back({Obstacle::release_time});
    plan.epoch = epoch.value_or(0);

    // Tables where vorlink puts them, records as it writes them.
    const std::uint64_t counts[3] = {h.tables[0].count, h.tables[1].count, h.tables[2].count};
    const loader::PackedTables packed = loader::packed_tables(counts);
    for (int i = 0; i < 3; ++i) {
        if (h.tables[i].offset != packed.offsets[i] || h.tables[i].recordSize != loader::kRecordSize) {
            plan.obstacles.push_back({.kind = Obstacle::table_place, .found = static_cast<std::uint64_t>(loader::table_kind(i))});
        }
    }
    const std::uint32_t heads = h.ldr ? 1 : 0;
    if (counts[0] < 1 + heads || counts[2] < 1 + heads) {
        plan.obstacles.push_back({Obstacle::too_few_entries});
    }
    std::uint64_t dataAt = packed.dataStart;
    std::optional<std::int32_t> delays[3];
    std::map<std::string, int> nameUses;
    for (const Entry& e : image.entries()) {
        const loader::Record& r = e.record;
        const auto of_entry = [&plan, &e](Obstacle kind) { plan.obstacles.push_back({.kind = kind, .entry = e}); };
        if (r.recordSize != loader::kRecordSize || r.type != r.kind) of_entry(Obstacle::record_shape);
        const std::string name = r.name();
        if (!r.plain_name()) of_entry(Obstacle::name_units);
        if (name.find_first_of("./") != std::string::npos) of_entry(Obstacle::name_dot_slash);
        if (name.find('\\') != std::string::npos) of_entry(Obstacle::name_backslash);
        if (r.dataOffset != dataAt) of_entry(Obstacle::data_place);
        if (r.dataSize % loader::kDataUnit != 0) of_entry(Obstacle::data_units);
        dataAt += r.dataSize;
        const int t = r.kind == ENTRY471 ? 0 : r.kind == ENTRY472 ? 1 : 2;
        const auto delay = static_cast<std::int32_t>(r.dataDelay);
        if (!delays[t]) delays[t] = delay;
        if (t != 2 && *delays[t] != delay) {
            plan.obstacles.push_back({.kind = Obstacle::delays_differ, .found = static_cast<std::uint64_t>(r.kind)});
        }
        nameUses[name]++;
    }
    for (const Entry& e : image.entries()) {
        if (e.record.kind == ENTRYLOADER && e.record.dataDelay != 0) {
            plan.obstacles.push_back({.kind = Obstacle::loader_delay, .entry = e});
        }
    }
    if (dataAt + loader::kTrailerSize != image.size()) {
        plan.obstacles.push_back(
            {Obstacle::file_length, std::nullopt, false, 0, image.size(), dataAt + loader::kTrailerSize});
    }

    // The heads of -n and the options they give.
    bool keepKey = false;
    const HeadReport* usb = nullptr;
    const HeadReport* flash = nullptr;
    if (h.ldr) {
        for (const Entry& e : image.entries()) {
            const auto at = [&](idblock::HeadPlace place) {
                return e.record.kind == place.kind && e.record.index == place.index;
            };
            if (!at(idblock::kUsbHeadPlace) && !at(idblock::kFlashHeadPlace)) continue;
            const std::string expected = at(idblock::kUsbHeadPlace) ? idblock::kUsbHeadName : idblock::kFlashHeadName;
            if (e.record.name() != expected) {
                plan.obstacles.push_back({.kind = Obstacle::head_entry_name, .entry = e, .flashHead = at(idblock::kFlashHeadPlace)});
            }
        }
        check_heads(report, plan, keepKey, usb, flash);
    }

    // The sign flag follows from the loader files' first bytes.
    bool signedLoader = false;
    for (const Entry& e : image.entries()) {
        if (e.record.kind != ENTRYLOADER || (h.ldr && e.record.index == 0)) continue;
        int err = 0;
        signedLoader = signedLoader || has_secure_tag(image, e, err);
        if (err != 0) {
            plan.obstacles.push_back({.kind = Obstacle::entry_unreadable, .entry = e, .found = static_cast<std::uint64_t>(err)});
        }
    }
    if ((h.signFlag == loader::kSignFlagSigned) != signedLoader) {
        plan.obstacles.push_back({signedLoader ? Obstacle::tag_not_signed : Obstacle::signed_without_tag});
    }
    if (!plan.obstacles.empty()) return plan;

    // The command line and the files it names.
    auto& args = plan.args;
    args = {{"-c", *chip},
            {"-v", std::to_string((h.version >> 8) & 0xFF) + "." + std::to_string(h.version & 0xFF)}};
    const std::uint32_t rc4 = loader::Rc4Flag{h.rc4DisableFlag != 0, h.bootRc4Off != 0}.bits();
    if (rc4 != 0) args.push_back({"-r", std::to_string(rc4)});
    if (delays[0] && *delays[0] != 0) args.push_back({"-d", std::to_string(*delays[0])});
    if (delays[1] && *delays[1] != 0) args.push_back({"-s", std::to_string(*delays[1])});
    if (h.ldr) {
        args.push_back({"-n"});
        if (keepKey) args.push_back({"-k"});
        if (!all_zero(usb->head.boot0, idblock::kHeadBoot0Words)) {
            plan.files.push_back({"boot0.param", nullptr, std::nullopt, words_bytes(usb->head.boot0, idblock::kHeadBoot0Words)});
            args.push_back({"-p", "boot0.param"});
        }
        if (!all_zero(usb->head.boot1, idblock::kHeadBoot1Words)) {
            plan.files.push_back({"boot1.param", nullptr, std::nullopt, words_bytes(usb->head.boot1, idblock::kHeadBoot1Words)});
            args.push_back({"-q", "boot1.param"});
        }
        std::vector<std::uint32_t> pairs;
        bool custom = false;
        for (const HeadImage& image : flash->images) {
            pairs.push_back(image.record.loadAddr);
            pairs.push_back(image.record.flag);
            custom = custom || image.record.loadAddr != idblock::kNoLoadAddr || image.record.flag != idblock::kNoFlag;
        }
        if (custom) {
            plan.files.push_back({"loader.param", nullptr, std::nullopt, words_bytes(pairs.data(), pairs.size())});
            args.push_back({"-l", "loader.param"});
        }
    }
    for (const Entry& e : image.entries()) {
        if (h.ldr && e.record.index == 0 && e.record.kind != ENTRY472) continue;  // made by vorlink
        const std::string name = e.record.name();
        // The name of an entry file is the entry's name; a name that several
        // entries share goes into a directory of its own per entry.
        std::string relative = name + ".bin";
        if (nameUses[name] > 1) {
            relative = std::string(loader::kind_label(e.record.kind)) + "-" + std::to_string(e.record.index) + "/" + relative;
        }
        plan.files.push_back({relative, &e, std::nullopt, {}});
        const char* option = e.record.kind == ENTRY471 ? "-1" : e.record.kind == ENTRY472 ? "-2" : "-3";
        args.push_back({option, relative});
    }
    return plan;
}

// The lines every rebuild.sh starts with: what it does to the image (its
// base name, escaped: outside text stays inside the comment), how to run it,
// and set -e.
std::string script_head(const char* does, const std::string& imagePath)
{
    const std::size_t slash = imagePath.rfind('/');
    const std::string base = slash == std::string::npos ? imagePath : imagePath.substr(slash + 1);
    std::string text = "#!/bin/sh\n";
    text += "# " + std::string(does) + " " + printable(base) + " again, byte for byte. Run it in this directory:\n";
    text += "#   sh " + std::string(kScriptName) + " [OUTPUT]   (default " + kDefaultOutput + ")\n";
    text += "# VORLINK names the vorlink to run (default: vorlink on PATH).\n";
    text += "set -e\n";
    return text;
}

std::string script_text(const std::string& imagePath, const Plan& plan)
{
    std::string text = script_head("Packs", imagePath);
    text += "SOURCE_DATE_EPOCH=" + std::to_string(plan.epoch) + " exec \"${VORLINK:-vorlink}\" pack";
    for (const std::vector<std::string>& line : plan.args) {
        text += " \\\n   ";
        for (const std::string& arg : line) {
            text += " ";
            text += arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./") ==
                            std::string::npos
                        ? arg
                        : quote(arg);
        }
    }
    text += " \\\n    -o \"${1:-" + std::string(kDefaultOutput) + "}\"\n";
    return text;
}

}  // namespace

namespace {

// An idblock: vorlink idb from its payloads, when that gives these bytes.
Recipe plan_idblock_recipe(const Report& report, const std::string& imageName)
{
    Recipe recipe;
    if (!report.problems.empty()) {
        recipe.problems = report.problems;
        return recipe;
    }
    const std::vector<Payload> payloads = payloads_of(report);
    const Format* format = format_of(report.type);
    const std::string command = format->rebuild(report, payloads, recipe.obstacles);
    // vorlink idb pads each payload file to whole units: a payload of other
    // sectors cannot come out of it as it is.
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        const std::uint64_t sectors = payloads[k].length / idblock::kSectorSize;
        if (idblock::sector_count(payloads[k].length) != sectors) {
            recipe.obstacles.push_back({.kind = Obstacle::payload_units, .image = k, .found = sectors});
        }
    }
    if (!recipe.obstacles.empty()) return recipe;

    std::string script = script_head("Builds the idblock of", imageName);
    script += "exec \"${VORLINK:-vorlink}\" " + command + " -o \"${1:-" + kDefaultOutput + "}\"";
    for (const Payload& payload : payloads) {
        recipe.files.push_back({payload.name + ".bin", nullptr, payload, {}});
        script += " " + payload.name + ".bin";
    }
    script += "\n";
    recipe.script = script;
    recipe.files.push_back({kRecipeScript, nullptr, std::nullopt, std::vector<std::uint8_t>(script.begin(), script.end())});
    return recipe;
}

}  // namespace

Recipe plan_recipe(const Report& report, const std::string& imageName)
{
    const Format* format = format_of(report.type);
    if (format != nullptr && format->holds == Holds::payloads) return plan_idblock_recipe(report, imageName);
    Plan plan = make_plan(report);
    Recipe recipe;
    recipe.problems = std::move(plan.problems);
    recipe.obstacles = std::move(plan.obstacles);
    if (!recipe.problems.empty() || !recipe.obstacles.empty()) return recipe;
    recipe.script = script_text(imageName, plan);
    for (const std::vector<std::string>& line : plan.args) {
        recipe.packArgs.insert(recipe.packArgs.end(), line.begin(), line.end());
    }
    recipe.files = std::move(plan.files);
    recipe.files.push_back(
        {kRecipeScript, nullptr, std::nullopt, std::vector<std::uint8_t>(recipe.script.begin(), recipe.script.end())});
    return recipe;
}

}  // namespace inspect
