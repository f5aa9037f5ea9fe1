// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/options.h"
#include "cli/vorlink/console.h"
#include "loader/chip.h"

namespace vorlink_cli {

namespace {

// Takes the array by reference, so N and the end of the loop come from the initializer: a line
// added to a kLines table is printed with no count or terminator to update.
template <std::size_t N>
void say_all(const char* const (&lines)[N])
{
    for (const char* line : lines) say(line);
}

// After a command's own lines: its long options, read from its table, one a
// line with the short letter each stands for.
void say_long_options(const option* table)
{
    say("LONG OPTIONS:");
    // The table arrives as a bare pointer, so its end is the row with a null name, the same end
    // mark getopt_long needs. Without that row the loop would run past the array.
    for (const option* row = table; row->name != nullptr; ++row) {
        std::string line = std::string("\t  --") + row->name;
        // val tells two sorts of row apart: the four constants have their own text here, and every
        // other value is taken as the character code of a short letter.
        switch (row->val) {
        case kDepfileOption:
            // The argument is written into the text because has_arg is only looked at in the
            // default case.
            line += "=FILE\twrite what the run read as make dependencies";
            break;
        case kStrictOption:
            line += "\trefuse the run on any mistake it would pass over";
            break;
        case kQuietOption:
            line += "\tprint nothing but what failed";
            break;
        case kHelpOption:
            line += "\tprint this help (also -h)";
            break;
        default:
            // Only a required argument is marked; an optional one would be listed like an option
            // without any. A row "name" with val 'x' and a required argument prints
            // "--name=VALUE", a tab and "as -x".
            if (row->has_arg == required_argument) line += "=VALUE";
            line += std::string("\tas -") + static_cast<char>(row->val);
            break;
        }
        say(line);
    }
}

// "0x30": a chip code as the tables write it.
std::string hex_code(std::uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", code);
    return text;
}

}  // namespace

void usage()
{
    static const char* const kLines[] = {
        "NAME",
        "\tvorlink - Generating loader tool",
        "SYNOPSIS",
        "\tvorlink pack [...]",
        "\tvorlink unpack [...]",
        "\tvorlink idb [...]",
        "DESCRIPTION",
        "\tThis tool can support to pack and unpack format of qx loader",
        "\tyou can input vorlink pack to get more help of pack",
        "\tyou can input vorlink unpack to get more help of unpack",
        "\tyou can input vorlink idb to get more help of idb",
        "\tvorlink FILE.ini [--strict] [--quiet] [--depfile FILE] [--input-dir DIR]",
        "\t    packs the image (and builds its idblock) as the configuration file says",
        "\tvorlink --version prints the version",
        "\tvorlink-inspect lists, verifies, extracts and compares images (vorlink-inspect --help)",
    };
    say_all(kLines);
}

void pack_usage()
{
    static const char* const kLines[] = {
        "Function",
        "\tvorlink  - packing loader",
        "SYNOPSIS",
        "\tvorlink [-c:v:1:2:3:r:o:d:s:p:q:l:kn]",
        "OPTIONS:",
        "\t  -c\tset chip flag,flag starts with -QX",
        "\t  -v\tset loader version,format like as xx.xx",
        "\t  -1\t471 entry can set more times",
        "\t  -2\t472 entry can set more times",
        "\t  -3\tloader entry can set more times",
        "\t  -r\trc4 flag,value can be [0|1|2|3]",
        "\t    \tflag=0, enable rc4 on all entrys",
        "\t    \tflag=1, disable rc4 on loader entrys",
        "\t    \tflag=2, disable rc4 on 471 and 472 entrys",
        "\t    \tflag=3, disable rc4 on all entrys",
        "\t  -n\tnew idb flag",
        "\t  -k\tkeep the second key reserved",
        "\t  -p\tboot0 parameter binary file",
        "\t  -q\tboot1 parameter binary file",
        "\t  -l\tloader image parameter binary file",
        "\t  -d\t471 sleep ms",
        "\t  -s\t472 sleep ms",
        "\t  -o\tset output file",
    };
    say_all(kLines);
    say_long_options(pack_long_options);
    say("CHIP NAMES (-c, any letter case; another -QX or -QY name is packed from its characters):");
    for (const loader::KnownChip& chip : loader::known_chips()) say(std::string("\t  ") + chip.name + "\t" + hex_code(chip.code));
}

void unpack_usage()
{
    static const char* const kLines[] = {
        "Function",
        "\tvorlink  - unpacking loader",
        "SYNOPSIS",
        "\tvorlink [-i:o:]",
        "OPTIONS:",
        "\t  -i\tset loader to unpack",
        "\t  -o\tset output directory for saving",
    };
    say_all(kLines);
    say_long_options(unpack_long_options);
}

void idb_usage()
{
    static const char* const kLines[] = {
        "Function",
        "\tvorlink  - creating idblock binary",
        "SYNOPSIS",
        "\tvorlink [-o:nl]...",
        "OPTIONS:",
        "\t  -n\tflag to create new idblock",
        "\t  -l\tflag to tell input file is loader",
        "\t  -o\toutput file",
    };
    say_all(kLines);
    say_long_options(idb_long_options);
}

}  // namespace vorlink_cli
