// SPDX-License-Identifier: MIT
// Packer pieces that end-to-end runs cannot reach deterministically.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/fixed_api.h"
#include "loader/image_file.h"
#include "loader/packer.h"
#include "support/failure_check.h"
#include "support/image_reader.h"
#include "support/tool.h"

namespace {

// A pack of chip -QXF3, version 1.2, of these lists to output.
loader::PackRequest request_of(std::string output, std::vector<loader::PackEntry> e471, std::vector<loader::PackEntry> e472,
                       std::vector<loader::PackEntry> loader = {})
{
    loader::PackRequest request;
    request.chip = "-QXF3";
    request.version = "1.2";
    request.output = std::move(output);
    request.entries471 = std::move(e471);
    request.entries472 = std::move(e472);
    request.entriesLoader = std::move(loader);
    return request;
}

TEST(ChipValue, PacksUpToFourCharactersAsSignedBytes)
{
    EXPECT_EQ(GetChipValueFromString(""), 0u);
    EXPECT_EQ(GetChipValueFromString("9000"), 0x39303030u);
    EXPECT_EQ(GetChipValueFromString("90001"), 0x39303030u);
    EXPECT_EQ(GetChipValueFromString("9A"), 0x39410000u);
    // Bytes above 0x7F count as negative values, as in the images already in use.
    EXPECT_EQ(GetChipValueFromString("\xFF"), 0xFF000000u);
    EXPECT_EQ(GetChipValueFromString("A\x80"), (0x41u * 256u - 128u) << 16);
}

TEST(ReadEntryData, RefusesAFileThatNoLongerMatchesItsRecord)
{
    vt::TempDir dir;
    const vt::Bytes content = vt::pattern(3000, 1);
    vt::write_bytes(dir / "entry.bin", content);
    const std::string path = (dir / "entry.bin").string();

    std::vector<unsigned char> data;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(loader::read_entry_data(path, 3000, data));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(data.size(), 4096u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), data.begin()));
    EXPECT_TRUE(std::all_of(data.begin() + 3000, data.end(), [](unsigned char c) { return c == 0; }));

    for (std::uint32_t recorded : {2999u, 3001u, 0u}) {
        SCOPED_TRACE(recorded);
        testing::internal::CaptureStdout();
        const Status read = loader::read_entry_data(path, recorded, data);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        vt::expect_failure(read, Fail::kEntryChanged, path);
        EXPECT_TRUE(data.empty());
    }
    vt::expect_failure(loader::read_entry_data(path + ".gone", 3000, data), Fail::kOpen, path + ".gone", ENOENT);
    vt::expect_failure(loader::read_entry_data("/dev/null", 0, data), Fail::kNotRegular, "/dev/null");
}

// Entry sizes around the packer's pieces (1 MiB is a whole number of them)
// and the 2048-byte units and 512-byte blocks of the format: each must come
// out of the image exactly as it went in, from a file or from memory,
// scrambled or plain (the long 471/472 ones scrambled together), and the
// streamed reader must give the same bytes back.
TEST(PackStreaming, EntriesStraddlingBufferAndUnitBoundariesRoundTrip)
{
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::size_t sizes[] = {0, 1, 511, 513, 2047, 2048, 2049, kMiB - 1, kMiB, kMiB + 1, kMiB + 2049};
    vt::TempDir dir;
    std::vector<loader::PackEntry> lists[3];
    std::vector<vt::Bytes> inputs[3];
    std::uint32_t seed = 1;
    for (int kind = 0; kind < 3; ++kind) {
        for (std::size_t size : sizes) {
            for (bool fromFile : {true, false}) {
                vt::Bytes bytes = vt::pattern(size, seed++);
                const std::string name = "e" + std::to_string(seed);
                if (fromFile) {
                    vt::write_bytes(dir / (name + ".bin"), bytes);
                    lists[kind].push_back(loader::PackEntry::file(name, (dir / (name + ".bin")).string()));
                } else {
                    lists[kind].push_back(loader::PackEntry::bytes(name, bytes));
                }
                inputs[kind].push_back(std::move(bytes));
            }
        }
    }

    for (std::uint32_t rc4Flag : {0u, 2u}) {
        SCOPED_TRACE("rc4 flag " + std::to_string(rc4Flag));
        const std::string out = (dir / "out.img").string();
        testing::internal::CaptureStdout();
        const int rc = PackLoader("-QXF3", "1.2", lists[0], lists[1], lists[2], rc4Flag, false, out);
        // The library prints nothing; the words are the front end's.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(rc, 0);

        const vt::LoaderImage image = vt::read_packed_image(vt::read_bytes(out));
        const std::vector<vt::ImageRecord>* records[3] = {&image.e471(), &image.e472(), &image.loader()};
        loader::ImageFile file;
        ASSERT_EQ(file.open(out), 0);
        ASSERT_EQ(file.computed_crc(), file.stored_crc());
        std::size_t next = 0;
        for (int kind = 0; kind < 3; ++kind) {
            ASSERT_EQ(records[kind]->size(), inputs[kind].size());
            for (std::size_t i = 0; i < inputs[kind].size(); ++i) {
                SCOPED_TRACE("kind " + std::to_string(kind) + " size " + std::to_string(inputs[kind][i].size()));
                vt::Bytes expected = inputs[kind][i];
                expected.resize((expected.size() + 2047) / 2048 * 2048, 0);
                EXPECT_TRUE(image.plain((*records[kind])[i]) == expected);

                vt::Bytes copied;
                EXPECT_TRUE(file.copy_entry(file.entries().at(next++), true,
                                            [&](const std::uint8_t* data, std::size_t length) {
                                                copied.insert(copied.end(), data, data + length);
                                                return true;
                                            }));
                EXPECT_TRUE(copied == expected);
            }
        }
    }
}

// The positional PackLoader records the process-wide delays: the 471 one in
// every 471 record, the 472 one in every 472 record, none in a loader record.
TEST(PackLoaderDelays, EachListGetsItsOwnDelay)
{
    vt::TempDir dir;
    const std::string out = (dir / "out.img").string();
    const std::vector<loader::PackEntry> e471{loader::PackEntry::bytes("a", vt::pattern(100, 1)),
                                              loader::PackEntry::bytes("b", vt::pattern(100, 2))};
    const std::vector<loader::PackEntry> e472{loader::PackEntry::bytes("c", vt::pattern(100, 3))};
    const std::vector<loader::PackEntry> entriesLoader{loader::PackEntry::bytes("FlashBoot", vt::pattern(100, 4))};
    g_471_sleep_ms = 7;
    g_472_sleep_ms = 9;
    const int rc = PackLoader("-QXF3", "1.2", e471, e472, entriesLoader, 0, false, out);
    g_471_sleep_ms = 0;
    g_472_sleep_ms = 0;
    ASSERT_EQ(rc, 0);
    const vt::LoaderImage image = vt::read_packed_image(vt::read_bytes(out));
    ASSERT_EQ(image.e471().size(), 2u);
    for (const vt::ImageRecord& r : image.e471()) EXPECT_EQ(r.delay, 7);
    ASSERT_EQ(image.e472().size(), 1u);
    EXPECT_EQ(image.e472().at(0).delay, 9);
    ASSERT_EQ(image.loader().size(), 1u);
    EXPECT_EQ(image.loader().at(0).delay, 0);
}

// A file cut short while the pack reads it: its line and its kind's status,
// nothing at the output path. The 471 entry's watch cuts the 472 file after
// its own first piece, when the 472 file has not been read yet (one after
// another) or is read next at the same offset (scrambled side by side).
TEST(PackStreaming, AFileCutShortWhilePackingIsRefused)
{
    for (const std::size_t size : {std::size_t{5000}, std::size_t{600000}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        vt::TempDir dir;
        const std::string first = (dir / "first.bin").string();
        const std::string second = (dir / "second.bin").string();
        vt::write_bytes(first, vt::pattern(size, 1));
        vt::write_bytes(second, vt::pattern(size, 2));
        loader::PackEntry e471 = loader::PackEntry::file(first);
        bool cut = false;
        e471.watch = [&](const std::uint8_t*, std::size_t) {
            if (!cut) vt::write_bytes(second, vt::pattern(10, 3));
            cut = true;
        };
        const loader::PackRequest request = request_of((dir / "out.img").string(), {e471}, {loader::PackEntry::file(second)});
        const Status packed = loader::pack_loader(request);
        vt::expect_failure(packed, Fail::kEntryChanged, second);
        EXPECT_EQ(packed.failure().part, ENTRY472);
        EXPECT_EQ(loader::pack_status(packed.failure()), loader::kPack472Failed);
        EXPECT_FALSE(std::filesystem::exists(request.output));
    }
}

// Overwrites a file's bytes in place, keeping its size, as `dd conv=notrunc`
// does. The file's times were set far back first, so that the write is seen
// even within the clock's granularity.
void rewrite_in_place(const std::string& path, std::uint32_t seed)
{
    const vt::Bytes bytes = vt::pattern(std::filesystem::file_size(path), seed);
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

void age(const std::string& path)
{
    const timespec times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file rewritten at the same size while the pack reads it, or after it was
// opened and before it is read, is refused like one whose size changed: the
// image would hold parts of two versions, or a version its record was not
// made from. Entries read one after another, and long ones scrambled side by
// side. A file replaced at its path (a rename over it) is not changed: the
// pack reads the file it opened.
TEST(PackStreaming, AFileRewrittenInPlaceIsRefused)
{
    const struct {
        const char* name;
        std::size_t size;
        bool itself;  // the entry rewrites its own file, after its first piece
        bool replace; // a new file renamed over the path instead
        bool refused;
    } cases[] = {
        {"own file, mid-read", 600000, true, false, true},
        {"next file, before its read", 5000, false, false, true},
        {"next file, side by side", 600000, false, false, true},
        {"next file renamed over", 5000, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir dir;
        const std::string first = (dir / "first.bin").string();
        const std::string second = (dir / "second.bin").string();
        vt::write_bytes(first, vt::pattern(c.size, 1));
        vt::write_bytes(second, vt::pattern(c.size, 2));
        age(first);
        age(second);
        loader::PackEntry e471 = loader::PackEntry::file(first);
        bool done = false;
        e471.watch = [&](const std::uint8_t*, std::size_t) {
            if (done) return;
            done = true;
            const std::string& victim = c.itself ? first : second;
            if (c.replace) {
                vt::write_bytes(dir / "new.bin", vt::pattern(c.size, 9));
                std::filesystem::rename(dir / "new.bin", victim);
            } else {
                rewrite_in_place(victim, 7);
            }
        };
        const loader::PackRequest request = request_of((dir / "out.img").string(), {e471}, {loader::PackEntry::file(second)});
        const Status packed = loader::pack_loader(request);
        if (!c.refused) {
            EXPECT_TRUE(packed.ok()) << vt::describe(packed);
            continue;
        }
        vt::expect_failure(packed, Fail::kEntryChanged, c.itself ? first : second);
        EXPECT_EQ(loader::pack_status(packed.failure()), c.itself ? loader::kPack471Failed : loader::kPack472Failed);
        EXPECT_FALSE(std::filesystem::exists(request.output));
    }
}

TEST(SecureTag, OnlyTheTwoTagsAtTheVeryStart)
{
    vt::TempDir dir;
    const std::pair<std::string, bool> cases[] = {
        {"RSAK", true}, {"QXSSrest", true}, {"rsak", false}, {"QXS", false}, {"", false}, {" RSAK", false},
    };
    for (const auto& [content, expected] : cases) {
        vt::write_text(dir / "f.bin", content);
        EXPECT_EQ(HasSecureTag((dir / "f.bin").string()), expected) << content;
    }
    EXPECT_FALSE(HasSecureTag((dir / "missing.bin").string()));
}

// An entry finished after the others: one whose final bytes do not match its
// draft's size, and an output that cannot be written in place (a device),
// each end the pack with its failure and status, and leave no image.
TEST(PackFinish, FailuresAreReported)
{
    vt::TempDir dir;
    const std::string out = (dir / "out.img").string();
    const struct {
        const char* name;
        std::size_t finalSize;
        std::string output;
        int status;
        Fail kind;
        std::string subject;
        int err;
    } cases[] = {
        {"OtherSize", 4096, out, loader::kPack471Failed, Fail::kEntryResized, "head", 0},
        {"Device", 2048, "/dev/null", loader::kPackWriteFailed, Fail::kLoaderWrite, "", ESPIPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loader::PackEntry head = loader::PackEntry::bytes("head", std::vector<std::uint8_t>(2048, 0));
        head.finish = [&c] { return std::vector<std::uint8_t>(c.finalSize, 7); };
        const std::vector<loader::PackEntry> e471{head};
        const std::vector<loader::PackEntry> loader{loader::PackEntry::bytes("FlashBoot", vt::pattern(3000, 1))};
        const loader::PackRequest request = request_of(c.output, e471, {}, loader);
        const Status packed = loader::pack_loader(request);
        vt::expect_failure(packed, c.kind, c.subject, c.err);
        EXPECT_EQ(loader::pack_status(packed.failure()), c.status);
        EXPECT_EQ(PackLoader("-QXF3", "1.2", e471, {}, loader, 0, false, c.output), c.status);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
