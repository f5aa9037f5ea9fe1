// SPDX-License-Identifier: MIT
// The INI writer and the editing operations: both output orders, files,
// renames, removals, and what survives a write and a read.

#include <gtest/gtest.h>

#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "ini/ini.h"
#include "ini_fixture.h"
#include "support/tool.h"

namespace {

using namespace ini_test;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// ---- output orders -------------------------------------------------------------

struct WriteCase {
    const char* label;
    std::string text;     // loaded
    // Both texts come from one load, so a row also shows that writing in name order leaves the
    // creation order alone.
    std::string byName;   // Save
    std::string byOrder;  // SaveByOrder
};

class WriteOrders : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteOrders, GiveTheText)
{
    cmIniFileA doc;
    load_text(doc, GetParam().text);
    EXPECT_EQ(save_text(doc, false), GetParam().byName);
    EXPECT_EQ(save_text(doc, true), GetParam().byOrder);
}

// Stored text is written without tidying: "Name =  QXF3" loses the blank before '=' but keeps both
// after it, and "B=2 # two" comes out as "B=2 " with its blank. An empty key name with an empty
// value is written as a lone "=".
const WriteCase kWriteCases[] = {
    {"Empty", "", "", ""},
    {"OnlyIgnoredLines", "# note\nK=v\n\n", "", ""},
    {"SectionsAndKeys", "[b]\nz=1\na=2\n[A]\nk=v\n", "[A]\nk=v\n[b]\na=2\nz=1\n", "[b]\nz=1\na=2\n[A]\nk=v\n"},
    {"UnderscoreBeforeLetters", "[b]\n[_x]\n[A]\n", "[_x]\n[A]\n[b]\n", "[b]\n[_x]\n[A]\n"},
    {"StoredNamesAndValuesAsTheyAre",
     "[ Chip ]\nName =  QXF3\n[CHIP]\nNAME=\n",
     "[Chip]\nName=  QXF3\n",
     "[Chip]\nName=  QXF3\n"},
    {"CommentsBlankLinesAndCrDropped",
     "\xEF\xBB\xBF# head\r\n[s]\r\n\r\nB=2 # two\r\nA=1\r\n",
     "[s]\nA=1\nB=2 \n",
     "[s]\nB=2 \nA=1\n"},
    {"EmptyNamesAndValues", "[]\n=\nk=\n", "[]\n=\nk=\n", "[]\n=\nk=\n"},
    {"ReopenedSectionWrittenOnce", "[a]\nx=1\n[b]\ny=2\n[A]\nw=3\n", "[a]\nw=3\nx=1\n[b]\ny=2\n",
     "[a]\nx=1\nw=3\n[b]\ny=2\n"},
};

INSTANTIATE_TEST_SUITE_P(Ini, WriteOrders, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.label; });

// Formatted insertion would apply the width of 40 and pad with '*', so the writer has to put its
// bytes out regardless of the stream's settings. The expected length is 4 for the header line, 2
// for "k=", 3 for the value and 1 for the line feed, 10 in all.
TEST(WriteOrders, IgnoreStreamFormattingAndWriteEveryByte)
{
    cmIniFileA doc;
    doc.SetKeyValue("s", "k", std::string("a\0b", 3));
    std::ostringstream out;
    out << std::setw(40) << std::setfill('*');
    out << doc;
    EXPECT_EQ(out.str(), std::string("[s]\nk=a\0b\n", 10));
}

// ---- files ---------------------------------------------------------------------

class SaveFile : public testing::Test {
protected:
    // Sections and keys are both listed against their name order, so the two output orders give
    // different text.
    void SetUp() override { load_text(doc, "[b]\nz=1\na=2\n[A]\nk=v\n"); }
    std::string path(const char* name) const { return (dir / name).string(); }
    std::string read(const char* name) const
    {
        // Compares the raw bytes of the file, so a stray CR or a missing final line feed would
        // show.
        const vt::Bytes bytes = vt::read_bytes(dir / name);
        return std::string(bytes.begin(), bytes.end());
    }

    vt::TempDir dir;
    cmIniFileA doc;
};

TEST_F(SaveFile, WritesEitherOrderAndTruncates)
{
    // The old content is far longer than the 20 bytes written below; without truncation, 480 of
    // the 'x' bytes would remain behind the new text.
    vt::write_text(dir / "out.ini", std::string(500, 'x'));
    EXPECT_TRUE(doc.Save(path("out.ini"), false));
    EXPECT_EQ(read("out.ini"), "[A]\nk=v\n[b]\na=2\nz=1\n");
    EXPECT_TRUE(doc.Save(path("out.ini"), true));
    EXPECT_EQ(read("out.ini"), "[b]\nz=1\na=2\n[A]\nk=v\n");
}

TEST_F(SaveFile, EmptyDocumentGivesEmptyFile)
{
    doc.RemoveAllSections();
    for (const bool byOrder : {false, true}) {
        // Written anew in each pass; otherwise the second pass would find the file already empty
        // and prove nothing.
        vt::write_text(dir / "out.ini", "old");
        EXPECT_TRUE(doc.Save(path("out.ini"), byOrder));
        EXPECT_EQ(read("out.ini"), "");
    }
}

TEST_F(SaveFile, MissingDirectoryFailsAndCreatesNothing)
{
    EXPECT_FALSE(doc.Save(path("missing/out.ini"), false));
    EXPECT_FALSE(doc.Save(path("missing/out.ini"), true));
    // A failed save must neither create the parent directory nor leave a partial file elsewhere in
    // the temporary directory.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SaveFile, FailedWriteIsReported)
{
    // The device accepts the open and refuses every byte.
    ASSERT_TRUE(fs::exists("/dev/full"));
    // This text is small enough to wait in the stream buffer, so the error appears only when the
    // buffer is flushed. Save has to look at the stream state after that point to return false.
    EXPECT_FALSE(doc.Save("/dev/full", false));
    EXPECT_FALSE(doc.Save("/dev/full", true));
    // An INI file big enough to fill the stream buffer fails on the write itself.
    for (int i = 0; i < 2000; ++i) doc.SetKeyValue("big", "key" + std::to_string(i), std::string(20, 'v'));
    // The 2000 added keys make about 57 KB of text, so the buffer is emptied while writing is
    // still going on.
    EXPECT_FALSE(doc.Save("/dev/full", true));
}

// ---- editing -------------------------------------------------------------------

class Editing : public testing::Test {
protected:
    void SetUp() override { load_text(doc, "[b]\nz=1\na=2\n[A]\nk=v\n"); }
    std::string byName() const { return save_text(doc, false); }
    std::string byOrder() const { return save_text(doc, true); }

    cmIniFileA doc;
};

TEST_F(Editing, RenameSectionMovesInNameOrderOnly)
{
    Section* b = doc.GetSection("b");
    // The old name is looked up trimmed and without letter case, and the new one is trimmed before
    // it is stored.
    EXPECT_TRUE(doc.RenameSection(" B ", " c\t"));
    EXPECT_EQ(b->GetSectionName(), "c");  // the same object, renamed
    EXPECT_EQ(doc.GetSection("c"), b);
    EXPECT_EQ(doc.GetSection("b"), nullptr);
    // By name the section moves behind [A], since 'c' sorts after 'a'; in creation order it keeps
    // the first place it had as [b].
    EXPECT_EQ(byName(), "[A]\nk=v\n[c]\na=2\nz=1\n");
    EXPECT_EQ(byOrder(), "[c]\nz=1\na=2\n[A]\nk=v\n");
}

TEST_F(Editing, RefusedRenamesChangeNothing)
{
    // Taken once and compared after all the refusals, so a change of spelling, value or position
    // by any of them is noticed.
    const std::string before = byOrder();
    // Names that differ in letter case only are equal, so the new name is already taken, by the
    // section itself. The spelling of a name can therefore not be changed by a rename.
    EXPECT_FALSE(doc.RenameSection("b", "B"));   // itself, letter case only
    EXPECT_FALSE(doc.RenameSection("b", " b "));  // itself
    EXPECT_FALSE(doc.RenameSection("b", "a"));   // another section
    EXPECT_FALSE(doc.RenameSection("missing", "m"));
    // The setters on the section and key objects apply the same clash rule as the calls made on
    // the INI file.
    EXPECT_FALSE(doc.GetSection("A")->SetSectionName("B"));
    EXPECT_FALSE(doc.RenameKey("b", "z", "Z"));
    EXPECT_FALSE(doc.RenameKey("b", "z", "A"));
    EXPECT_FALSE(doc.RenameKey("b", "missing", "m"));
    EXPECT_FALSE(doc.RenameKey("missing", "z", "m"));
    EXPECT_FALSE(doc.GetSection("b")->GetKey("a")->SetKeyName(" Z "));
    EXPECT_EQ(byOrder(), before);
    EXPECT_EQ(doc.GetSection("b")->GetSectionName(), "b");
}

TEST_F(Editing, RenameKeyMovesInNameOrderOnly)
{
    Key* z = doc.GetSection("b")->GetKey("z");
    EXPECT_TRUE(doc.RenameKey("B", "Z", " Y "));
    EXPECT_EQ(z->GetKeyName(), "Y");
    EXPECT_EQ(z->GetValue(), "1");
    EXPECT_EQ(doc.GetKeyValue("b", "y"), "1");
    EXPECT_EQ(doc.GetKeyValue("b", "z"), "");
    // The pointer is still good after the first rename and can rename the key again. '_' sorts
    // before letters, so the key moves ahead of a by name, while its creation place was first all
    // along.
    EXPECT_TRUE(z->SetKeyName("_"));
    EXPECT_EQ(byName(), "[A]\nk=v\n[b]\n_=1\na=2\n");
    EXPECT_EQ(byOrder(), "[b]\n_=1\na=2\n[A]\nk=v\n");
}

TEST_F(Editing, SetKeyValueCreatesLastAndSetsExactly)
{
    // Names are trimmed, values are not: " Q " becomes Q, but " q " keeps both blanks.
    doc.SetKeyValue(" new ", "k", "");
    doc.SetKeyValue("B", " Q ", " q ");  // existing section, new key
    // Setting an empty value really empties the key, unlike an empty value in a loaded text, which
    // leaves the earlier one.
    doc.SetKeyValue("b", "Z", "");      // existing key, emptied
    doc.GetSection("a")->SetKeyValue("K", "  w  ");
    doc.GetSection("a")->GetKey("k")->SetValue("\tw\t");
    EXPECT_EQ(byOrder(), "[b]\nz=\na=2\nQ= q \n[A]\nk=\tw\t\n[new]\nk=\n");
    EXPECT_EQ(byName(), "[A]\nk=\tw\t\n[b]\na=2\nQ= q \nz=\n[new]\nk=\n");
}

TEST_F(Editing, RemoveThenAddAgainGoesLast)
{
    doc.RemoveSection(" B ");
    EXPECT_EQ(doc.GetSection("b"), nullptr);
    doc.SetKeyValue("b", "z", "again");
    // The section returns as a new one at the end and without its former keys: a=2 is gone.
    EXPECT_EQ(byOrder(), "[A]\nk=v\n[b]\nz=again\n");

    doc.AddSection("c")->SetKeyValue("x", "1");
    Section* b = doc.GetSection("b");
    b->SetKeyValue("y", "2");
    // The same holds for keys: z is removed and added again after y, so it is written behind it.
    b->RemoveKey(" Z ");
    b->SetKeyValue("z", "3");
    EXPECT_EQ(byOrder(), "[A]\nk=v\n[b]\ny=2\nz=3\n[c]\nx=1\n");
}

TEST_F(Editing, RemoveByPointerRemovesThatObjectOnly)
{
    cmIniFileA other;
    load_text(other, "[b]\nz=1\n");
    Section* foreign = other.GetSection("b");
    Section* b = doc.GetSection("b");
    // Removal by pointer goes by identity, not by name; a match on the name would remove this INI
    // file's own [b].
    doc.RemoveSection(foreign);  // same name, other INI file
    ASSERT_EQ(doc.GetSection("b"), b);
    b->RemoveKey(foreign->GetKey("z"));
    // A null pointer is accepted and does nothing. The cast selects the pointer overload, as the
    // same method also takes a name.
    doc.RemoveSection(static_cast<Section*>(nullptr));
    b->RemoveKey(static_cast<Key*>(nullptr));
    doc.RemoveSection("missing");
    b->RemoveKey("missing");
    EXPECT_EQ(byOrder(), "[b]\nz=1\na=2\n[A]\nk=v\n");

    b->RemoveKey(b->GetKey("a"));
    EXPECT_EQ(byOrder(), "[b]\nz=1\n[A]\nk=v\n");
    doc.RemoveSection(b);
    EXPECT_EQ(byOrder(), "[A]\nk=v\n");
    EXPECT_EQ(save_text(other, true), "[b]\nz=1\n");
}

TEST_F(Editing, RemoveAllLeavesEmptyContainersThatStillCount)
{
    Section* b = doc.GetSection("b");
    b->RemoveAllKeys();
    EXPECT_TRUE(b->GetKeys().empty());
    // The emptied section keeps its place ahead of [A] and accepts new keys through the same
    // pointer.
    b->SetKeyValue("n", "1");
    EXPECT_EQ(byOrder(), "[b]\nn=1\n[A]\nk=v\n");

    doc.RemoveAllSections();
    EXPECT_TRUE(doc.GetSections().empty());
    EXPECT_EQ(byOrder(), "");
    // After everything is removed, creation order starts afresh: z is added first and written
    // first, though a precedes it by name.
    doc.SetKeyValue("z", "k", "1");
    doc.SetKeyValue("a", "k", "2");
    EXPECT_EQ(byOrder(), "[z]\nk=1\n[a]\nk=2\n");
}

TEST_F(Editing, PointersStayValidAcrossOtherChanges)
{
    Section* a = doc.GetSection("a");
    Key* k = a->GetKey("k");
    // Enough additions to force regrowth of any array-like storage; the section and key objects
    // must not move when their containers grow, lose a neighbour or are reordered by a rename.
    for (int i = 0; i < 200; ++i) doc.SetKeyValue("s" + std::to_string(i), "k", "v");
    for (int i = 0; i < 200; ++i) a->SetKeyValue("k" + std::to_string(i), "v");
    doc.RemoveSection("b");
    EXPECT_TRUE(doc.RenameSection("A", "a2"));
    EXPECT_EQ(doc.GetSection("a2"), a);
    EXPECT_EQ(a->GetKey("k"), k);
    EXPECT_EQ(k->GetValue(), "v");
}

// ---- round trips ---------------------------------------------------------------

TEST(RoundTrip, LoadEditSaveLoadKeepsTheDocument)
{
    vt::TempDir dir;
    const std::string path = (dir / "job.ini").string();
    vt::write_text(dir / "job.ini",
                   "# build job\r\n[CHIP_NAME]\r\nNAME=QXF3\r\n[VERSION]\r\nMAJOR = 1\r\nMINOR=5#minor\r\n"
                   "[LOADER_OPTION]\r\nNUM=1\r\nLOADER1=FlashData\r\nFlashData=bin\\img\\FlashData.bin\r\n");
    cmIniFileA doc;
    ASSERT_TRUE(doc.Load(path, false));
    doc.SetKeyValue("OUTPUT", "PATH", "out/image.bin");
    EXPECT_TRUE(doc.RenameKey("version", "minor", "PATCH"));
    // Removing and adding the section again puts it last in creation order and replaces its keys,
    // and the new value starts with blanks that have to survive the file.
    doc.RemoveSection("chip_name");
    doc.SetKeyValue("CHIP_NAME", "NAME", "  spaced");

    for (const bool byOrder : {false, true}) {
        ASSERT_TRUE(doc.Save(path, byOrder));
        cmIniFileA reread;
        ASSERT_TRUE(reread.Load(path, false));
        EXPECT_EQ(shown(reread), shown(doc));
        // Reading takes the order in the file as the new creation order. After a save by name, the
        // reread INI file written by order therefore equals the original written by name, so the
        // right-hand side follows byOrder.
        EXPECT_EQ(save_text(reread, true), save_text(doc, byOrder));
    }
    EXPECT_EQ(shown(doc), (Lines{"[CHIP_NAME]", "NAME=<  spaced>", "[LOADER_OPTION]", "FlashData=<bin\\img\\FlashData.bin>",
                                 "LOADER1=<FlashData>", "NUM=<1>", "[OUTPUT]", "PATH=<out/image.bin>", "[VERSION]",
                                 "MAJOR=< 1>", "PATCH=<5>"}));
}

struct LossCase {
    const char* label;
    std::string key;
    std::string value;
    Lines readBack;  // the INI file after Save and Load
};

class RoundTripLoss : public testing::TestWithParam<LossCase> {};

// The writer neither quotes nor escapes; these names and values do not read
// back as they were set.
TEST_P(RoundTripLoss, DocumentsWhatTheWriterCannotKeep)
{
    cmIniFileA doc;
    doc.SetKeyValue("s", GetParam().key, GetParam().value);
    // Writes to text and reads it into a fresh INI file, so the expected lines show what the
    // reader makes of the written line.
    EXPECT_EQ(shown_text(save_text(doc, true)), GetParam().readBack);
}

// Each result follows from the line as written. "k=x[y]z" holds a bracket pair and becomes header
// [y], "k#1=v" has its '=' behind the '#' and is dropped, "a=b=c" splits at the first '=', and the
// line feed turns the rest of the value into a key of its own, two=2.
const LossCase kLossCases[] = {
    {"LeadingBlanksSurvive", "k", "  v", {"[s]", "k=<  v>"}},
    {"TrailingBlanksLost", "k", "v \t ", {"[s]", "k=<v>"}},
    {"TrailingCrLost", "k", "v\r", {"[s]", "k=<v>"}},
    {"BlankValueBecomesEmpty", "k", "  ", {"[s]", "k=<>"}},
    {"HashCutsTheValue", "k", "a#b", {"[s]", "k=<a>"}},
    {"HashFirstLeavesEmpty", "k", "#b", {"[s]", "k=<>"}},
    {"HashInNameDropsTheLine", "k#1", "v", {"[s]"}},
    {"BracketsMakeAHeader", "k", "x[y]z", {"[s]", "[y]"}},
    {"EqualsInNameSplits", "a=b", "c", {"[s]", "a=<b=c>"}},
    {"LineFeedSplits", "k", "one\ntwo=2", {"[s]", "k=<one>", "two=<2>"}},
};

// Sharing the prefix Ini with the other suites is fine, because GoogleTest joins it with the
// fixture's name, here as Ini/RoundTripLoss.
INSTANTIATE_TEST_SUITE_P(Ini, RoundTripLoss, testing::ValuesIn(kLossCases),
                         [](const testing::TestParamInfo<LossCase>& info) { return info.param.label; });

}  // namespace
