// SPDX-License-Identifier: MIT
#pragma once

// Strict mode: mistakes that the commands otherwise step over (an unknown
// option, a stray argument, a value read only up to its first bad
// character, a key or section nothing reads, a line of a configuration file
// that is no key) refuse the run instead, before any output is opened. Asked
// for with --strict (after the command word, or among a configuration
// file's further arguments) or with VORLINK_STRICT set to anything but ""
// or "0". Without it every command behaves as it always has, and says each
// mistake it steps over on standard error (warn).

#include <string>
#include <unordered_set>
#include <vector>

#include "cli/vorlink/statuses.h"
#include "loader/packer.h"

namespace vorlink_cli {

// The status of a run refused in strict mode.
inline constexpr int kStrictRefused = status::kStrictRefused;

// The value --strict has in the commands' long option tables.
inline constexpr int kStrictOption = 0x100;

// True when VORLINK_STRICT asks for strict mode.
bool strict_from_environment();

// What strict mode found wrong, one phrase each naming the option, word,
// section or key.
class StrictFindings {
public:
    // What the run does with what was found, without strict mode.
    enum class Without {
        steppedOver,  // leaves it out ("..., ignored (--strict refuses it)")
        taken,        // goes on with it as given, which is what the warning says
    };
    // The same problem found twice is named once.
    void add(std::string problem, Without without = Without::steppedOver);
    bool empty() const { return m_problems.empty(); }
    const std::vector<std::string>& problems() const { return m_problems; }
    // Prints "Error:strict mode: <problem>" for each; kStrictRefused.
    int refuse() const;
    // Strict: refuse() when anything was found. Otherwise a warning for each
    // (warn for what is stepped over, note for what is taken) and 0: the run
    // goes on as it always has.
    int settle(bool strict) const;

private:
    std::vector<std::string> m_problems;     // in the order found
    std::vector<Without> m_without;          // beside each
    std::unordered_set<std::string> m_seen;  // the same, to name each once
};

// True when text is one or more decimal digits and nothing else.
bool all_digits(const std::string& text);

// Value checks shared by the pack command and the configuration file. Each
// adds a finding, `what` followed by the text ("rc4 flag 5 ...", "[X] Sleep=10ms
// ..."), when text is not of its form.
// MAJOR or MAJOR.MINOR, decimal digits only, each 0-255.
void check_version_text(const std::string& what, const std::string& text, StrictFindings& findings);
// A chip name the table knows; another that packs to a code (from its
// characters) is a finding naming the code it packs to. The one that packs to
// none fails the run anyway.
void check_chip_text(const std::string& chip, StrictFindings& findings);
// Inputs that are not what the command takes, told by their first sector (a
// file that cannot be read is left to the run, which says so): idb's inputs
// that are a loader image or an idblock already, idb -l's input that is no
// loader image, a pack entry that is itself a loader image.
void check_idb_inputs(const std::vector<std::string>& files, bool fromLoader, StrictFindings& findings);
void check_pack_entries(const std::vector<std::string>& files, StrictFindings& findings);
// Loader entries of which none is named FlashData or none FlashBoot (in any
// letter case), without a FlashHead among them or made by -n: idb -l builds
// no idblock of the image. The finding names the entries and `rule`, how
// they got their names; the pack goes on with them (a loader image may hold
// what it likes). Nothing for no loader entries, which the pack refuses.
void check_loader_entry_names(const std::vector<loader::PackEntry>& entries, bool newIdb, const std::string& rule,
                              StrictFindings& findings);
// The rule of each pack path: `-3 FILE`, and a configuration file's LOADERn.
inline constexpr const char* kNamedByFile = "an entry is named by its file name up to the first dot";
inline constexpr const char* kNamedByLoaderKey = "an entry is named by the value of its LOADERn key";
// 0, 1, 2 or 3.
void check_rc4_flag_text(const std::string& what, const std::string& text, StrictFindings& findings);
// A decimal integer (an optional sign, digits) that fits a signed 32-bit value.
void check_delay_text(const std::string& what, const std::string& text, StrictFindings& findings);

}  // namespace vorlink_cli
