// SPDX-License-Identifier: MIT
#include "ini/ini.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "util/file.h"
#include "util/output.h"
#include "util/input_guard.h"

namespace {

// Names are trimmed of these; a line's end loses these too, which removes the
// CR of a CR-LF line end.
const std::string kBlanks = " \t";
const std::string kLineEnd = " \t\r\n";

// Folds only A to Z, whatever the locale. Bytes from 0x80 up pass unchanged, so accented letters
// still differ by case.
unsigned char fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Writes the bytes as they are, untouched by the stream's width or fill.
void put(std::ostream& out, std::string_view text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void RTrim(std::string& str, const std::string& set)
{
    const std::size_t last = str.find_last_not_of(set);
    // npos means the string is empty or made up wholly of set, and everything goes.
    str.erase(last == std::string::npos ? 0 : last + 1);
}

void LTrim(std::string& str, const std::string& set)
{
    // When nothing but set is left the search gives npos, and erase(0, npos) empties the string.
    str.erase(0, str.find_first_not_of(set));
}

void Trim(std::string& str, const std::string& set)
{
    RTrim(str, set);
    LTrim(str, set);
}

namespace cm {

// Orders names by folded bytes: "Key" and "KEY" count as equal, since neither is less than the
// other. Bytes are compared unsigned, so those from 0x80 up sort after ASCII.
bool ci_less_a::operator()(const std::string& a, const std::string& b) const
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char ca = fold(static_cast<unsigned char>(a[i]));
        const unsigned char cb = fold(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    // With the common part equal, the shorter name comes first: "key" before "Keys".
    return a.size() < b.size();
}

// ---- keys ------------------------------------------------------------------

cmIniFileA::cmIniSectionA::cmIniKeyA::cmIniKeyA(cmIniSectionA* section, std::string name)
    : m_keyName(std::move(name)), m_pSection(section)
{
}

// Stored as given: unlike names, values are not trimmed.
void cmIniFileA::cmIniSectionA::cmIniKeyA::SetValue(std::string value)
{
    m_value = std::move(value);
}

// Fails when the name is already taken in the section, which includes the key's present name,
// because the search then finds the key itself. On failure nothing changes.
bool cmIniFileA::cmIniSectionA::cmIniKeyA::SetKeyName(std::string name)
{
    Trim(name, kBlanks);
    if (m_pSection == nullptr) return false;
    KeyMap& keys = m_pSection->m_keys;
    if (keys.find(name) != keys.end()) return false;
    const auto own = keys.find(m_keyName);
    // The entry must hold this very object; otherwise the extraction below would rename some other
    // key.
    if (own == keys.end() || own->second.get() != this) return false;

    // Refile the same node under the new name: the key object never moves.
    std::string filed = name;
    // Both strings exist before the node leaves the map, so from here on they are only moved, and
    // no failed allocation can lose the key. m_index stays, so SaveByOrder keeps the key's place.
    auto node = keys.extract(own);
    node.key() = std::move(filed);
    m_keyName = std::move(name);
    // Cannot collide, as the name was found free above.
    keys.insert(std::move(node));
    return true;
}

// ---- sections --------------------------------------------------------------

cmIniFileA::cmIniSectionA::cmIniSectionA(cmIniFileA* file, std::string name)
    : m_pIniFile(file), m_sectionName(std::move(name))
{
}

cmIniFileA::cmIniSectionA::~cmIniSectionA()
{
    RemoveAllKeys();
}

// The section keeps ownership: the pointer is good until the key is removed or the section goes. A
// rename does not invalidate it.
cmIniFileA::cmIniSectionA::cmIniKeyA* cmIniFileA::cmIniSectionA::GetKey(std::string name) const
{
    Trim(name, kBlanks);
    const auto it = m_keys.find(name);
    return it == m_keys.end() ? nullptr : it->second.get();
}

cmIniFileA::cmIniSectionA::cmIniKeyA* cmIniFileA::cmIniSectionA::AddKey(std::string name)
{
    Trim(name, kBlanks);
    // An existing key is returned with its value, index and spelling unchanged.
    if (const auto it = m_keys.find(name); it != m_keys.end()) return it->second.get();
    // The key copies the name here, because the original is moved into the map below. In the same
    // way, the plain pointer is taken before the owner is moved.
    auto key = std::make_unique<cmIniKeyA>(this, name);
    key->m_index = m_nextKeyIndex;
    cmIniKeyA* const added = key.get();
    m_keys.emplace(std::move(name), std::move(key));
    // Raised only once the key is filed. Removing keys does not lower it, so a key added later
    // still sorts after those present.
    ++m_nextKeyIndex;
    return added;
}

std::string cmIniFileA::cmIniSectionA::GetKeyValue(std::string key) const
{
    const cmIniKeyA* const found = GetKey(std::move(key));
    // A missing key and a key with an empty value give the same result; use GetKey to tell them
    // apart.
    return found == nullptr ? std::string() : found->m_value;
}

// Creates the key when missing. An empty value does replace an old one here, unlike in Load.
void cmIniFileA::cmIniSectionA::SetKeyValue(std::string key, std::string value)
{
    AddKey(std::move(key))->SetValue(std::move(value));
}

// Follows the same steps as SetKeyName, one level up. The section object stays where it is, so its
// keys and any pointers to them remain valid.
bool cmIniFileA::cmIniSectionA::SetSectionName(std::string name)
{
    Trim(name, kBlanks);
    if (m_pIniFile == nullptr) return false;
    SectionMap& sections = m_pIniFile->m_sections;
    if (sections.find(name) != sections.end()) return false;
    const auto own = sections.find(m_sectionName);
    // Guards against moving another section that is filed under this name.
    if (own == sections.end() || own->second.get() != this) return false;

    std::string filed = name;
    auto node = sections.extract(own);
    node.key() = std::move(filed);
    m_sectionName = std::move(name);
    sections.insert(std::move(node));
    return true;
}

void cmIniFileA::cmIniSectionA::RemoveKey(std::string name)
{
    Trim(name, kBlanks);
    m_keys.erase(name);
}

// The key must still exist, since its name is read for the search. Comparing addresses keeps a key
// of another section from removing its namesake here.
void cmIniFileA::cmIniSectionA::RemoveKey(cmIniKeyA* key)
{
    if (key == nullptr) return;
    const auto it = m_keys.find(key->m_keyName);
    if (it != m_keys.end() && it->second.get() == key) m_keys.erase(it);
}

void cmIniFileA::cmIniSectionA::RemoveAllKeys()
{
    m_keys.clear();
}

// ---- INI file --------------------------------------------------------------

cmIniFileA::~cmIniFileA()
{
    RemoveAllSections();
}

// One pass over the lines, with current carrying the last header's section. Sections and keys are
// found or added by name, so a merge overwrites values key by key and keeps whatever the text does
// not mention.
void cmIniFileA::Load(std::istream& in, bool merge)
{
    if (!merge) RemoveAllSections();
    // Cleared for a merge too: the list describes the latest text only.
    m_oddLines.clear();

    // Null until this text has its own header, so even in a merge a key on the first line joins no
    // earlier section.
    cmIniSectionA* current = nullptr;
    std::string line;
    std::size_t number = 0;
    // Where this text named each section and set each key first.
    std::map<const cmIniSectionA*, std::size_t> sectionLines;
    // Keyed by object, not by name, and started afresh for each text: a merge that sets a key from
    // an earlier load is not reported as a repeat. Nothing is removed during the pass, so the
    // pointers stay good.
    std::map<const cmIniSectionA::cmIniKeyA*, std::size_t> keyLines;
    while (std::getline(in, line)) {
        ++number;
        LTrim(line, kBlanks);
        RTrim(line, kLineEnd);
        if (line.empty()) continue;

        const std::size_t open = line.find('[');
        const std::size_t close = line.rfind(']');
        const std::size_t equals = line.find('=');
        const std::size_t hash = line.find('#');

        // A '[' before a later ']' makes a header whatever else the line
        // holds, unless a '#' comes first.
        if (open != std::string::npos && close != std::string::npos && open < close) {
            if (hash != std::string::npos && hash < open) {
                // A '#' at position 0 makes a plain comment, skipped silently; with text before
                // it, the line is noted as odd.
                if (hash != 0) m_oddLines.push_back(OddLine{OddLine::kNotAKey, number, 0, line, {}, {}});
                continue;
            }
            // Runs from the first '[' to the last ']': "[a]b]" names the section "a]b". A name
            // seen before returns the existing section, and the keys that follow are added to it.
            current = AddSection(line.substr(open + 1, close - open - 1));
            // emplace leaves an existing entry alone, so first keeps the line of the first header,
            // which the report needs.
            const auto [first, added] = sectionLines.emplace(current, number);
            if (!added) {
                m_oddLines.push_back(
                    OddLine{OddLine::kSectionAgain, number, first->second, line, current->GetSectionName(), {}});
            }
            continue;
        }

        if (equals == std::string::npos || (hash != std::string::npos && hash < equals)) {
            // Ignored; a comment when nothing stands before its '#'.
            if (hash != 0) m_oddLines.push_back(OddLine{OddLine::kNotAKey, number, 0, line, {}, {}});
            continue;
        }
        if (current == nullptr) {
            m_oddLines.push_back(OddLine{OddLine::kKeyBeforeSection, number, 0, line, {}, {}});
            continue;
        }

        // The value is kept as written: only the end of the whole line was
        // stripped. An empty value leaves an earlier one in place.
        const std::size_t valueEnd = hash == std::string::npos ? line.size() : hash;
        // AddKey trims the name, so "a = b" files the key as "a". A line starting with '=' gives a
        // key with an empty name.
        cmIniSectionA::cmIniKeyA* const key = current->AddKey(line.substr(0, equals));
        // In "a = b # c" the '=' is at 2 and the '#' at 6, so the value is the three characters "
        // b ", blanks included. For "a=" the test is 2 > 2, and the value stays.
        if (valueEnd > equals + 1) key->m_value.assign(line, equals + 1, valueEnd - equals - 1);
        const auto [first, added] = keyLines.emplace(key, number);
        if (!added) {
            m_oddLines.push_back(OddLine{OddLine::kKeyAgain, number, first->second, line,
                                         current->GetSectionName(), key->GetKeyName()});
        }
    }
}

bool cmIniFileA::Load(const std::string& path, bool merge)
{
    // The whole file is read before the loaded sections are touched, so a file that
    // cannot be read (a directory, an I/O error) leaves it as it was.
    UniqueFile file;
    if (open_input(path, file) != InputOpen::kOpened) return false;
    std::string text;
    char chunk[16384];
    for (;;) {
        // A short count means either the end or an error; ferror after the loop tells which.
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        // Appended before the size test, so memory use stays within the limit plus one chunk.
        text.append(chunk, got);
        // Counted as read, not from the size at opening: a file that grows
        // meanwhile is cut off all the same.
        if (text.size() > kMaxFileBytes) return false;
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file.get()) != 0) return false;
    file.reset();

    // Reading from memory fails only when memory runs out; let that
    // propagate rather than end the load early.
    std::istringstream in(std::move(text));
    in.exceptions(std::ios::badbit);
    // The only step that changes the loaded data; every failure above has already returned.
    Load(in, merge);
    return true;
}

// Writes in the maps' order, with the spelling held by the objects. Comments and odd lines were
// not kept by Load, so they do not come back. Names were trimmed but values were not: "a = b" is
// written as "a= b".
void cmIniFileA::Save(std::ostream& out) const
{
    for (const auto& [name, section] : m_sections) {
        put(out, "[");
        put(out, section->m_sectionName);
        put(out, "]\n");
        for (const auto& [keyName, key] : section->m_keys) {
            put(out, key->m_keyName);
            put(out, "=");
            put(out, key->m_value);
            put(out, "\n");
        }
    }
}

// Sorts pointers to the sections and keys by m_index, leaving the maps as they are. Each index is
// given out once within its container, so there are no ties for std::sort to reorder.
void cmIniFileA::SaveByOrder(std::ostream& out) const
{
    std::vector<const cmIniSectionA*> sections;
    sections.reserve(m_sections.size());
    for (const auto& entry : m_sections) sections.push_back(entry.second.get());
    std::sort(sections.begin(), sections.end(),
              [](const cmIniSectionA* a, const cmIniSectionA* b) { return a->m_index < b->m_index; });

    std::vector<const cmIniSectionA::cmIniKeyA*> keys;
    for (const cmIniSectionA* section : sections) {
        put(out, "[");
        put(out, section->m_sectionName);
        put(out, "]\n");
        // One vector serves every section, so the previous section's keys must go first.
        keys.clear();
        for (const auto& entry : section->m_keys) keys.push_back(entry.second.get());
        std::sort(keys.begin(), keys.end(),
                  [](const cmIniSectionA::cmIniKeyA* a, const cmIniSectionA::cmIniKeyA* b) {
                      return a->m_index < b->m_index;
                  });
        for (const cmIniSectionA::cmIniKeyA* key : keys) {
            put(out, key->m_keyName);
            put(out, "=");
            put(out, key->m_value);
            put(out, "\n");
        }
    }
}

bool cmIniFileA::Save(const std::string& path, bool byOrder) const
{
    // Built in memory first, so the writer gets the complete text and its size in one call.
    std::ostringstream text;
    if (byOrder) {
        SaveByOrder(text);
    } else {
        Save(text);
    }
    const std::string bytes = std::move(text).str();

    // Through the tool's one writer: the file is replaced only when complete.
    return write_output_file(path, bytes.data(), bytes.size()).ok();
}

cmIniFileA::cmIniSectionA* cmIniFileA::GetSection(std::string name) const
{
    Trim(name, kBlanks);
    const auto it = m_sections.find(name);
    return it == m_sections.end() ? nullptr : it->second.get();
}

cmIniFileA::cmIniSectionA* cmIniFileA::AddSection(std::string name)
{
    Trim(name, kBlanks);
    if (const auto it = m_sections.find(name); it != m_sections.end()) return it->second.get();
    // The section is given this file, which SetSectionName needs to reach the map it is filed in.
    auto section = std::make_unique<cmIniSectionA>(this, name);
    section->m_index = m_nextSectionIndex;
    cmIniSectionA* const added = section.get();
    m_sections.emplace(std::move(name), std::move(section));
    ++m_nextSectionIndex;
    return added;
}

std::string cmIniFileA::GetKeyValue(std::string section, std::string key) const
{
    const cmIniSectionA* const found = GetSection(std::move(section));
    // A missing section, a missing key and an empty value all give an empty string.
    return found == nullptr ? std::string() : found->GetKeyValue(std::move(key));
}

void cmIniFileA::SetKeyValue(std::string section, std::string key, std::string value)
{
    // AddSection and AddKey do not return null, so the chain needs no checks; whichever of the two
    // is missing is created.
    AddSection(std::move(section))->SetKeyValue(std::move(key), std::move(value));
}

bool cmIniFileA::RenameSection(std::string oldName, std::string newName)
{
    cmIniSectionA* const section = GetSection(std::move(oldName));
    // False when the old name is missing or the new one is taken: two sections are not merged by a
    // rename.
    return section != nullptr && section->SetSectionName(std::move(newName));
}

bool cmIniFileA::RenameKey(std::string section, std::string oldKey, std::string newKey)
{
    const cmIniSectionA* const owner = GetSection(std::move(section));
    if (owner == nullptr) return false;
    cmIniSectionA::cmIniKeyA* const key = owner->GetKey(std::move(oldKey));
    return key != nullptr && key->SetKeyName(std::move(newKey));
}

void cmIniFileA::RemoveSection(std::string name)
{
    Trim(name, kBlanks);
    m_sections.erase(name);
}

// The section must still exist, as its name is read. Once erased, pointers to it and to its keys
// are dead.
void cmIniFileA::RemoveSection(cmIniSectionA* section)
{
    if (section == nullptr) return;
    const auto it = m_sections.find(section->m_sectionName);
    if (it != m_sections.end() && it->second.get() == section) m_sections.erase(it);
}

void cmIniFileA::RemoveAllSections()
{
    // The index counter is not reset, so sections loaded afterwards continue the numbering; only
    // their relative order matters when saving.
    m_sections.clear();
}

}  // namespace cm

// Replaces what was loaded. Load reads until getline fails, so the stream comes back with its fail
// bit set even after a good load and cannot be tested for success.
std::istream& operator>>(std::istream& in, cm::cmIniFileA& file)
{
    file.Load(in, false);
    return in;
}

// The wrapper passed by value only selects this overload and leads to the file; the lines are
// merged into that file.
std::istream& operator>>(std::istream& in, cm::cmIniFileA::cmIniMergeA merge)
{
    merge.GetIniFile().Load(in, true);
    return in;
}

std::ostream& operator<<(std::ostream& out, const cm::cmIniFileA& file)
{
    // Uses the maps' order; for the order of adding, call SaveByOrder.
    file.Save(out);
    return out;
}
