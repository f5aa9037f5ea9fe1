// The configuration-file pack: a whole pack job, and optionally the idblock
// built from its image, described by one INI file.

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/params.h"
#include "idblock/from_loader.h"
#include "ini/ini.h"
#include "loader/packer.h"
#include "util/console.h"
#include "util/host.h"
#include "util/text.h"

namespace {

using cm::cmIniFileA;
using Section = cmIniFileA::cmIniSectionA;

// Numbered keys use one suffix character, 0x31 + i for position i; past 207
// positions that character would leave the byte range, so counts stop there.
constexpr std::int32_t kMaxNumberedKeys = 0xFF - 0x31 + 1;

// Loader files copied into the program's directory under their entry names.
// They are temporary: the destructor removes them on every way out.
class TemporaryCopies {
public:
    TemporaryCopies() = default;
    TemporaryCopies(const TemporaryCopies&) = delete;
    TemporaryCopies& operator=(const TemporaryCopies&) = delete;
    ~TemporaryCopies() { remove_all(); }
    void add(const std::string& path) { m_paths.push_back(path); }
    // Removes the copies in the order they were made.
    void remove_all()
    {
        for (const std::string& path : m_paths) remove_file(path);
        m_paths.clear();
    }

private:
    std::vector<std::string> m_paths;
};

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

// The entry name the packer derives from a path: after the last "/", before
// the first ".".
std::string base_name(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

// CODE471_OPTION / CODE472_OPTION: the delay and the numbered Path keys.
void read_code_section(const Section* section, std::int32_t& sleep, std::vector<std::string>& paths)
{
    const std::string num = section->GetKeyValue("NUM");
    const std::string delay = section->GetKeyValue("Sleep");
    if (!delay.empty()) sleep = read_decimal(delay);
    if (num.empty()) return;
    const std::int32_t count = numbered_count(num);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string path = section->GetKeyValue(numbered("Path", i));
        if (!path.empty()) paths.push_back(forward_slashes(path));
    }
}

}  // namespace

int config_pack(const std::string& path)
{
    if (!exist_file(path)) {
        say(path + "is not existed!");
        return -12;
    }
    cmIniFileA ini;
    if (!ini.Load(path, false)) {
        say("failed to load " + path);
        return -13;
    }

    std::string chip;
    std::string version;
    std::string output;
    std::string idbPath;
    std::vector<std::string> entries471;
    std::vector<std::string> entries472;
    std::vector<std::string> entriesLoader;
    std::uint32_t rc4Flag = 0;
    bool newIdb = false;
    bool keepKey = false;
    bool createIdb = false;
    PackParams params;
    TemporaryCopies copies;

    if (const Section* s = ini.GetSection("CHIP_NAME")) {
        const std::string name = s->GetKeyValue("NAME");
        if (!name.empty()) chip = "-" + name;
    }
    if (const Section* s = ini.GetSection("VERSION")) {
        const std::string major = s->GetKeyValue("MAJOR");
        const std::string minor = s->GetKeyValue("MINOR");
        if (!major.empty()) version = major;
        if (!minor.empty()) version += "." + minor;
    }
    if (const Section* s = ini.GetSection("OUTPUT")) {
        output = s->GetKeyValue("PATH");
        idbPath = s->GetKeyValue("IDB_PATH");
        if (idbPath.empty()) idbPath = "idblock.img";
    }
    if (const Section* s = ini.GetSection("SYSTEM")) {
        newIdb = yes(s, "NEWIDB");
        keepKey = yes(s, "KEEPCERT");
    }
    if (const Section* s = ini.GetSection("BOOT0_PARAM")) {
        for (std::size_t n = 0; n < kBoot0Words; ++n) {
            if (auto word = unsigned_number(s->GetKeyValue("WORD_" + std::to_string(n)))) params.boot0[n] = *word;
        }
    }
    if (const Section* s = ini.GetSection("BOOT1_PARAM")) {
        for (std::size_t n = 0; n < kBoot1Words; ++n) {
            if (auto word = unsigned_number(s->GetKeyValue("WORD_" + std::to_string(n)))) params.boot1[n] = *word;
        }
    }
    if (const Section* s = ini.GetSection("FLAG")) {
        rc4Flag = (yes(s, "471_RC4_OFF") ? 2u : 0u) + (yes(s, "RC4_OFF") ? 1u : 0u);
        createIdb = yes(s, "CREATE_IDB");
    }
    if (const Section* s = ini.GetSection("CODE471_OPTION")) read_code_section(s, g_471_sleep_ms, entries471);
    if (const Section* s = ini.GetSection("CODE472_OPTION")) read_code_section(s, g_472_sleep_ms, entries472);
    if (const Section* s = ini.GetSection("LOADER_OPTION")) {
        const std::string num = s->GetKeyValue("NUM");
        const std::int32_t count = num.empty() ? 0 : numbered_count(num);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string name = s->GetKeyValue(numbered("LOADER", i));
            std::string file = name.empty() ? std::string() : s->GetKeyValue(name);
            if (!file.empty() && name.find('/') != std::string::npos) {
                // The name becomes a file name in the program's directory,
                // which is created and removed again: it must not lead
                // anywhere else. No entry name can hold a "/" anyway.
                say("Error:Invalid loader name=" + name + ",an entry name cannot contain /");
                return kPackUnrepresentable;
            }
            if (!file.empty()) {
                file = forward_slashes(file);
                if (base_name(file) == name) {
                    entriesLoader.push_back(file);
                } else {
                    // The packer names entries after their files: pack a copy
                    // that bears the name the configuration asks for.
                    const std::string copy = get_program_dir() + "/" + name + ".bin";
                    copy_file(file, copy);
                    copies.add(copy);
                    entriesLoader.push_back(copy);
                }
            }
            if (i < 4) {
                if (const Section* p = ini.GetSection(numbered("LOADER", i) + "_PARAM")) {
                    params.loader[2 * i] = unsigned_number(p->GetKeyValue("LOAD_ADDR")).value_or(0xFFFFFFFFu);
                    params.loader[2 * i + 1] = unsigned_number(p->GetKeyValue("FLAG")).value_or(0u);
                }
            }
        }
    }

    if (chip.empty()) {
        say("chip is blank!");
        return -2;
    }
    chip = to_upper_ascii(chip);
    if (version.empty()) {
        say("version is blank!");
        return -3;
    }
    if (output.empty()) {
        say("output is blank");
        return -4;
    }
    if (entriesLoader.empty()) {
        say("loader entry is blank");
        return -5;
    }
    if (entries471.empty()) {
        say("471 entry is blank");
        return -6;
    }

    const int status = PackLoader(chip, version, entries471, entries472, entriesLoader, rc4Flag, newIdb, keepKey,
                                  params.boot0, params.boot1, params.loader, output);
    copies.remove_all();
    if (status != 0) return status;
    if (createIdb && !create_idb_from_loader(output, idbPath)) return -7;
    return 0;
}
