// The configuration-file pack: a whole pack job, and optionally the idblock
// built from its image, described by one INI file.

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/config_job.h"
#include "cli/params.h"
#include "idblock/from_loader.h"
#include "ini/ini.h"
#include "loader/packer.h"
#include "util/console.h"
#include "util/host.h"
#include "util/input_guard.h"
#include "util/text.h"

namespace {

using cm::cmIniFileA;
using Section = cmIniFileA::cmIniSectionA;

// Numbered keys use one suffix character, 0x31 + i for position i; past 207
// positions that character would leave the byte range, so counts stop there.
constexpr std::int32_t kMaxNumberedKeys = 0xFF - 0x31 + 1;

// "true" in any letter case, nothing else.
bool yes(const Section* section, const char* key)
{
    return to_lower_ascii(section->GetKeyValue(key)) == "true";
}

// strtoul with base 0, accepted only when the number runs to the very end.
std::optional<std::uint32_t> unsigned_number(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// How many numbered keys a NUM value asks for: 0 or less reads nothing.
std::int32_t numbered_count(const std::string& num)
{
    const std::int32_t count = read_decimal(num);
    if (count <= 0) return 0;
    return count > kMaxNumberedKeys ? kMaxNumberedKeys : count;
}

std::string numbered(const char* prefix, std::int32_t i)
{
    return std::string(prefix) + static_cast<char>(0x31 + i);
}

// CODE471_OPTION / CODE472_OPTION: the delay and the numbered Path keys.
void read_code_section(const Section* section, std::optional<std::int32_t>& sleep, std::vector<PackEntry>& entries)
{
    const std::string num = section->GetKeyValue("NUM");
    const std::string delay = section->GetKeyValue("Sleep");
    if (!delay.empty()) sleep = read_decimal(delay);
    if (num.empty()) return;
    const std::int32_t count = numbered_count(num);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string path = section->GetKeyValue(numbered("Path", i));
        if (!path.empty()) entries.push_back(PackEntry::file(forward_slashes(path)));
    }
}

}  // namespace

ConfigJob read_config_job(const cmIniFileA& ini)
{
    ConfigJob config;
    PackJob& job = config.pack;

    if (const Section* s = ini.GetSection("CHIP_NAME")) {
        const std::string name = s->GetKeyValue("NAME");
        if (!name.empty()) job.chip = "-" + name;
    }
    if (const Section* s = ini.GetSection("VERSION")) {
        const std::string major = s->GetKeyValue("MAJOR");
        const std::string minor = s->GetKeyValue("MINOR");
        if (!major.empty()) job.version = major;
        if (!minor.empty()) job.version += "." + minor;
    }
    if (const Section* s = ini.GetSection("OUTPUT")) {
        job.output = s->GetKeyValue("PATH");
        config.idbPath = s->GetKeyValue("IDB_PATH");
        if (config.idbPath.empty()) config.idbPath = "idblock.img";
    }
    if (const Section* s = ini.GetSection("SYSTEM")) {
        job.newIdb = yes(s, "NEWIDB");
        job.keepKey = yes(s, "KEEPCERT");
    }
    if (const Section* s = ini.GetSection("BOOT0_PARAM")) {
        for (std::size_t n = 0; n < kBoot0Words; ++n) {
            if (auto word = unsigned_number(s->GetKeyValue("WORD_" + std::to_string(n)))) job.params.boot0[n] = *word;
        }
    }
    if (const Section* s = ini.GetSection("BOOT1_PARAM")) {
        for (std::size_t n = 0; n < kBoot1Words; ++n) {
            if (auto word = unsigned_number(s->GetKeyValue("WORD_" + std::to_string(n)))) job.params.boot1[n] = *word;
        }
    }
    if (const Section* s = ini.GetSection("FLAG")) {
        job.rc4Flag = (yes(s, "471_RC4_OFF") ? 2u : 0u) + (yes(s, "RC4_OFF") ? 1u : 0u);
        config.createIdb = yes(s, "CREATE_IDB");
    }
    if (const Section* s = ini.GetSection("CODE471_OPTION")) read_code_section(s, config.sleep471, job.entries471);
    if (const Section* s = ini.GetSection("CODE472_OPTION")) read_code_section(s, config.sleep472, job.entries472);
    if (const Section* s = ini.GetSection("LOADER_OPTION")) {
        const std::string num = s->GetKeyValue("NUM");
        const std::int32_t count = num.empty() ? 0 : numbered_count(num);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string name = s->GetKeyValue(numbered("LOADER", i));
            std::string file = name.empty() ? std::string() : s->GetKeyValue(name);
            if (!file.empty() && name.find('/') != std::string::npos) {
                // No entry name holds a "/": the packer never derives one,
                // and such an entry could not be unpacked into a file.
                config.refusedLoaderName = name;
                return config;
            }
            if (!file.empty()) {
                // Packed straight from the file under the name the LOADER key
                // gives, whatever the file is called.
                job.entriesLoader.push_back(PackEntry::file(name, forward_slashes(file)));
            }
            if (i < 4) {
                if (const Section* p = ini.GetSection(numbered("LOADER", i) + "_PARAM")) {
                    job.params.loader[2 * i] = unsigned_number(p->GetKeyValue("LOAD_ADDR")).value_or(0xFFFFFFFFu);
                    job.params.loader[2 * i + 1] = unsigned_number(p->GetKeyValue("FLAG")).value_or(0u);
                }
            }
        }
    }
    return config;
}

int config_pack(const std::string& path)
{
    if (const int status = check_release_time(); status != 0) return status;
    if (!exist_file(path)) {
        say(path + "is not existed!");
        return -12;
    }
    cmIniFileA ini;
    if (!ini.Load(path, false)) {
        say("failed to load " + path);
        return -13;
    }

    ConfigJob config = read_config_job(ini);
    if (config.sleep471) g_471_sleep_ms = *config.sleep471;
    if (config.sleep472) g_472_sleep_ms = *config.sleep472;
    if (config.refusedLoaderName) {
        say("Error:Invalid loader name=" + *config.refusedLoaderName + ",an entry name cannot contain /");
        return kPackUnrepresentable;
    }

    PackJob& job = config.pack;
    InputSet configFile;
    configFile.add(path);
    if (const int status = check_pack_job(job); status != 0) return status;
    if (const int status = check_output_apart(job, configFile); status != 0) return status;
    if (const int status = run_pack_job(job); status != 0) return status;
    if (!config.createIdb) return 0;
    // The idblock is built from the new image: it must not replace that, an
    // entry file or the configuration file.
    InputSet idbInputs = configFile;
    add_entry_files(job, idbInputs);
    idbInputs.add(job.output);
    if (output_is_input(config.idbPath, idbInputs) || !create_idb_from_loader(job.output, config.idbPath)) return -7;
    return 0;
}
