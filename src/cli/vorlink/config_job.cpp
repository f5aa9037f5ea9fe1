// SPDX-License-Identifier: MIT
// The job a configuration file describes: every key the configuration-file
// pack reads, taken from the parsed document.

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/config_job.h"
#include "cli/vorlink/pack_job.h"
#include "cli/vorlink/strict.h"
#include "idblock/from_loader.h"
#include "ini/ini.h"
#include "loader/packer.h"
#include "cli/vorlink/console.h"
#include "cli/vorlink/words.h"
#include "util/host.h"
#include "util/input_guard.h"
#include "util/text.h"

namespace vorlink_cli {

namespace {

using cm::cmIniFileA;
using Section = cmIniFileA::cmIniSectionA;

// Numbered keys use one suffix character, 0x31 + i for position i; past 207
// positions that character would leave the byte range, so counts stop there.
constexpr std::int32_t kMaxNumberedKeys = 0xFF - 0x31 + 1;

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

// The same number as strict mode wants it: decimal, 0x hexadecimal or 0
// octal, no blank and no sign, within 32 bits.
bool strict_unsigned(const std::string& text)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    return *end == '\0' && errno == 0 && value <= 0xFFFFFFFFull;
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

// Every section and key lookup of the reading goes through here. With
// findings (strict mode) it remembers what was read and records each value
// that is not of its form, so that what was never read can be named after.
class Reader {
public:
    Reader(const cmIniFileA& ini, StrictFindings* findings) : m_ini(ini), m_findings(findings) {}

    const Section* section(const std::string& name)
    {
        const Section* s = m_ini.GetSection(name);
        if (s != nullptr && m_findings != nullptr) m_read[s->GetSectionName()];
        return s;
    }
    bool has(const Section* s, const std::string& key)
    {
        note(s, key);
        return s->GetKey(key) != nullptr;
    }
    std::string value(const Section* s, const std::string& key)
    {
        note(s, key);
        std::string text = s->GetKeyValue(key);
        if (text.empty() && m_findings != nullptr && s->GetKey(key) != nullptr) {
            m_findings->add(where(s, key) + " is empty");
        }
        // A path reaches the system only up to its first NUL byte: said,
        // never cut here in silence.
        if (m_findings != nullptr && text.find('\0') != std::string::npos) {
            m_findings->add(where(s, key) + "=" + printable(text) + " holds a NUL byte",
                            StrictFindings::Without::taken);
        }
        return text;
    }
    // "true" in any letter case, nothing else.
    bool yes(const Section* s, const char* key)
    {
        const std::string text = to_lower_ascii(value(s, key));
        if (!text.empty() && text != "true" && text != "false") bad(s, key, "is not true or false");
        return text == "true";
    }
    std::optional<std::uint32_t> number(const Section* s, const std::string& key)
    {
        const std::string text = value(s, key);
        if (!text.empty() && !strict_unsigned(text)) bad(s, key, "is not an unsigned 32-bit number");
        return unsigned_number(text);
    }
    // NUM: how many numbered keys to read.
    std::int32_t count(const Section* s, const char* key)
    {
        const std::string text = value(s, key);
        if (!text.empty() && !all_digits(text)) bad(s, key, "is not a whole decimal number");
        return text.empty() ? 0 : numbered_count(text);
    }
    // A numbered key below NUM must be there.
    std::string needed(const Section* s, const std::string& key, const std::string& why)
    {
        if (!has(s, key) && m_findings != nullptr) {
            m_findings->add(where(s, key) + " is missing (" + why + ")");
        }
        return value(s, key);
    }
    void delay(const Section* s, const char* key, const std::string& text)
    {
        if (m_findings != nullptr) check_delay_text(where(s, key) + "=", text, *m_findings);
    }
    void version(const std::string& text)
    {
        if (m_findings != nullptr && !text.empty()) check_version_text("[VERSION] version ", text, *m_findings);
    }

    // Every line of the file the reader stepped over or merged.
    void report_odd_lines()
    {
        if (m_findings == nullptr) return;
        for (const cmIniFileA::OddLine& odd : m_ini.GetOddLines()) {
            const std::string line = "line " + std::to_string(odd.line);
            const std::string lines = "(lines " + std::to_string(odd.firstLine) + " and " + std::to_string(odd.line) + ")";
            switch (odd.kind) {
            case cmIniFileA::OddLine::kNotAKey:
                m_findings->add(line + " \"" + printable(odd.text) + "\" is skipped, read as neither [section] nor key=value");
                break;
            case cmIniFileA::OddLine::kKeyBeforeSection:
                m_findings->add(line + " \"" + printable(odd.text) + "\" stands before any [section]");
                break;
            case cmIniFileA::OddLine::kSectionAgain:
                m_findings->add(section_named(odd.section) + " is given twice " + lines);
                break;
            case cmIniFileA::OddLine::kKeyAgain:
                m_findings->add(key_named(odd.section, odd.key) + " is given twice " + lines);
                break;
            }
        }
    }

    // Every section and key of the file that the reading never looked at.
    void report_unread()
    {
        if (m_findings == nullptr) return;
        for (const auto& [name, s] : m_ini.GetSections()) {
            const auto read = m_read.find(name);
            if (read == m_read.end()) {
                m_findings->add(section_named(name) + " is not one vorlink reads");
                continue;
            }
            for (const auto& [key, k] : s->GetKeys()) {
                if (read->second.count(key) == 0) {
                    m_findings->add(key_named(name, key) + " is not a key vorlink reads");
                }
            }
        }
    }

private:
    void note(const Section* s, const std::string& key)
    {
        if (m_findings != nullptr) m_read[s->GetSectionName()].insert(key);
    }
    // Appended piece by piece: "[" + name + ... trips a false -Wrestrict
    // warning of GCC 12 at -O2.
    static std::string key_named(const std::string& section, const std::string& key)
    {
        std::string text = "[";
        text += printable(section);
        text += "] ";
        text += printable(key);
        return text;
    }
    static std::string section_named(const std::string& section)
    {
        std::string text = "section [";
        text += printable(section);
        text += "]";
        return text;
    }
    std::string where(const Section* s, const std::string& key) { return key_named(s->GetSectionName(), key); }
    void bad(const Section* s, const std::string& key, const char* what)
    {
        if (m_findings != nullptr) m_findings->add(where(s, key) + "=" + printable(s->GetKeyValue(key)) + " " + what);
    }

    const cmIniFileA& m_ini;
    StrictFindings* m_findings;
    std::map<std::string, std::set<std::string, cm::ci_less_a>, cm::ci_less_a> m_read;
};

// CODE471_OPTION / CODE472_OPTION: the delay and the numbered Path keys.
void read_code_section(Reader& in, const Section* section, std::optional<std::int32_t>& sleep,
                       std::vector<loader::PackEntry>& entries)
{
    const std::string num = in.value(section, "NUM");
    const std::string delay = in.value(section, "Sleep");
    if (!delay.empty()) in.delay(section, "Sleep", delay);
    if (!delay.empty()) sleep = read_decimal(delay);
    if (num.empty()) return;
    const std::int32_t count = in.count(section, "NUM");
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string path = in.needed(section, numbered("Path", i), "NUM=" + num);
        if (!path.empty()) entries.push_back(loader::PackEntry::file(forward_slashes(path)));
    }
}

}  // namespace

ConfigJob read_config_job(const cmIniFileA& ini, StrictFindings* findings)
{
    ConfigJob config;
    idblock::PackJob& pack = config.pack;
    loader::PackRequest& job = pack.request;
    Reader in(ini, findings);
    in.report_odd_lines();

    if (const Section* s = in.section("CHIP_NAME")) {
        const std::string name = in.value(s, "NAME");
        if (!name.empty()) job.chip = "-" + name;
    }
    if (const Section* s = in.section("VERSION")) {
        const std::string major = in.value(s, "MAJOR");
        const std::string minor = in.value(s, "MINOR");
        if (!major.empty()) job.version = major;
        if (!minor.empty()) job.version += "." + minor;
        in.version(job.version);
    }
    if (const Section* s = in.section("OUTPUT")) {
        job.output = in.value(s, "PATH");
        config.idbPath = in.value(s, "IDB_PATH");
        if (config.idbPath.empty()) config.idbPath = "idblock.img";
    }
    if (const Section* s = in.section("SYSTEM")) {
        job.newIdb = in.yes(s, "NEWIDB");
        pack.keepKey = in.yes(s, "KEEPCERT");
    }
    if (const Section* s = in.section("BOOT0_PARAM")) {
        for (std::size_t n = 0; n < idblock::kHeadBoot0Words; ++n) {
            if (auto word = in.number(s, "WORD_" + std::to_string(n))) pack.params.boot0[n] = *word;
        }
    }
    if (const Section* s = in.section("BOOT1_PARAM")) {
        for (std::size_t n = 0; n < idblock::kHeadBoot1Words; ++n) {
            if (auto word = in.number(s, "WORD_" + std::to_string(n))) pack.params.boot1[n] = *word;
        }
    }
    if (const Section* s = in.section("FLAG")) {
        job.rc4 = loader::Rc4Flag{in.yes(s, "RC4_OFF"), in.yes(s, "471_RC4_OFF")};
        config.createIdb = in.yes(s, "CREATE_IDB");
    }
    if (const Section* s = in.section("CODE471_OPTION")) read_code_section(in, s, config.sleep471, job.entries471);
    if (const Section* s = in.section("CODE472_OPTION")) read_code_section(in, s, config.sleep472, job.entries472);
    if (const Section* s = in.section("LOADER_OPTION")) {
        const std::string num = in.value(s, "NUM");
        const std::int32_t count = num.empty() ? 0 : in.count(s, "NUM");
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string key = numbered("LOADER", i);
            const std::string name = in.needed(s, key, "NUM=" + num);
            std::string file = name.empty() ? std::string() : in.needed(s, name, "named by " + key);
            if (!file.empty() && name.find('/') != std::string::npos) {
                // No entry name holds a "/": the packer never derives one,
                // and such an entry could not be unpacked into a file.
                config.refusedLoaderName = name;
                return config;
            }
            if (!file.empty()) {
                // Packed straight from the file under the name the LOADER key
                // gives, whatever the file is called.
                job.entriesLoader.push_back(loader::PackEntry::file(name, forward_slashes(file)));
            }
            if (i < 4) {
                if (const Section* p = in.section(key + "_PARAM")) {
                    pack.params.loader[2 * i] = in.number(p, "LOAD_ADDR").value_or(0xFFFFFFFFu);
                    pack.params.loader[2 * i + 1] = in.number(p, "FLAG").value_or(0u);
                }
            }
        }
    }
    in.report_unread();
    return config;
}

}  // namespace vorlink_cli
