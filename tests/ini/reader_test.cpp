// SPDX-License-Identifier: MIT
// The INI reader: the name order, trimming, the line rules, loading files and
// merging one text onto another.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ini/ini.h"
#include "ini_fixture.h"
#include "support/tool.h"

namespace {

using namespace ini_test;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// ---- name order and trimming -------------------------------------------------

struct OrderCase {
    std::string a;
    std::string b;
    bool less;     // a before b
    bool greater;  // b before a
};

// Each pair is compared in both directions, so a row with both flags false says the two names are
// equal to the ordering, as "Chip" and "cHIP" are.
TEST(CiLessA, FoldsAsciiLettersOnly)
{
    // Strings with a NUL inside are built with an explicit length of 3; from a plain literal,
    // std::string would stop at the NUL and the row would compare only "a".
    const OrderCase cases[] = {
        {"A", "a", false, false},
        {"Chip", "cHIP", false, false},
        {"a", "B", true, false},
        {"_", "a", true, false},  // letters fold down, past '_'
        {"_", "A", true, false},
        {"[", "A", true, false},  // 0x5B against 'a', not 'A'
        {"z", "\xE9", true, false},  // bytes compare unsigned
        {"\xC9", "\xE9", true, false},  // no folding outside A..Z
        {"", "a", true, false},
        {"ab", "abc", true, false},
        {"a", std::string("a\0b", 3), true, false},  // NUL is an ordinary byte
        {std::string("a\0b", 3), std::string("A\0c", 3), true, false},
        {std::string("A\0b", 3), std::string("a\0B", 3), false, false},
    };
    const cm::ci_less_a less;
    for (const OrderCase& c : cases) {
        EXPECT_EQ(less(c.a, c.b), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(less(c.b, c.a), c.greater) << c.b << " < " << c.a;
    }
}

struct TrimCase {
    std::string input;
    std::string set;
    std::string left;
    std::string right;
    std::string both;
};

// The set is a list of single bytes, not a substring, and bytes between two kept ones stay: "  a
// b\t " trimmed on both sides is "a b".
TEST(Trim, StripsRunsOfTheSetOnly)
{
    // A byte outside the set ends the run. In "\r x \r" with blank and tab as the set, the outer
    // CRs shield the blanks behind them, so nothing is removed.
    const TrimCase cases[] = {
        {"  a b\t ", " \t", "a b\t ", "  a b", "a b"},
        {" \t \t", " \t", "", "", ""},
        {"", " \t", "", "", ""},
        {"x", " \t", "x", "x", "x"},
        {"\r\n x \r\n", " \t\r\n", "x \r\n", "\r\n x", "x"},
        {"\r x \r", " \t", "\r x \r", "\r x \r", "\r x \r"},
        {"aaXaa", "a", "Xaa", "aaX", "X"},
    };
    for (const TrimCase& c : cases) {
        // The trims change their argument in place, so each one gets its own copy of the input;
        // with a shared string the second trim would start from the first one's result.
        std::string left = c.input;
        std::string right = c.input;
        std::string both = c.input;
        LTrim(left, c.set);
        RTrim(right, c.set);
        Trim(both, c.set);
        EXPECT_EQ(left, c.left) << '"' << c.input << '"';
        EXPECT_EQ(right, c.right) << '"' << c.input << '"';
        EXPECT_EQ(both, c.both) << '"' << c.input << '"';
    }
}

// ---- line rules ----------------------------------------------------------------

struct ReadCase {
    // Becomes the last part of the test name, so GoogleTest needs it to be unique in the table and
    // made of letters, digits and underscores.
    const char* label;
    std::string text;
    Lines expected;  // the INI file in name order, see shown()
};

class ReadLines : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadLines, GiveTheDocument)
{
    // The result comes back in name order, not text order: CrLfReadsLikeLf sets K before J, yet
    // expects J first.
    EXPECT_EQ(shown_text(GetParam().text), GetParam().expected);
}

// A bracket pair is looked for before the line is taken as a key: "PATH=dir[1]/f" opens section
// "1", the following K=v lands there and [s] stays empty. A '#' ahead of the '[' drops the whole
// line instead, even the key in "KEY=1 # see [x]". In "KEY=x # c" the blank before '#' stays in
// the value, and in "K=#2" the cut leaves an empty value, which does not replace the earlier 1.
const ReadCase kReadCases[] = {
    {"Empty", "", {}},
    {"SimpleKeys", "[s]\nA=1\nB=2\n", {"[s]", "A=<1>", "B=<2>"}},
    {"HeaderCaseAndBlanksGiveOneSection", "[ Chip ]\nA=1\n[CHIP]\nB=2\n", {"[Chip]", "A=<1>", "B=<2>"}},
    {"TabsInsideHeader", "[\tChip\t]\nA=1\n", {"[Chip]", "A=<1>"}},
    {"SectionReopenedKeepsCollecting",
     "[a]\nX=1\n[b]\nY=2\n[A]\nZ=3\n",
     {"[a]", "X=<1>", "Z=<3>", "[b]", "Y=<2>"}},
    {"LaterNonEmptyValueWins", "[s]\nK=1\nK=2\n", {"[s]", "K=<2>"}},
    {"EmptyValueKeepsEarlier", "[s]\nK=1\nk=\n", {"[s]", "K=<1>"}},
    {"KeyCaseFirstSeenIsKept", "[s]\nKey=1\nKEY=2\n", {"[s]", "Key=<2>"}},
    {"NewKeyWithEmptyValue", "[s]\nK=\n", {"[s]", "K=<>"}},
    {"FirstEqualsSplits", "[s]\nKEY=a=b\n", {"[s]", "KEY=<a=b>"}},
    {"EmptyKeyName", "[s]\n=x\n", {"[s]", "=<x>"}},
    {"ValueKeepsLeadingBlank", "[s]\nKEY = x\n", {"[s]", "KEY=< x>"}},
    {"KeyNameTrimmed", "[s]\n\t K \t=\tv\n", {"[s]", "K=<\tv>"}},
    {"CommentAfterValueKeepsBlank", "[s]\nKEY=x # c\n", {"[s]", "KEY=<x >"}},
    {"CommentRightAfterValue", "[s]\nKEY=x#c\n", {"[s]", "KEY=<x>"}},
    {"CommentOnlyValueLeavesEarlier", "[s]\nK=1\nK=#2\n", {"[s]", "K=<1>"}},
    {"CommentLinesIgnored", "[s]\n# KEY=x\nK#EY=x\n#[t]\n", {"[s]"}},
    {"SemicolonIsNotAComment", "[s]\n;K=v\n", {"[s]", ";K=<v>"}},
    {"LineWithoutEqualsIgnored", "[s]\nKEY\n[t\nt]\n", {"[s]"}},
    {"KeysBeforeFirstHeaderIgnored", "KEY=x\n[s]\nK=v\n", {"[s]", "K=<v>"}},
    {"BracketPairMakesHeader", "[s]\nPATH=dir[1]/f\nK=v\n", {"[1]", "K=<v>", "[s]"}},
    {"HashBeforeBracketIgnoresLine", "[s]\nKEY=1 # see [x]\n", {"[s]"}},
    {"HashInsideHeaderIsName", "[a#b]\n", {"[a#b]"}},
    {"HeaderFromFirstOpenToLastClose", "[a]#[b]\n", {"[a]#[b]"}},
    {"TextAroundHeaderIgnored", "x [s] y=1\nK=v\n", {"[s]", "K=<v>"}},
    {"EmptyHeaderNames", "[]\nA=1\n[ \t ]\nB=2\n", {"[]", "A=<1>", "B=<2>"}},
    {"ReversedBracketsAreAKeyLine", "[s]\n]x[\n]x[=1\n", {"[s]", "]x[=<1>"}},
    {"BlankAndCrOnlyLinesSkipped", "[s]\n \t \n\r\n\n\r\r\nK=v\n", {"[s]", "K=<v>"}},
    {"IndentedLines", "  \t[s]\n\t  K=v\n", {"[s]", "K=<v>"}},
    {"CrLfReadsLikeLf", "[s]\r\nK=v\r\nJ= w \r\n", {"[s]", "J=< w>", "K=<v>"}},
    {"LineEndBlanksStripped", "[s]\nK=v \t \r\n", {"[s]", "K=<v>"}},
    // One line: its first '[' and last ']' make it a header, the rest is lost.
    {"CrOnlyFileIsOneLine", "[s]\rK=v\rJ=w\r", {"[s]"}},
    {"CrOnlyFileHeaderInTheMiddle", "A=1\r[s]\rK=v\r", {"[s]"}},
    {"CrInsideLineIsPartOfTheValue", "[s]\nK=v\rJ=w\r", {"[s]", "K=<v\rJ=w>"}},
    {"ByteOrderMarkBeforeHeader", "\xEF\xBB\xBF[s]\nK=v\n", {"[s]", "K=<v>"}},
    {"LastLineWithoutLf", "[s]\nK=v", {"[s]", "K=<v>"}},
    {"NulIsAnOrdinaryByte", "[s]\na\0[=1\na=x]\n"s, {"[s]", "a=<x]>", "a\0[=<1>"s}},
    {"SectionWithoutKeys", "[a]\n[b]\nK=v\n", {"[a]", "[b]", "K=<v>"}},
};

// The label replaces the numeric index, which gives names such as
// Ini/ReadLines.GiveTheDocument/CrLfReadsLikeLf to filter by.
INSTANTIATE_TEST_SUITE_P(Ini, ReadLines, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.label; });

TEST(Lookup, TrimsNamesAndIgnoresLetterCase)
{
    cmIniFileA doc;
    load_text(doc, "[ Chip ]\nName = QXF3\n[CHIP]\nVersion=1\n");
    Section* chip = doc.GetSection("  chip\t");
    // An ASSERT, not an EXPECT, because the lines below dereference chip.
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->GetSectionName(), "Chip");
    EXPECT_EQ(doc.GetSection("CHIP"), chip);
    EXPECT_EQ(doc.GetSection("chips"), nullptr);

    Key* name = chip->GetKey(" NAME ");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetKeyName(), "Name");
    EXPECT_EQ(name->GetValue(), " QXF3");
    EXPECT_EQ(chip->GetKey("Nam"), nullptr);

    // Version was read under the second header, [CHIP], but belongs to the same section as Name
    // because the two headers differ in letter case only.
    EXPECT_EQ(doc.GetKeyValue("chip", "version"), "1");
    EXPECT_EQ(chip->GetKeyValue("VERSION"), "1");
    // A missing key and a missing section both read as an empty string, the same as a key stored
    // with no value. Callers that must tell them apart need the null result of GetSection or
    // GetKey.
    EXPECT_EQ(doc.GetKeyValue("chip", "missing"), "");
    EXPECT_EQ(doc.GetKeyValue("missing", "Name"), "");
    EXPECT_EQ(chip->GetKeyValue("missing"), "");
}

// Adding works as find or create: the name is trimmed and compared without letter case, and on a
// hit the stored spelling, the object and its value stay as they were.
TEST(Lookup, AddFindsExistingNamesWithoutRenaming)
{
    cmIniFileA doc;
    Section* first = doc.AddSection(" Chip ");
    EXPECT_EQ(first->GetSectionName(), "Chip");
    EXPECT_EQ(doc.AddSection("CHIP"), first);
    EXPECT_EQ(first->GetSectionName(), "Chip");

    Key* key = first->AddKey("\tName");
    EXPECT_EQ(key->GetKeyName(), "Name");
    EXPECT_EQ(key->GetValue(), "");
    key->SetValue("x");
    // The value is set just before this call, so the check that follows would notice an add that
    // reset an existing key.
    EXPECT_EQ(first->AddKey("NAME "), key);
    EXPECT_EQ(key->GetValue(), "x");
    // The repeated adds must not have left a second entry under another spelling.
    EXPECT_EQ(doc.GetSections().size(), 1u);
    EXPECT_EQ(first->GetKeys().size(), 1u);
}

// ---- loading streams and files -------------------------------------------------

TEST(LoadStream, ReplacesOrMergesThroughTheOperators)
{
    cmIniFileA doc;
    std::istringstream first("[a]\nX=1\nY=2\n");
    first >> doc;
    std::istringstream second("[b]\nZ=3\n");
    // Plain extraction replaces: [a] from the first stream is gone afterwards, so only [b] is
    // expected.
    second >> doc;
    EXPECT_EQ(shown(doc), (Lines{"[b]", "Z=<3>"}));

    std::istringstream third("Q=ignored\n[A]\nx=\ny=9\n[c]\n");
    // The wrapper selects merging for the same operator. A merge does not carry on in the last
    // section of the earlier text: Q stands before the first header of its own text and is
    // dropped, although [b] was the last section read before.
    third >> cmIniFileA::cmIniMergeA(doc);
    EXPECT_EQ(shown(doc), (Lines{"[A]", "x=<>", "y=<9>", "[b]", "Z=<3>", "[c]"}));
}

TEST(LoadStream, MergeKeepsStoredNamesAndAppendsInOrder)
{
    cmIniFileA doc;
    load_text(doc, "[b]\nz=1\na=2\n[Common]\nKey=old\nKeep=1\n");
    Section* common = doc.GetSection("common");
    // Every merge rule appears once here. KEY finds Key, changes its value and keeps its spelling;
    // the empty keep leaves 1 in place; new goes after the existing keys; [c] goes after the
    // existing sections; and [B] adds m to the old [b], which stays first.
    load_text(doc, "[COMMON]\nKEY=new\nkeep=\nnew=n\n[c]\nk=v\n[B]\nm=3\n", true);

    EXPECT_EQ(doc.GetSection("common"), common);  // same object, found by name
    EXPECT_EQ(save_text(doc, true),
              "[b]\nz=1\na=2\nm=3\n"
              "[Common]\nKey=new\nKeep=1\nnew=n\n"
              "[c]\nk=v\n");
}

// What the reader steps over or merges without a word is told, line by
// line, for strict mode; the sections and keys read stay as they were.
TEST(OddLines, NameEveryLineTheReaderDropsOrMerges)
{
    cmIniFileA doc;
    load_text(doc,
              "K=before\n"                     // 1: before any section
              "# a comment\n"                  // 2
              "[A]\n"                          // 3
              "NEWIDB true\n"                  // 4: no '='
              "X # =1\n"                       // 5: the '=' is in the comment
              "x=1\n"                          // 6
              " X = 2\n"                       // 7: the same key again
              "a=b # [c]\n"                    // 8: a header behind a comment: all skipped
              "junk # [B]\n"                   // 9: a header behind a comment
              "[a]\n"                          // 10: the same section again
              "y=\n"                           // 11
              "[B]\n"                          // 12
              "\t\n");                         // 13: blank
    using Odd = cmIniFileA::OddLine;
    const std::vector<Odd>& odd = doc.GetOddLines();
    std::vector<std::string> seen;
    for (const Odd& line : odd) {
        // Flattens a record to "kind line firstLine <text> [section] key", so that a mismatch
        // prints readable text. firstLine is 0 unless something is repeated.
        seen.push_back(std::to_string(line.kind) + " " + std::to_string(line.line) + " " +
                       std::to_string(line.firstLine) + " <" + line.text + "> [" + line.section + "] " + line.key);
    }
    EXPECT_EQ(seen, (Lines{
                        std::to_string(Odd::kKeyBeforeSection) + " 1 0 <K=before> [] ",
                        std::to_string(Odd::kNotAKey) + " 4 0 <NEWIDB true> [] ",
                        std::to_string(Odd::kNotAKey) + " 5 0 <X # =1> [] ",
                        std::to_string(Odd::kKeyAgain) + " 7 6 <X = 2> [A] x",
                        std::to_string(Odd::kNotAKey) + " 8 0 <a=b # [c]> [] ",
                        std::to_string(Odd::kNotAKey) + " 9 0 <junk # [B]> [] ",
                        std::to_string(Odd::kSectionAgain) + " 10 3 <[a]> [A] ",
                    }));
    EXPECT_EQ(shown(doc), (Lines{"[A]", "x=< 2>", "y=<>", "[B]"}));

    // A new load starts a new list; merging a second text counts only its
    // own lines.
    load_text(doc, "[A]\nx=1\n", true);
    // [A] and x are both in the INI file already, but neither is repeated inside the merged text,
    // so nothing is odd.
    EXPECT_TRUE(doc.GetOddLines().empty());
    load_text(doc, "[A]\n[A]\n");
    ASSERT_EQ(doc.GetOddLines().size(), 1u);
    EXPECT_EQ(doc.GetOddLines()[0].line, 2u);
}

// Every test begins with one known section, which makes a load that failed and kept the content
// distinguishable from one that succeeded and emptied it.
class LoadFile : public testing::Test {
protected:
    void SetUp() override { load_text(doc, "[old]\nK=v\n"); }
    std::string path(const char* name) const { return (dir / name).string(); }

    vt::TempDir dir;
    cmIniFileA doc;
};

TEST_F(LoadFile, MissingFileKeepsTheDocument)
{
    // A replacing load must not clear the old content before it knows that the file can be read,
    // so both modes are tried.
    EXPECT_FALSE(doc.Load(path("missing.ini"), false));
    EXPECT_FALSE(doc.Load(path("missing.ini"), true));
    EXPECT_EQ(shown(doc), (Lines{"[old]", "K=<v>"}));
}

TEST_F(LoadFile, UnreadableFileKeepsTheDocument)
{
    // A directory opens for reading but gives a read error.
    std::filesystem::create_directory(dir / "config.ini");
    // Success of the open alone proves nothing here; the failure shows only on reading, and even
    // then a replacing load has to leave the old content.
    EXPECT_FALSE(doc.Load(path("config.ini"), false));
    EXPECT_EQ(shown(doc), (Lines{"[old]", "K=<v>"}));
}

TEST_F(LoadFile, EmptyFileEmptiesTheDocument)
{
    vt::write_text(dir / "empty.ini", "");
    // Merging comes first because it must leave [old] in place; after the replacing load there
    // would be nothing left to keep.
    EXPECT_TRUE(doc.Load(path("empty.ini"), true));
    EXPECT_EQ(shown(doc), (Lines{"[old]", "K=<v>"}));
    EXPECT_TRUE(doc.Load(path("empty.ini"), false));
    EXPECT_TRUE(doc.GetSections().empty());
}

TEST_F(LoadFile, ReadsRawBytesAndMerges)
{
    vt::write_text(dir / "a.ini", "\xEF\xBB\xBF[Chip]\r\nNAME=QXF3\r\n[b]\r\nz=1\r\n");
    vt::write_text(dir / "b.ini", "[A]\nk=v\n[CHIP]\nNAME=\nMAJOR=1 \n");
    EXPECT_TRUE(doc.Load(path("a.ini"), false));
    EXPECT_TRUE(doc.Load(path("b.ini"), true));
    // [old] is gone because the first load replaces. In the merge the empty NAME keeps QXF3, the
    // blank after MAJOR=1 is stripped as a line end, and [A] goes last although it comes first by
    // name.
    EXPECT_EQ(save_text(doc, true), "[Chip]\nNAME=QXF3\nMAJOR=1\n[b]\nz=1\n[A]\nk=v\n");
}

TEST_F(LoadFile, LargeFileWithLongLines)
{
    // Crosses the reader's chunk size with lines longer than a chunk.
    std::string text = "[s]\n";
    const std::string longValue(40000, 'v');
    // The number is repeated behind the long value, so a line cut short or joined wrongly at a
    // chunk border changes a value that the checks compare.
    for (int i = 0; i < 50; ++i) text += "K" + std::to_string(i) + "=" + longValue + std::to_string(i) + "\n";
    vt::write_text(dir / "big.ini", text);
    ASSERT_TRUE(doc.Load(path("big.ini"), false));
    EXPECT_EQ(doc.GetSection("s")->GetKeys().size(), 50u);
    EXPECT_EQ(doc.GetKeyValue("s", "K49"), longValue + "49");
    // Only creation order can give back the input text; name order would put K10 ahead of K2.
    EXPECT_EQ(save_text(doc, true), text);
}

}  // namespace
