// Feeds arbitrary text, read as a configuration file, to read_config_job: the
// job the configuration-file pack would run, worked out without touching the
// disk. What must hold for every text:
// - reading the same document twice gives the same job;
// - no list holds more paths than its section has keys, nor more than the 207
//   numbered keys there are; entry paths are non-empty and use "/" only, and
//   each is the value of one of its section's keys;
// - every loader entry is packed under the name a LOADERn key gives (the part
//   before its first "."), either from the named file directly, when that
//   file already bears exactly the name, or from a copy; copies are made in
//   the order the entries use them and lie directly in the program directory;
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
#include <vector>

#include "cli/config_job.h"
#include "ini/ini.h"
#include "loader/packer.h"

namespace {

using cm::cmIniFileA;
using Section = cmIniFileA::cmIniSectionA;

const std::string kProgramDir = "/opt/vorlink/bin";
constexpr std::size_t kNumberedKeys = 207;

void check(bool ok)
{
    if (!ok) std::abort();
}

bool same(const ConfigJob& a, const ConfigJob& b)
{
    const PackJob& p = a.pack;
    const PackJob& q = b.pack;
    return p.chip == q.chip && p.version == q.version && p.output == q.output && p.entries471 == q.entries471 &&
           p.entries472 == q.entries472 && p.entriesLoader == q.entriesLoader && p.rc4Flag == q.rc4Flag &&
           p.newIdb == q.newIdb && p.keepKey == q.keepKey &&
           std::equal(std::begin(p.params.boot0), std::end(p.params.boot0), std::begin(q.params.boot0)) &&
           std::equal(std::begin(p.params.boot1), std::end(p.params.boot1), std::begin(q.params.boot1)) &&
           std::equal(std::begin(p.params.loader), std::end(p.params.loader), std::begin(q.params.loader)) &&
           a.idbPath == b.idbPath && a.createIdb == b.createIdb && a.sleep471 == b.sleep471 &&
           a.sleep472 == b.sleep472 && a.refusedLoaderName == b.refusedLoaderName &&
           a.copies.size() == b.copies.size() &&
           std::equal(a.copies.begin(), a.copies.end(), b.copies.begin(), [](const LoaderCopy& x, const LoaderCopy& y) {
               return x.source == y.source && x.destination == y.destination;
           });
}

std::size_t key_count(const Section* s)
{
    return s != nullptr ? s->GetKeys().size() : 0;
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

void check_entry_paths(const std::vector<std::string>& paths, const Section* section)
{
    check(paths.size() <= key_count(section) && paths.size() <= kNumberedKeys);
    std::set<std::string> allowed;
    for (const std::string& v : values_of(section)) allowed.insert(slashes(v));
    for (const std::string& p : paths) {
        check(!p.empty() && p.find('\\') == std::string::npos);
        check(allowed.count(p) == 1);
    }
}

void check_loader_entries(const ConfigJob& job, const cmIniFileA& ini)
{
    const Section* option = ini.GetSection("LOADER_OPTION");
    const std::vector<std::string>& paths = job.pack.entriesLoader;
    check(paths.size() <= key_count(option) && paths.size() <= kNumberedKeys);

    // Names that LOADERn keys can give, and the files keys can name.
    const std::set<std::string> names = values_of(option);
    std::set<std::string> files;
    for (const std::string& v : values_of(option)) files.insert(slashes(v));

    std::size_t nextCopy = 0;
    for (const std::string& path : paths) {
        check(!path.empty() && path.find('\\') == std::string::npos);
        const std::string entryName = entry_name_of(path);
        const bool isCopy = nextCopy < job.copies.size() && job.copies[nextCopy].destination == path;
        if (isCopy) {
            const LoaderCopy& copy = job.copies[nextCopy++];
            const std::string prefix = kProgramDir + "/";
            check(copy.destination.compare(0, prefix.size(), prefix) == 0);
            const std::string file = copy.destination.substr(prefix.size());
            check(file.size() > 4 && file.compare(file.size() - 4, 4, ".bin") == 0);
            const std::string name = file.substr(0, file.size() - 4);
            check(name.find('/') == std::string::npos && names.count(name) == 1);
            check(entryName == name.substr(0, name.find('.')));
            check(!copy.source.empty() && files.count(copy.source) == 1);
            check(entry_name_of(copy.source) != name);
        } else {
            check(files.count(path) == 1 && names.count(entryName) == 1);
        }
    }
    // Every copy is packed.
    check(nextCopy == job.copies.size());
    if (job.refusedLoaderName) check(job.refusedLoaderName->find('/') != std::string::npos);
}

void check_words(const ConfigJob& job, const cmIniFileA& ini)
{
    const PackParams& params = job.pack.params;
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
    const PackJob& p = job.pack;
    const Section* chip = ini.GetSection("CHIP_NAME");
    const std::string name = chip != nullptr ? chip->GetKeyValue("NAME") : std::string();
    check(p.chip == (name.empty() ? std::string() : "-" + name));
    check(p.rc4Flag <= 3);
    const Section* flag = ini.GetSection("FLAG");
    if (flag == nullptr) check(p.rc4Flag == 0 && !job.createIdb);
    const Section* system = ini.GetSection("SYSTEM");
    if (system == nullptr) check(!p.newIdb && !p.keepKey);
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

    const ConfigJob job = read_config_job(ini, kProgramDir);
    check(same(job, read_config_job(ini, kProgramDir)));

    check_entry_paths(job.pack.entries471, ini.GetSection("CODE471_OPTION"));
    check_entry_paths(job.pack.entries472, ini.GetSection("CODE472_OPTION"));
    check_loader_entries(job, ini);
    check_words(job, ini);
    check_values(job, ini);
    return 0;
}
