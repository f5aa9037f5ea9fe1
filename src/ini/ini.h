// SPDX-License-Identifier: MIT
#pragma once

// INI files: named sections of key=value lines, with section and key names
// matched without regard to ASCII letter case.
//
// The reader takes text line by line and never fails on content: lines that
// are neither a "[section]" header nor a "key=value" line under a section are
// skipped. The writer produces "[section]" and "key=value" lines only, either
// in name order or in the order in which sections and keys were first created.
// An INI file owns its sections and a section owns its keys; pointers handed
// out by lookups stay valid until that section or key is removed, the
// INI file is loaded again without merging, or the INI file is destroyed.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Remove the longest run of characters from set at the end of str, at its
// start, or at both ends (RTrim, then LTrim).
void RTrim(std::string& str, const std::string& set);
void LTrim(std::string& str, const std::string& set);
void Trim(std::string& str, const std::string& set);

namespace cm {

// Name order: bytes compared as unsigned values after folding A..Z to a..z
// (nothing else is folded), a name before every longer name it begins; the
// order of strcasecmp in the C locale. Names that differ only in the case of
// ASCII letters are equal. A NUL byte is an ordinary byte, so names that
// differ after one stay apart.
struct ci_less_a {
    bool operator()(const std::string& a, const std::string& b) const;
};

class cmIniFileA {
public:
    class cmIniSectionA;
    class cmIniMergeA;

    class cmIniSectionA {
    public:
        class cmIniKeyA {
        public:
            // Stores owner and name unchanged; the section that files the key
            // gives it its insertion index.
            cmIniKeyA(cmIniSectionA* section, std::string name);
            cmIniKeyA(const cmIniKeyA&) = delete;
            cmIniKeyA& operator=(const cmIniKeyA&) = delete;

            std::string GetKeyName() const { return m_keyName; }
            std::string GetValue() const { return m_value; }

            // Assigns the value exactly as given, without trimming.
            void SetValue(std::string value);

            // Renames the key within its section (name trimmed of blanks and
            // tabs). Refused, changing nothing, when the section already has
            // a key of that name in any letter case, this key included.
            bool SetKeyName(std::string name);

        private:
            friend class cmIniFileA;
            friend class cmIniSectionA;

            std::uint32_t m_index = 0;
            std::string m_keyName;
            std::string m_value;
            cmIniSectionA* m_pSection;
        };

        using KeyMap = std::map<std::string, std::unique_ptr<cmIniKeyA>, ci_less_a>;

        // Stores owner and name unchanged; the INI file that files the
        // section gives it its insertion index.
        cmIniSectionA(cmIniFileA* file, std::string name);
        ~cmIniSectionA();
        cmIniSectionA(const cmIniSectionA&) = delete;
        cmIniSectionA& operator=(const cmIniSectionA&) = delete;

        std::string GetSectionName() const { return m_sectionName; }
        const KeyMap& GetKeys() const { return m_keys; }

        // The key of that name (trimmed of blanks and tabs, any letter case),
        // or null.
        cmIniKeyA* GetKey(std::string name) const;

        // The key of that name, created with an empty value and the next
        // insertion index when missing. An existing key keeps its stored name.
        cmIniKeyA* AddKey(std::string name);

        // The key's value, or an empty string when there is no such key.
        std::string GetKeyValue(std::string key) const;

        // Finds or creates the key, then assigns the value exactly (an empty
        // value too).
        void SetKeyValue(std::string key, std::string value);

        // Renames the section within its INI file; refused like
        // cmIniKeyA::SetKeyName. The insertion index and the keys stay.
        bool SetSectionName(std::string name);

        // Destroy one key (by name, or the very key given) or all of them.
        // Keys that are not present are ignored. Later keys never reuse an
        // insertion index.
        void RemoveKey(std::string name);
        void RemoveKey(cmIniKeyA* key);
        void RemoveAllKeys();

    private:
        friend class cmIniFileA;

        std::uint32_t m_index = 0;
        cmIniFileA* m_pIniFile;
        std::string m_sectionName;
        KeyMap m_keys;
        std::uint32_t m_nextKeyIndex = 0;
    };

    // Selects merge loading through the stream extraction operator:
    // `in >> cmIniFileA::cmIniMergeA(doc)`.
    class cmIniMergeA {
    public:
        explicit cmIniMergeA(cmIniFileA& file) : m_iniFile(file) {}
        cmIniFileA& GetIniFile() const { return m_iniFile; }

    private:
        cmIniFileA& m_iniFile;
    };

    using SectionMap = std::map<std::string, std::unique_ptr<cmIniSectionA>, ci_less_a>;

    // A line the reading stepped over or merged without a word, by its
    // number (from 1) in the text of the last Load.
    struct OddLine {
        enum Kind {
            kNotAKey,            // skipped: read as neither a header nor key=value, and no comment
            kKeyBeforeSection,   // key=value before the first header
            kSectionAgain,       // a header naming a section this text named before
            kKeyAgain,           // a key this text set before in the same section
        };
        Kind kind;
        std::size_t line;
        std::size_t firstLine;  // kSectionAgain, kKeyAgain: where it was first
        std::string text;       // the stripped line
        std::string section;    // kSectionAgain, kKeyAgain: the section's name
        std::string key;        // kKeyAgain: the key's name
    };

    cmIniFileA() = default;
    ~cmIniFileA();
    cmIniFileA(const cmIniFileA&) = delete;
    cmIniFileA& operator=(const cmIniFileA&) = delete;

    // Reads the stream to its end. Without merge the INI file is emptied
    // first; with merge the text adds to it: existing sections and keys are
    // found by name and keep their stored names and insertion indexes, and
    // non-empty values replace earlier ones. Never fails on content; a stream
    // error ends the reading.
    void Load(std::istream& in, bool merge);

    // Reads a file as raw bytes. False when it cannot be opened or read, is
    // not a regular file (a device, FIFO or socket is never opened) or holds
    // more than kMaxFileBytes; the INI file is then untouched. True
    // otherwise, whatever the content.
    bool Load(const std::string& path, bool merge);
    static constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

    // Writes every section and key as "[name]" and "key=value" lines ending
    // in LF, sections and keys in name order (Save) or in insertion order
    // (SaveByOrder). Nothing else is written.
    void Save(std::ostream& out) const;
    void SaveByOrder(std::ostream& out) const;

    // Writes the sections and keys to a file through the tool's output
    // writer: the path gets the complete new file or keeps what it had. False
    // when the file cannot be created, written, closed or put in place.
    bool Save(const std::string& path, bool byOrder) const;

    const SectionMap& GetSections() const { return m_sections; }

    // The odd lines of the text the last Load read, in order.
    const std::vector<OddLine>& GetOddLines() const { return m_oddLines; }

    // The section of that name (trimmed of blanks and tabs, any letter case),
    // or null.
    cmIniSectionA* GetSection(std::string name) const;

    // The section of that name, created with the next insertion index when
    // missing. An existing section keeps its stored name.
    cmIniSectionA* AddSection(std::string name);

    // The value of a key, or an empty string when the section or key is
    // missing.
    std::string GetKeyValue(std::string section, std::string key) const;

    // Finds or creates the section and the key, then assigns the value
    // exactly (an empty value too).
    void SetKeyValue(std::string section, std::string key, std::string value);

    // SetSectionName / SetKeyName on the section or key found by the old
    // name; false when it is missing or the rename is refused.
    bool RenameSection(std::string oldName, std::string newName);
    bool RenameKey(std::string section, std::string oldKey, std::string newKey);

    // Destroy one section with its keys (by name, or the very section given)
    // or all of them. Sections that are not present are ignored. Later
    // sections never reuse an insertion index.
    void RemoveSection(std::string name);
    void RemoveSection(cmIniSectionA* section);
    void RemoveAllSections();

private:
    SectionMap m_sections;
    std::uint32_t m_nextSectionIndex = 0;
    std::vector<OddLine> m_oddLines;
};

}  // namespace cm

// Load(in, false) and Load(in, true); both return the stream.
std::istream& operator>>(std::istream& in, cm::cmIniFileA& file);
std::istream& operator>>(std::istream& in, cm::cmIniFileA::cmIniMergeA merge);

// Save(out); returns the stream.
std::ostream& operator<<(std::ostream& out, const cm::cmIniFileA& file);
