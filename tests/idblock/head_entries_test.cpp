// SPDX-License-Identifier: MIT
// The -n heads of a pack. The pack reads every file from the descriptor the
// heads were made from, so a file replaced in between cannot get into the
// image under a digest made from other bytes; and where the output goes
// through a temporary file, it reads each file once, finishing the heads in
// place, with the same image as a pack that made the heads first.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loader/fixed_api.h"
#include "idblock/head_entries.h"
#include "loader/packer.h"
#include "support/idb_head.h"
#include "support/image_reader.h"
#include "support/tool.h"

namespace {

const unsigned int kBoot0[idblock::kHeadBoot0Words] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const unsigned int kBoot1[idblock::kHeadBoot1Words] = {11, 12, 13, 14, 15, 16, 17, 18};
const unsigned int kLoaderParams[8] = {0x200000, 1, 0x300000, 2, 0x400000, 3, 0, 0};

struct Lists {
    std::vector<loader::PackEntry> e471, e472, loader;
};

// Makes the heads of the lists' files and packs them to out; the status.
int pack_with_heads(Lists lists, bool keepKey, std::uint32_t rc4Flag, bool oneRead, const std::string& out,
                    const std::function<void()>& between = [] {})
{
    const auto paths = [](const std::vector<loader::PackEntry>& entries) {
        std::vector<std::string> out;
        for (const loader::PackEntry& e : entries) out.push_back(std::get<std::string>(e.source));
        return out;
    };
    testing::internal::CaptureStdout();
    Result<idblock::HeadEntries> heads = idblock::make_head_entries(paths(lists.e471), paths(lists.e472), paths(lists.loader),
                                                         keepKey, kBoot0, kBoot1, kLoaderParams, oneRead);
    if (!heads) {
        testing::internal::GetCapturedStdout();
        return -1;
    }
    idblock::place_head_entries(std::move(*heads), lists.e471, lists.e472, lists.loader);
    between();
    const int rc = PackLoader("-QXF3", "1.2", lists.e471, lists.e472, lists.loader, rc4Flag, true, out);
    testing::internal::GetCapturedStdout();
    return rc;
}

// The two heads of the packed image describe exactly these files: sizes,
// places, digests and the parameter words the pack was given.
void expect_heads(const std::string& image, const std::vector<vt::Bytes>& usbFiles,
                  const std::vector<vt::Bytes>& loaderFiles, bool keepKey)
{
    const vt::LoaderImage img = vt::read_packed_image(vt::read_bytes(image));
    vt::HeadExpectation want;
    want.headSize = keepKey ? 4096 : 2048;
    std::copy(std::begin(kBoot0), std::end(kBoot0), want.boot0.begin());
    std::copy(std::begin(kBoot1), std::end(kBoot1), want.boot1.begin());
    want.images = usbFiles;
    vt::expect_new_idb_head(img.plain(img.e471().at(0)), want, "usb head");
    want.images = loaderFiles;
    want.imageParams.assign(std::begin(kLoaderParams), std::begin(kLoaderParams) + 2 * loaderFiles.size());
    vt::expect_new_idb_head(img.plain(img.loader().at(0)), want, "flash head");
}

// A 471 file and a loader file in a folder of their own.
struct TwoFiles {
    vt::TempDir dir;
    const std::string usbFile = (dir / "ddr.bin").string();
    const std::string loaderFile = (dir / "FlashData.bin").string();
    const vt::Bytes usbBytes = vt::pattern(3000, 1);
    const vt::Bytes loaderBytes = vt::pattern(5000, 2);
    TwoFiles()
    {
        vt::write_bytes(usbFile, usbBytes);
        vt::write_bytes(loaderFile, loaderBytes);
    }
    Lists lists() const { return {{loader::PackEntry::file(usbFile)}, {}, {loader::PackEntry::file(loaderFile)}}; }
};

TEST(HeadEntries, PackReadsWhatTheHeadsHashed)
{
    for (bool oneRead : {false, true}) {
        SCOPED_TRACE(oneRead ? "one read" : "heads first");
        const TwoFiles files;
        const std::string out = (files.dir / "out.img").string();
        // Both files replaced by others of another size before the pack reads.
        const int rc = pack_with_heads(files.lists(), false, 0, oneRead, out, [&] {
            for (const std::string& path : {files.usbFile, files.loaderFile}) {
                vt::write_bytes(files.dir / "other.bin", vt::pattern(7000, 3));
                ASSERT_EQ(std::rename((files.dir / "other.bin").c_str(), path.c_str()), 0);
            }
        });
        ASSERT_EQ(rc, 0);

        // What was hashed is what was packed: the heads' digests match.
        expect_heads(out, {files.usbBytes}, {files.loaderBytes}, false);
        const vt::LoaderImage image = vt::read_packed_image(vt::read_bytes(out));
        vt::Bytes expected = files.usbBytes;
        expected.resize(4096, 0);
        EXPECT_TRUE(image.plain(image.e471().at(1)) == expected);
        expected = files.loaderBytes;
        expected.resize(6144, 0);
        EXPECT_TRUE(image.plain(image.loader().at(1)) == expected);
    }
}

// A file written to after its head was made from it (heads first) or while
// the pack hashes and reads it (one read): grown, or rewritten at the same
// size, it is refused, and nothing is written.
TEST(HeadEntries, AFileChangedInPlaceIsRefused)
{
    const struct {
        const char* name;
        const char* mode;
        const char* bytes;
    } changes[] = {{"grown", "ab", "more"}, {"rewritten at the same size", "r+b", "same size, other bytes"}};
    for (const auto& change : changes) {
        for (bool oneRead : {false, true}) {
            SCOPED_TRACE(std::string(change.name) + (oneRead ? ", one read" : ", heads first"));
            const TwoFiles files;
            // Times far back: the write is seen within the clock's granularity.
            const timespec old[2] = {{946684800, 0}, {946684800, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, files.usbFile.c_str(), old, 0), 0);
            const int rc = pack_with_heads(files.lists(), false, 0, oneRead, (files.dir / "out.img").string(), [&] {
                std::FILE* f = std::fopen(files.usbFile.c_str(), change.mode);
                ASSERT_NE(f, nullptr);
                std::fputs(change.bytes, f);
                std::fclose(f);
            });
            EXPECT_EQ(rc, loader::kPack471Failed);
            EXPECT_FALSE(std::filesystem::exists(files.dir / "out.img"));
        }
    }
}

TEST(HeadEntries, OneReadGivesTheSameImage)
{
    vt::TempDir dir;
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    // Sizes around the units, an empty file, entries of every kind; then
    // 471/472 entries long enough to be scrambled together with one keystream.
    const std::vector<std::vector<std::size_t>> sizeSets = {{1, 2048, 0, 70001, 4095},
                                                            {300001, 1, 524289, 70001, 4095}};
    for (const std::vector<std::size_t>& sizes : sizeSets) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            paths.push_back((dir / ("f" + std::to_string(i) + ".bin")).string());
            vt::write_bytes(paths.back(), vt::pattern(sizes[i], static_cast<std::uint32_t>(i + 10)));
        }
        const Lists lists{{loader::PackEntry::file(paths[0]), loader::PackEntry::file(paths[1])},
                          {loader::PackEntry::file(paths[2])},
                          {loader::PackEntry::file(paths[3]), loader::PackEntry::file(paths[4])}};
        for (bool keepKey : {false, true}) {
            for (std::uint32_t rc4Flag : {0u, 1u, 2u, 3u}) {
                SCOPED_TRACE("first size " + std::to_string(sizes[0]) + " keepKey " + std::to_string(keepKey) +
                             " rc4 flag " + std::to_string(rc4Flag));
                const std::string first = (dir / "first.img").string();
                const std::string once = (dir / "once.img").string();
                ASSERT_EQ(pack_with_heads(lists, keepKey, rc4Flag, false, first), 0);
                ASSERT_EQ(pack_with_heads(lists, keepKey, rc4Flag, true, once), 0);
                EXPECT_TRUE(vt::read_bytes(first) == vt::read_bytes(once));
                std::vector<vt::Bytes> contents;
                for (const std::string& path : paths) contents.push_back(vt::read_bytes(path));
                expect_heads(once, {contents[0], contents[1], contents[2]}, {contents[3], contents[4]}, keepKey);
            }
        }
    }
    unsetenv("SOURCE_DATE_EPOCH");
}

}  // namespace
