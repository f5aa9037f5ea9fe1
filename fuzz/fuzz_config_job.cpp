// SPDX-License-Identifier: MIT
// Feeds arbitrary text, read as a configuration file, to read_config_job: the
// job the configuration-file pack would run, worked out without touching the
// disk. What must hold for every text:
// - reading the same document twice gives the same job;
// - no list holds more entries than its section has numbered positions (of
//   the 207 there are) that find a key; every entry is a file whose path is
//   non-empty, uses "/" only and is the value of one of its section's keys;
// - a 471 or 472 entry bears the name the packer derives from its path;
// - every loader entry bears the name a LOADERn key gives, unchanged, and its
//   path is the value of the key of that name with "\" turned to "/";
// - a refused loader name holds "/";
// - only the four LOADER1_PARAM ... LOADER4_PARAM sections give the head's
//   load address and flag pairs, and absent sections leave every word at its
//   default;
// - the remaining values follow from their keys.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/vorlink/config_job.h"
#include "ini/ini.h"
#include "loader/packer.h"

using namespace vorlink_cli;

namespace {

using cm::cmIniFileA;
using Section = cmIniFileA::cmIniSectionA;

constexpr std::size_t kNumberedKeys = 207;

void check(bool ok)
{
    if (!ok) std::abort();
}

bool same_entries(const std::vector<loader::PackEntry>& a, const std::vector<loader::PackEntry>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const loader::PackEntry& x, const loader::PackEntry& y) {
        return x.name == y.name && x.source == y.source;
    });
}

bool same(const ConfigJob& a, const ConfigJob& b)
{
    const loader::PackRequest& p = a.pack.request;
    const loader::PackRequest& q = b.pack.request;
    return p.chip == q.chip && p.version == q.version && p.output == q.output && same_entries(p.entries471, q.entries471) &&
           same_entries(p.entries472, q.entries472) && same_entries(p.entriesLoader, q.entriesLoader) && p.rc4.bits() == q.rc4.bits() &&
           p.newIdb == q.newIdb && a.pack.keepKey == b.pack.keepKey &&
           std::equal(std::begin(a.pack.params.boot0), std::end(a.pack.params.boot0), std::begin(b.pack.params.boot0)) &&
           std::equal(std::begin(a.pack.params.boot1), std::end(a.pack.params.boot1), std::begin(b.pack.params.boot1)) &&
           std::equal(std::begin(a.pack.params.loader), std::end(a.pack.params.loader), std::begin(b.pack.params.loader)) &&
           a.idbPath == b.idbPath && a.createIdb == b.createIdb && a.sleep471 == b.sleep471 &&
           a.sleep472 == b.sleep472 && a.refusedLoaderName == b.refusedLoaderName;
}

// How many of the 207 numbered positions of a section find a key. Keys are
// found without regard to letter case, so a key whose suffix is a letter
// answers two positions ("PathL" is also "Pathl"), and a list may then hold
// more entries than the section has keys.
std::size_t numbered_positions(const Section* s, const char* prefix)
{
    std::size_t found = 0;
    if (s == nullptr) return found;
    for (std::size_t i = 0; i < kNumberedKeys; ++i) {
        if (s->GetKey(std::string(prefix) + static_cast<char>(0x31 + i)) != nullptr) ++found;
    }
    return found;
}

std::set<std::string> values_of(const Section* s)
{
    std::set<std::string> values;
    if (s == nullptr) return values;
    for (const auto& [name, key] : s->GetKeys()) values.insert(key->GetValue());
    return values;
}

std::string slashes(std::string text)
{
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// The path of a file entry; every entry of a configuration job is a file.
const std::string& path_of(const loader::PackEntry& entry)
{
    const std::string* path = std::get_if<std::string>(&entry.source);
    check(path != nullptr);
    check(!path->empty() && path->find('\\') == std::string::npos);
    return *path;
}

void check_code_entries(const std::vector<loader::PackEntry>& entries, const Section* section)
{
    check(entries.size() <= numbered_positions(section, "Path"));
    std::set<std::string> allowed;
    for (const std::string& v : values_of(section)) allowed.insert(slashes(v));
    for (const loader::PackEntry& entry : entries) {
        const std::string& path = path_of(entry);
        check(allowed.count(path) == 1);
        check(entry.name == loader::entry_name_of(path));
    }
}

void check_loader_entries(const ConfigJob& job, const cmIniFileA& ini)
{
    const Section* option = ini.GetSection("LOADER_OPTION");
    const std::vector<loader::PackEntry>& entries = job.pack.request.entriesLoader;
    check(entries.size() <= numbered_positions(option, "LOADER"));
    if (job.refusedLoaderName) check(job.refusedLoaderName->find('/') != std::string::npos);
    if (entries.empty()) return;

    // The names LOADERn keys give.
    std::set<std::string> names;
    for (std::size_t i = 0; i < kNumberedKeys; ++i) {
        names.insert(option->GetKeyValue("LOADER" + std::string(1, static_cast<char>(0x31 + i))));
    }
    for (const loader::PackEntry& entry : entries) {
        const std::string& path = path_of(entry);
        check(!entry.name.empty() && entry.name.find('/') == std::string::npos);
        check(names.count(entry.name) == 1);
        check(path == slashes(option->GetKeyValue(entry.name)));
    }
}

void check_words(const ConfigJob& job, const cmIniFileA& ini)
{
    const idblock::NewIdbParams& params = job.pack.params;
    if (ini.GetSection("BOOT0_PARAM") == nullptr) {
        for (unsigned int w : params.boot0) check(w == 0);
    }
    if (ini.GetSection("BOOT1_PARAM") == nullptr) {
        for (unsigned int w : params.boot1) check(w == 0);
    }
    const bool anyLoader = ini.GetSection("LOADER_OPTION") != nullptr;
    for (int n = 0; n < 4; ++n) {
        const std::string section = "LOADER" + std::to_string(n + 1) + "_PARAM";
        if (!anyLoader || ini.GetSection(section) == nullptr) {
            check(params.loader[2 * n] == 0xFFFFFFFFu && params.loader[2 * n + 1] == 0);
        }
    }
}

void check_values(const ConfigJob& job, const cmIniFileA& ini)
{
    const loader::PackRequest& p = job.pack.request;
    const Section* chip = ini.GetSection("CHIP_NAME");
    const std::string name = chip != nullptr ? chip->GetKeyValue("NAME") : std::string();
    check(p.chip == (name.empty() ? std::string() : "-" + name));
    check(p.rc4.bits() <= 3);
    const Section* flag = ini.GetSection("FLAG");
    if (flag == nullptr) check(p.rc4.bits() == 0 && !job.createIdb);
    const Section* system = ini.GetSection("SYSTEM");
    if (system == nullptr) check(!p.newIdb && !job.pack.keepKey);
    const Section* output = ini.GetSection("OUTPUT");
    check(job.idbPath.empty() == (output == nullptr));
    if (output == nullptr) check(p.output.empty());

    for (const auto& [section, sleep] : {std::pair{"CODE471_OPTION", job.sleep471}, {"CODE472_OPTION", job.sleep472}}) {
        const Section* s = ini.GetSection(section);
        check(sleep.has_value() == (s != nullptr && !s->GetKeyValue("Sleep").empty()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cmIniFileA ini;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ini.Load(in, false);

    const ConfigJob job = read_config_job(ini);
    check(same(job, read_config_job(ini)));
    // Strict mode only looks: the job it reads is the same.
    StrictFindings findings;
    check(same(job, read_config_job(ini, &findings)));
    // In a file with no section, only its odd lines are named, one finding
    // each.
    if (ini.GetSections().empty()) check(findings.problems().size() == ini.GetOddLines().size());

    check_code_entries(job.pack.request.entries471, ini.GetSection("CODE471_OPTION"));
    check_code_entries(job.pack.request.entries472, ini.GetSection("CODE472_OPTION"));
    check_loader_entries(job, ini);
    check_words(job, ini);
    check_values(job, ini);
    return 0;
}
