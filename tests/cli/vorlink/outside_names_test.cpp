// SPDX-License-Identifier: MIT
// End-to-end: names that come from outside (an image's file name, its entry
// names) stay data. recipe's rebuild.sh runs exactly one pack with exactly
// the expected arguments; links planted in an output directory are replaced,
// never written through; unpack prints names as one line of plain text; and
// vorlink-inspect fails when its standard output does not take the results.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <string>
#include <vector>

#include "loader/format.h"
#include "support/image_builder.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;

std::vector<std::string> split_nul(const Bytes& bytes)
{
    std::vector<std::string> words;
    std::string word;
    for (const std::uint8_t b : bytes) {
        if (b == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(b));
        }
    }
    return words;
}

std::string quoted(const std::string& word)
{
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class OutsideNames : public testing::Test {
protected:
    vt::TempDir work;
    vt::TempDir elsewhere;

    OutsideNames() { setenv("SOURCE_DATE_EPOCH", "1734000000", 1); }
    ~OutsideNames() override
    {
        unsetenv("SOURCE_DATE_EPOCH");
        unsetenv("VORLINK");
    }

    // Packs an image from entry files named name + ".bin".
    void pack(const std::vector<std::string>& names471, const std::string& image = "image.bin")
    {
        std::vector<std::string> args = {"pack", "-c", "-QXF3", "-v", "1.2"};
        std::uint32_t seed = 1;
        for (const std::string& name : names471) {
            vt::write_bytes(work / (name + ".bin"), vt::pattern(3000, seed++));
            args.insert(args.end(), {"-1", name + ".bin"});
        }
        vt::write_bytes(work / "FlashData.bin", vt::pattern(5000, 99));
        args.insert(args.end(), {"-3", "FlashData.bin", "-o", image});
        ASSERT_EQ(vt::run_tool(args, work.path()).status, 0);
    }
};

// Every value a hostile name can carry into rebuild.sh: the script runs one
// command, the recorder standing in for vorlink, with exactly the arguments
// expected, and nothing else runs.
TEST_F(OutsideNames, RebuildScriptRunsOnlyTheExpectedPack)
{
    const std::vector<std::string> hostile = {
        "$(touch PWNED)", "`touch PWNED`", "a'b\"c", ";touch PWNED;", "-x", "line\nbreak", "esc\x1b[2J",
        "\xff\xfe", "x&&touch PWNED", "${IFS}"};
    // Each in an image file name of its own (a dot keeps it from being an
    // entry name there) and as an entry name.
    const std::vector<std::string> imageNames = {"fw\ntouch PWNED\n.img", "$(touch PWNED).img",
                                                 "`touch PWNED`.img", "'; touch PWNED; '.img", "-image.img",
                                                 "\x1b]0;x\x07.img"};
    pack(hostile, "plain.img");
    const fs::path recorder = work / "record.sh";
    vt::write_text(recorder, "#!/bin/sh\nprintf '%s\\0' \"$@\" >\"$RECORD\"\n");
    fs::permissions(recorder, fs::perms(0755));

    std::vector<std::string> expected = {"pack", "-c", "-QXF3", "-v", "1.2"};
    for (const std::string& name : hostile) expected.insert(expected.end(), {"-1", name + ".bin"});
    expected.insert(expected.end(), {"-3", "FlashData.bin", "-o", "rebuilt.img"});

    for (const std::string& imageName : imageNames) {
        SCOPED_TRACE(imageName);
        fs::remove_all(work / "r");
        fs::copy_file(work / "plain.img", work / imageName, fs::copy_options::overwrite_existing);
        const vt::RunResult recipe = vt::run_inspect({"recipe", "-o", "r", "--", imageName}, work.path());
        ASSERT_EQ(recipe.status, 0) << recipe.err;
        const std::string script = "cd r && VORLINK=" + quoted(recorder.string()) + " RECORD=" +
                                   quoted((work / "args").string()) + " sh rebuild.sh";
        const vt::RunResult run = vt::run_tool({"-c", script}, work.path(), "/bin/sh");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(split_nul(vt::read_bytes(work / "args")), expected);
        EXPECT_FALSE(fs::exists(work / "PWNED"));
        EXPECT_FALSE(fs::exists(work / "r/PWNED"));
        // The comment names the image on one line, unprintable bytes escaped.
        const Bytes bytes = vt::read_bytes(work / "r/rebuild.sh");
        const std::string text(bytes.begin(), bytes.end());
        const std::size_t second = text.find('\n') + 1;
        const std::size_t third = text.find('\n', second) + 1;
        EXPECT_EQ(text.substr(second, 8), "# Packs ");
        EXPECT_EQ(text.substr(third, 7), "#   sh ");
        fs::remove(work / imageName);
    }
    const Bytes text = vt::read_bytes(work / "r/rebuild.sh");
    const std::string firstLines(text.begin(), text.begin() + 60);
    EXPECT_EQ(firstLines.substr(0, 26), "#!/bin/sh\n# Packs \\x1b]0;x");
}

TEST_F(OutsideNames, RecipeRefusesABackslashAndWordsANonRegularInput)
{
    // vorlink pack reads "\\" as "/": the name is put into the image by hand.
    pack({"aXb"});
    Bytes bytes = vt::read_bytes(work / "image.bin");
    constexpr std::size_t kSecondNameUnit = loader::kHeaderSize + loader::kRecordNameOffset + 2;
    ASSERT_EQ(bytes[kSecondNameUnit], 'X');
    bytes[kSecondNameUnit] = '\\';
    vt::refresh_crc(bytes);
    vt::write_bytes(work / "image.bin", bytes);
    vt::RunResult run = vt::run_inspect({"recipe", "-o", "r", "image.bin"}, work.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vorlink-inspect: cannot rebuild image.bin: 471 entry 0 (a\\x5cb): vorlink pack reads '\\' "
                       "in a file name as '/'\n");
    EXPECT_FALSE(fs::exists(work / "r"));

    run = vt::run_inspect({"recipe", "-o", "r", "/dev/null"}, work.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vorlink-inspect: /dev/null: not a regular file\n");
}

// Links already in the directory: a file link, a dangling link and a link
// in place of a file unpack or recipe writes are replaced by the new file;
// nothing outside the directory changes.
TEST_F(OutsideNames, PlantedLinksAreReplacedNotFollowed)
{
    pack({"ddr", "usb"});
    const Bytes secret = vt::pattern(77, 5);
    vt::write_bytes(elsewhere / "secret", secret);
    for (const char* command : {"unpack", "recipe"}) {
        SCOPED_TRACE(command);
        const fs::path dir = work / (std::string(command) + "-out");
        fs::create_directory(dir);
        fs::create_symlink(elsewhere / "secret", dir / "ddr.bin");
        fs::create_symlink(elsewhere / "created-by-link", dir / "usb.bin");
        fs::create_symlink(elsewhere / "secret", dir / "FlashData.bin");
        if (std::string(command) == "recipe") fs::create_symlink(elsewhere / "secret", dir / "rebuild.sh");
        const vt::RunResult run =
            std::string(command) == "unpack"
                ? vt::run_tool({"unpack", "-i", "image.bin", "-o", dir.filename().string()}, work.path())
                : vt::run_inspect({"recipe", "-o", dir.filename().string(), "image.bin"}, work.path());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(vt::read_bytes(elsewhere / "secret"), secret);
        EXPECT_FALSE(fs::exists(elsewhere / "created-by-link"));
        for (const char* name : {"ddr.bin", "usb.bin", "FlashData.bin"}) {
            EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
            EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
        }
        Bytes ddr = vt::pattern(3000, 1);
        ddr.resize(4096, 0);
        EXPECT_EQ(vt::read_bytes(dir / "ddr.bin"), ddr);
    }
}

// A FIFO without a reader and a socket where unpack or recipe puts a file are
// replaced as links are: never opened, so nothing waits on them.
TEST_F(OutsideNames, PlantedFifosAndSocketsAreReplacedNotOpened)
{
    pack({"ddr", "usb"});
    std::string vorlink;
    for (const std::string& word : vt::tool_command(vt::tool_path())) vorlink += quoted(word) + " ";
    std::string inspect;
    for (const std::string& word : vt::tool_command(vt::inspect_path())) inspect += quoted(word) + " ";
    for (const char* command : {"unpack", "recipe"}) {
        SCOPED_TRACE(command);
        const fs::path dir = work / (std::string(command) + "-out");
        fs::create_directory(dir);
        ASSERT_EQ(mkfifo((dir / "ddr.bin").c_str(), 0644), 0);
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = (dir / "usb.bin").string();
        ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        close(sock);
        // Under a time limit: before, the FIFO held the run forever.
        const std::string line = std::string(command) == "unpack"
                                     ? vorlink + "unpack -i image.bin -o " + quoted(dir.filename().string())
                                     : inspect + "recipe -o " + quoted(dir.filename().string()) + " image.bin";
        const vt::RunResult run =
            vt::run_tool({"-c", "timeout 30 " + line + " >/dev/null 2>&1; echo $?"}, work.path(), "/bin/sh");
        EXPECT_EQ(run.out, "0\n");
        for (const char* name : {"ddr.bin", "usb.bin"}) {
            // Reading a FIFO left in place would wait here instead.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
        }
        Bytes ddr = vt::pattern(3000, 1);
        ddr.resize(4096, 0);
        EXPECT_EQ(vt::read_bytes(dir / "ddr.bin"), ddr);
    }
}

// Entries that share a name go to <kind>-<index> folders: a link planted in
// such a folder's place is refused and nothing is written.
TEST_F(OutsideNames, RecipeRefusesAPlantedFolderLink)
{
    fs::create_directory(work / "dup");
    vt::write_bytes(work / "dup/ddr.bin", vt::pattern(100, 7));
    pack({"ddr"});
    ASSERT_EQ(vt::run_tool({"pack", "-c", "-QXF3", "-v", "1.2", "-1", "ddr.bin", "-2", "dup/ddr.bin", "-3",
                            "FlashData.bin", "-o", "image.bin"},
                           work.path())
                  .status,
              0);
    fs::create_directory(work / "r");
    fs::create_symlink(elsewhere.path(), work / "r/471-0");
    const vt::RunResult run = vt::run_inspect({"recipe", "-o", "r", "image.bin"}, work.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vorlink-inspect: r/471-0: a symbolic link is there; nothing is written through it\n");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(std::distance(fs::directory_iterator(work / "r"), fs::directory_iterator()), 1);
}

// A name with a newline or an escape sequence prints as one line of plain
// text; the file keeps the name's bytes.
TEST_F(OutsideNames, UnpackPrintsNamesAsPlainText)
{
    const std::string name = "x\nInfo:Unpack ok";
    pack({name, "esc\x1b[2J", "del\x7f", "tilde~"});
    fs::create_directory(work / "out");
    const vt::RunResult run = vt::run_tool({"unpack", "-i", "image.bin", "-o", "out"}, work.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, vt::with_banner({"input loader is image.bin", "output directory is out",
                                        "extracting entry=471,file=x\\x0aInfo:Unpack ok.bin",
                                        "extracting entry=471,file=esc\\x1b[2J.bin",
                                        // DEL is no printable character; "~" is the last one.
                                        "extracting entry=471,file=del\\x7f.bin",
                                        "extracting entry=471,file=tilde~.bin",
                                        "extracting entry=loader,file=FlashData.bin", "Info:Unpack loader ok."}));
    EXPECT_TRUE(fs::is_regular_file(work / "out" / (name + ".bin")));
    EXPECT_TRUE(fs::is_regular_file(work / "out/esc\x1b[2J.bin"));
}

// Names print one way in both tools: a byte outside 0x20..0x7E and the
// backslash itself as \xNN, so an entry named "a" + byte 1 and one named
// with the four characters "\x01" never print alike; file names from the
// command line print the same way; a path that is not UTF-8 comes in JSON
// with its bytes beside it.
TEST_F(OutsideNames, NamesThatDifferPrintDifferently)
{
    vt::ImageRecipe recipe = vt::loader_image({vt::entry("FlashData", vt::Bytes(2048, 1))});
    recipe.entries471 = {vt::entry(std::string("a\x01"), vt::Bytes(2048, 2)), vt::entry("a\\x01", vt::Bytes(2048, 3))};
    vt::write_bytes(work / "image.bin", vt::build_image(recipe));
    fs::create_directory(work / "out");
    const vt::RunResult unpack = vt::run_tool({"unpack", "-i", "image.bin", "-o", "out"}, work.path());
    EXPECT_EQ(unpack.out, vt::with_banner({"input loader is image.bin", "output directory is out",
                                           "extracting entry=471,file=a\\x01.bin",
                                           "extracting entry=471,file=a\\x5cx01.bin",
                                           "extracting entry=loader,file=FlashData.bin", "Info:Unpack loader ok."}));
    const vt::RunResult list = vt::run_inspect({"list", "image.bin"}, work.path());
    EXPECT_NE(list.out.find(" a\\x01 "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" a\\x5cx01 "), std::string::npos) << list.out;

    // A command-line file name with a control byte.
    vt::write_bytes(work / "d\x01.bin", vt::pattern(3000, 4));
    vt::write_bytes(work / "FlashData.bin", vt::pattern(100, 5));
    const vt::RunResult packed =
        vt::run_tool({"pack", "-c", "-QXF3", "-v", "1", "-1", "d\x01.bin", "-3", "FlashData.bin", "-o", "p\x02.img"},
                     work.path());
    EXPECT_EQ(packed.out, vt::with_banner({"chip is -QXF3", "version is 1", "471 entry is d\\x01.bin",
                                           "loader entry is FlashData.bin", "output File is p\\x02.img",
                                           "Info:Pack loader ok."}));

    // JSON: the path as text, and its bytes where they are not UTF-8.
    fs::copy_file(work / "image.bin", work / "bad\xff.img");
    const vt::RunResult json = vt::run_inspect({"verify", "--json", "bad\xff.img", "image.bin"}, work.path());
    EXPECT_NE(json.out.find("\"file_hex\": \"626164ff2e696d67\""), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\"file_hex\": \"696d"), std::string::npos) << "a UTF-8 path has no hex twin";
    const vt::RunResult text = vt::run_inspect({"verify", "bad\xff.img"}, work.path());
    EXPECT_EQ(text.out, "bad\\xff.img: ok (CRC-32 matches)\n");
}

// Results that standard output does not take are an I/O error, exit 2.
TEST_F(OutsideNames, InspectorFailsOnAFullStandardOutput)
{
    pack({"ddr"});
    std::string exe;
    for (const std::string& word : vt::tool_command(vt::inspect_path())) exe += quoted(word) + " ";
    const std::vector<std::string> commands = {"list image.bin", "list --json --map image.bin", "verify image.bin",
                                               "verify --json image.bin", "--help", "--version", "list --help"};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const vt::RunResult run =
            vt::run_tool({"-c", exe + command + " >/dev/full 2>err.txt; echo $?"}, work.path(), "/bin/sh");
        EXPECT_EQ(run.out, "2\n");
        const Bytes err = vt::read_bytes(work / "err.txt");
        EXPECT_EQ(std::string(err.begin(), err.end()), "vorlink-inspect: standard output: No space left on device\n");
    }
    // Nothing written to a closed standard output is no failure.
    const vt::RunResult run =
        vt::run_tool({"-c", exe + "extract -o x.bin image.bin ddr >&- 2>err.txt; echo $?"}, work.path(), "/bin/sh");
    EXPECT_EQ(run.out, "0\n");
    EXPECT_EQ(vt::read_bytes(work / "err.txt"), Bytes{});
}

}  // namespace
