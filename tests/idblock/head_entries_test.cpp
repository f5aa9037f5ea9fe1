// The -n heads of a pack: the pack reads every file from the descriptor the
// heads were hashed from, so a file replaced in between cannot get into the
// image under a digest made from other bytes.

#include <gtest/gtest.h>

#include <cstdio>

#include "idblock/head_entries.h"
#include "inspect/report.h"
#include "loader/packer.h"
#include "support/image_reader.h"
#include "support/tool.h"

namespace {

TEST(HeadEntries, PackReadsWhatTheHeadsHashed)
{
    vt::TempDir dir;
    const std::string usbFile = (dir / "ddr.bin").string();
    const std::string loaderFile = (dir / "FlashData.bin").string();
    const vt::Bytes usbBytes = vt::pattern(3000, 1);
    const vt::Bytes loaderBytes = vt::pattern(5000, 2);
    vt::write_bytes(usbFile, usbBytes);
    vt::write_bytes(loaderFile, loaderBytes);

    const unsigned int boot0[kBoot0Words] = {};
    const unsigned int boot1[kBoot1Words] = {};
    std::vector<PackEntry> e471{PackEntry::file(usbFile)};
    std::vector<PackEntry> e472;
    std::vector<PackEntry> eLoader{PackEntry::file(loaderFile)};
    testing::internal::CaptureStdout();
    std::optional<HeadEntries> heads =
        make_head_entries({usbFile}, {}, {loaderFile}, false, boot0, boot1, nullptr);
    ASSERT_TRUE(heads.has_value());
    place_head_entries(std::move(*heads), e471, e472, eLoader);

    // Both files replaced by others of another size before the pack reads.
    for (const std::string& path : {usbFile, loaderFile}) {
        vt::write_bytes(dir / "other.bin", vt::pattern(7000, 3));
        ASSERT_EQ(std::rename((dir / "other.bin").c_str(), path.c_str()), 0);
    }
    const std::string out = (dir / "out.img").string();
    const int rc = PackLoader("-QXF3", "1.2", e471, e472, eLoader, 0, true, out);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);

    // What was hashed is what was packed: the heads' digests match.
    inspect::Report report;
    ASSERT_EQ(inspect::analyse(out, report), 0);
    EXPECT_TRUE(report.problems.empty());
    const vt::LoaderImage image = vt::read_packed_image(vt::read_bytes(out));
    vt::Bytes expected = usbBytes;
    expected.resize(4096, 0);
    EXPECT_TRUE(image.plain(image.e471().at(1)) == expected);
    expected = loaderBytes;
    expected.resize(6144, 0);
    EXPECT_TRUE(image.plain(image.loader().at(1)) == expected);
}

}  // namespace
