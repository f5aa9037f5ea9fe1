// SPDX-License-Identifier: MIT
// The new idblock: heads written by CreateNewIDB, complete idblocks written
// by create_nidb_from_files, and DoHash256. Every head is checked field by
// field with digests recomputed by coreutils (support/idb_head.h).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <utility>

#include "digest/fixed_api.h"
#include "idblock/fixed_api.h"
#include "idblock/new_idb.h"
#include "support/failure_check.h"
#include "support/idb_head.h"
#include "support/reference.h"
#include "support/shasum.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;

// Sectors 4..65531 are the most a 2048-byte head can place (an image must end
// at or before sector 65535, and images occupy whole units of 4 sectors).
constexpr std::uint64_t kLargestImage = 65528ull * 512;
// The 4096-byte head takes 8 sectors instead of 4, so images start at sector 8 and 65524 sectors
// remain up to 65531.
constexpr std::uint64_t kLargestImageKeepKey = 65524ull * 512;

// Each test gets its own temporary folder. The members are public because the lambdas in
// early_failures build their files through a reference to the fixture from outside the class.
class NewIdb : public ::testing::Test {
public:
    vt::TempDir dir;

    std::string file(const std::string& name, const Bytes& data)
    {
        vt::write_bytes(dir / name, data);
        return (dir / name).string();
    }

    // A file of the given size that holds no data blocks.
    std::string sparse(const std::string& name, std::uint64_t size)
    {
        // resize_file needs an existing file, so an empty one is made first; opening it also
        // truncates an earlier file of the same name. The added range reads as zeros, which lets
        // the tests use images of up to 4 GiB without writing them.
        std::ofstream(dir / name).close();
        fs::resize_file(dir / name, size);
        return (dir / name).string();
    }

    std::vector<std::string> files_of(const std::vector<Bytes>& images)
    {
        std::vector<std::string> paths;
        // The names depend on the index alone, so a second call in the same test overwrites the
        // images of the first.
        for (std::size_t k = 0; k < images.size(); ++k) paths.push_back(file("image" + std::to_string(k), images[k]));
        return paths;
    }

    std::string out() const { return (dir / "out.bin").string(); }
};

// The result of a call, which must print nothing: the words are the front
// end's.
template <typename Call>
auto silent(Call call)
{
    testing::internal::CaptureStdout();
    auto result = call();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    return result;
}

// idblock::build_nidb_from_files, silent, with what it told.
std::pair<std::string, std::vector<std::string>> built_from_files(const std::vector<std::string>& paths,
                                                                  const std::string& out)
{
    vt::Told told;
    const Status built = silent([&] { return idblock::build_nidb_from_files(paths, out, told.progress()); });
    return {vt::describe(built), told.events};
}

const std::string kFromFiles = vt::describe(Event{Step::kIdbFromFiles});

std::string text_of(const std::string& path)
{
    const Bytes bytes = vt::read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<Bytes> images_of(const std::vector<std::size_t>& sizes)
{
    std::vector<Bytes> images;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        // Each image gets its own seed, so two images swapped or read twice would change the
        // digests and contents.
        images.push_back(vt::pattern(sizes[k], static_cast<std::uint32_t>(100 + k)));
    }
    return images;
}

// ---- CreateNewIDB ------------------------------------------------------------

TEST_F(NewIdb, HeadDescribesEveryImage)
{
    // The words include values with the top bit set, which would show a sign extension or a lost
    // high byte on the way into the head.
    const std::array<std::uint32_t, 10> boot0 = {1, 2, 3, 0xFFFFFFFF, 5, 6, 7, 8, 9, 0x80000000};
    const std::array<std::uint32_t, 8> boot1 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0xDEADBEEF};
    const struct {
        const char* name;
        std::vector<std::size_t> sizes;
        bool keepKey;
        std::vector<std::uint32_t> params;
        bool bootWords;
        std::uint16_t firstStart;  // record 0 as literal values
        std::uint16_t firstCount;
    } cases[] = {
        {"one image of 3000 bytes", {3000}, false, {}, false, 4, 8},
        {"4096-byte head", {3000}, true, {}, false, 8, 8},
        {"empty image takes no sectors", {0, 100}, false, {}, false, 4, 0},
        {"four images with parameters", {1, 2048, 2049, 6000}, false,
         {0x80000000, 1, 0x60000000, 2, 0xFFFFFFFF, 0, 0x12345678, 0xABCDEF01}, true, 4, 4},
        {"four images, 4096-byte head, boot words", {2049, 0, 7, 4096}, true, {}, true, 8, 8},
        {"no images", {}, false, {}, true, 0, 0},
        {"images around the 1 MiB read piece", {1048575, 1048577, 513}, false, {}, false, 4, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> images = images_of(c.sizes);
        std::vector<std::string> paths = files_of(images);
        // Without boot words the arrays are all zero, and the head is then expected to hold zeros
        // in their place.
        std::array<std::uint32_t, 10> b0 = c.bootWords ? boot0 : std::array<std::uint32_t, 10>{};
        std::array<std::uint32_t, 8> b1 = c.bootWords ? boot1 : std::array<std::uint32_t, 8>{};
        std::vector<std::uint32_t> params = c.params;

        const bool ok = silent([&] {
            // A null pointer stands for no parameters; otherwise params holds two words per image,
            // eight for the case with four images.
            return CreateNewIDB(paths, c.keepKey, b0.data(), b1.data(), params.empty() ? nullptr : params.data(),
                                out());
        });
        ASSERT_TRUE(ok);
        const Bytes head = vt::read_bytes(out());
        vt::expect_new_idb_head(head, {c.keepKey ? 4096u : 2048u, images, c.params, b0, b1}, c.name);
        // Literal values check the first record independently of the helper. 3000 bytes behind a
        // 2048-byte head start at sector 4 and take 8 sectors; behind a 4096-byte head they start
        // at 8. An empty image keeps its start but counts 0, and with no images both fields are 0.
        EXPECT_EQ(vt::le16(head, 120), c.firstStart);
        EXPECT_EQ(vt::le16(head, 122), c.firstCount);

        // The in-memory form gives the same head.
        const auto inMemory = silent([&] {
            // This form takes no output path and returns the head instead. as_const makes the test
            // stop compiling if the form no longer accepted constant inputs.
            return CreateNewIDB(std::as_const(paths), c.keepKey, std::as_const(b0).data(), std::as_const(b1).data(),
                                params.empty() ? nullptr : std::as_const(params).data());
        });
        ASSERT_TRUE(inMemory.has_value());
        EXPECT_EQ(*inMemory, head);
    }
}

TEST_F(NewIdb, HeadPlacesImagesUpToTheLastSector)
{
    std::array<std::uint32_t, 10> b0{};
    std::array<std::uint32_t, 8> b1{};
    const struct {
        bool keepKey;
        std::vector<std::uint64_t> sizes;
    } cases[] = {
        {false, {kLargestImage}},
        {true, {kLargestImageKeepKey}},
        {false, {16u << 20, kLargestImage - (16u << 20)}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        std::vector<Bytes> images;
        for (std::uint64_t size : c.sizes) {
            paths.push_back(sparse("big" + std::to_string(paths.size()), size));
            images.emplace_back(size, 0);
        }
        const Result<Bytes> head = idblock::new_idb_head(paths, c.keepKey, b0.data(), b1.data(), nullptr);
        ASSERT_TRUE(head) << vt::describe(head.failure());
        ASSERT_TRUE(silent([&] { return CreateNewIDB(paths, c.keepKey, b0.data(), b1.data(), nullptr, out()); }));
        vt::expect_new_idb_head(vt::read_bytes(out()), {c.keepKey ? 4096u : 2048u, images, {}, b0, b1},
                                "images ending at sector 65532");
    }
}

// The failures a builder reports before it writes anything, shared by both
// builders: what goes wrong, and the failure it answers.
struct EarlyFailure {
    const char* name;
    // The files are made by a function since they need the running test's folder, and the failure
    // is computed from the resulting paths because some failures name one of them.
    std::function<std::vector<std::string>(NewIdb&)> files;
    bool keepKey;
    std::function<Failure(const std::vector<std::string>&)> failure;
};

// The flag is there because only the head functions take keepKey; build_nidb_from_files has no
// such argument, so its test leaves that case out.
std::vector<EarlyFailure> early_failures(bool withKeepKey)
{
    std::vector<EarlyFailure> cases = {
        {"five images",
         [](NewIdb& t) { return std::vector<std::string>(5, t.file("small", Bytes(10, 1))); }, false,
         [](const std::vector<std::string>&) { return Failure{Fail::kTooManyImages, {}, 0, 4}; }},
        {"missing second image",
         [](NewIdb& t) {
             return std::vector<std::string>{t.file("a", Bytes(10, 1)), (t.dir / "missing.bin").string()};
         },
         false, [](const std::vector<std::string>& f) { return Failure{Fail::kOpen, f[1], ENOENT}; }},
        {"one image past sector 65535",
         [](NewIdb& t) { return std::vector<std::string>{t.sparse("huge", kLargestImage + 1)}; }, false,
         [](const std::vector<std::string>&) { return Failure{Fail::kImagesPastSector, {}, 0, 65535}; }},
        {"two images together past sector 65535",
         [](NewIdb& t) {
             // Each image would fit alone, but 2 x 32768 sectors behind a head of 4 end at 65540,
             // so the limit has to be checked on the running sum.
             return std::vector<std::string>{t.sparse("h1", 16u << 20), t.sparse("h2", 16u << 20)};
         },
         false, [](const std::vector<std::string>&) { return Failure{Fail::kImagesPastSector, {}, 0, 65535}; }},
        {"a 4 GiB image",
         [](NewIdb& t) { return std::vector<std::string>{t.sparse("4g", 1ull << 32)}; }, false,
         [](const std::vector<std::string>& f) { return Failure{Fail::kTooLarge, f[0]}; }},
    };
    if (withKeepKey) {
        // One byte over 65524 sectors rounds up to 65528, and 8 + 65528 = 65536 is past the limit.
        // Behind a 2048-byte head the same file would end at 65532 and be accepted, so this case
        // fails only if the head size enters the sum.
        cases.push_back({"4096-byte head moves the limit",
                         [](NewIdb& t) { return std::vector<std::string>{t.sparse("k", kLargestImageKeepKey + 1)}; },
                         true, [](const std::vector<std::string>&) {
                             return Failure{Fail::kImagesPastSector, {}, 0, 65535};
                         }});
    }
    return cases;
}

TEST_F(NewIdb, HeadFailuresWriteNoHeadFile)
{
    unsigned int b0[10] = {};
    unsigned int b1[8] = {};
    for (const EarlyFailure& c : early_failures(true)) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths = c.files(*this);
        EXPECT_FALSE(silent([&] { return CreateNewIDB(paths, c.keepKey, b0, b1, nullptr, out()); }));
        EXPECT_FALSE(fs::exists(out()));
        const auto inMemory = silent(
            [&] { return CreateNewIDB(std::as_const(paths), c.keepKey, std::as_const(b0), std::as_const(b1), nullptr); });
        EXPECT_FALSE(inMemory.has_value());
        const Result<Bytes> head = idblock::new_idb_head(paths, c.keepKey, b0, b1, nullptr);
        ASSERT_FALSE(head);
        EXPECT_EQ(vt::describe(head.failure()), vt::describe(c.failure(paths)));
    }
}

TEST_F(NewIdb, HeadOutputFailures)
{
    unsigned int b0[10] = {};
    unsigned int b1[8] = {};
    std::vector<std::string> paths = {file("a", Bytes(3000, 7))};

    // The parent folder does not exist, so the output cannot be opened at all. /dev/full below is
    // the other kind of failure: it opens, and writes to it fail for lack of space.
    const std::string unreachable = (dir / "missing" / "head.bin").string();
    EXPECT_FALSE(silent([&] { return CreateNewIDB(paths, false, b0, b1, nullptr, unreachable); }));
    EXPECT_FALSE(silent([&] { return CreateNewIDB(paths, false, b0, b1, nullptr, "/dev/full"); }));
    struct stat st {};
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a failed output that is not a regular file is left alone";

    // A head that cannot be written whole never reaches the path.
    const std::string log = (dir / "stdout.txt").string();
    // The head is 2048 bytes, so a limit of 1000 stops it partway. The run is done once with no
    // file at the path and once over an old one, which must keep its three bytes.
    EXPECT_EQ(vt::run_with_file_size_limit(1000, log,
                                           [&] { return CreateNewIDB(paths, false, b0, b1, nullptr, out()); }),
              1);
    EXPECT_EQ(text_of(log), "");
    EXPECT_FALSE(fs::exists(out()));
    vt::write_text(out(), "old");
    EXPECT_EQ(vt::run_with_file_size_limit(1000, log,
                                           [&] { return CreateNewIDB(paths, false, b0, b1, nullptr, out()); }),
              1);
    EXPECT_EQ(vt::read_bytes(out()), (Bytes{'o', 'l', 'd'}));
}

// ---- create_nidb_from_files -----------------------------------------------

TEST_F(NewIdb, IdblockFromFilesIsHeadThenPlainImages)
{
    // The totals are the head plus each image in whole units: 2048 + 4096 + 2048 = 8192 for the
    // first row. In the second, the empty image adds nothing and 5000 bytes take 6144. In the
    // last, 1048577 bytes need 513 units, or 1050624 bytes.
    const struct {
        std::vector<std::size_t> sizes;
        std::size_t total;
    } cases[] = {
        {{3000, 100}, 8192},
        {{0, 5000, 1, 2048}, 12288},
        {{}, 2048},
        {{1048575, 1048577, 513}, 2048 + 1048576 + 1050624 + 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        const std::vector<Bytes> images = images_of(c.sizes);
        std::vector<std::string> paths = files_of(images);
        const auto [built, told] = built_from_files(paths, out());
        ASSERT_EQ(built, "ok");
        EXPECT_EQ(told, (std::vector<std::string>{kFromFiles, vt::describe(Event{Step::kIdbSaved, out()})}));

        const Bytes idb = vt::read_bytes(out());
        ASSERT_EQ(idb.size(), c.total);
        vt::expect_new_idb_head(Bytes(idb.begin(), idb.begin() + 2048), {2048, images, {}, {}, {}}, "from files");
        // The head was checked field by field just above, so it is taken over as it is, and the
        // comparison then tests the images: in order, unscrambled, with zeros up to the next unit.
        Bytes expected(idb.begin(), idb.begin() + 2048);
        for (const Bytes& image : images) {
            const Bytes padded = vt::padded_image(image);
            expected.insert(expected.end(), padded.begin(), padded.end());
        }
        EXPECT_EQ(idb, expected);
    }
    // The records of the first case as literal values.
    std::vector<std::string> paths = files_of(images_of({3000, 100}));
    // The second record lies 88 bytes after the first, at 208 instead of 120. Its start follows
    // from the first: 4 + 8 = 12, and 100 bytes take one unit of 4 sectors.
    ASSERT_TRUE(silent([&] { return create_nidb_from_files(paths, out()); }));
    const Bytes idb = vt::read_bytes(out());
    EXPECT_EQ(vt::le16(idb, 120), 4);
    EXPECT_EQ(vt::le16(idb, 122), 8);
    EXPECT_EQ(vt::le16(idb, 208), 12);
    EXPECT_EQ(vt::le16(idb, 210), 4);
}

TEST_F(NewIdb, IdblockFromFilesChecksEveryImageBeforeTouchingTheOutput)
{
    for (const EarlyFailure& c : early_failures(false)) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths = c.files(*this);
        // The old content is written anew for each case, so a builder that truncated the path
        // before checking its images would be caught every time.
        vt::write_text(out(), "old");
        const auto [built, told] = built_from_files(paths, out());
        EXPECT_EQ(built, vt::describe(c.failure(paths)));
        // The start is told before the images are checked, and a refused build must not tell that
        // anything was saved.
        EXPECT_EQ(told, std::vector<std::string>{kFromFiles});
        EXPECT_EQ(vt::read_bytes(out()), (Bytes{'o', 'l', 'd'}));
    }
}

TEST_F(NewIdb, IdblockFromFilesOutputFailures)
{
    std::vector<std::string> paths = {file("a", Bytes(3000, 7)), file("b", Bytes(100, 9))};

    const std::string unreachable = (dir / "missing" / "idb.bin").string();
    // A path that cannot be opened and one that cannot be written give different failures, each
    // with the system's error code.
    EXPECT_EQ(built_from_files(paths, unreachable).first, vt::describe(Failure{Fail::kIdbCreate, unreachable, ENOENT}));
    EXPECT_EQ(built_from_files(paths, "/dev/full").first, vt::describe(Failure{Fail::kIdbWrite, "/dev/full", ENOSPC}));
    EXPECT_FALSE(silent([&] { return create_nidb_from_files(paths, "/dev/full"); }));

    // Room for the head placeholder but not for the images: no success is
    // claimed and the path keeps what it had.
    const std::string log = (dir / "stdout.txt").string();
    const std::string expected = vt::describe(Failure{Fail::kIdbWrite, out(), EFBIG});
    // built_from_files captures stdout while it builds, so the answer is printed only after it has
    // returned. The flush puts the text into the log however the child ends.
    const auto answer = [&] {
        const std::string built = built_from_files(paths, out()).first;
        std::fputs(built.c_str(), stdout);
        std::fflush(stdout);
        return built == "ok";
    };
    // The complete idblock would be 2048 + 4096 + 2048 = 8192 bytes, so a limit of 4096 is reached
    // inside the first image.
    EXPECT_EQ(vt::run_with_file_size_limit(4096, log, answer), 1);
    EXPECT_EQ(text_of(log), expected);
    EXPECT_FALSE(fs::exists(out()));
    vt::write_text(out(), "old");
    EXPECT_EQ(vt::run_with_file_size_limit(4096, log, answer), 1);
    EXPECT_EQ(text_of(log), expected);
    EXPECT_EQ(vt::read_bytes(out()), (Bytes{'o', 'l', 'd'}));
}

// An image rewritten at the same size while it is read is refused: the
// digest would be of neither version. The same for the second read of an
// output that takes the idblock front to back (a device here).
TEST_F(NewIdb, AnImageRewrittenWhileReadIsRefused)
{
    const std::vector<Bytes> images = images_of({300000, 3000});
    std::vector<std::string> paths = files_of(images);
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, paths[0].c_str(), old, 0), 0);
    Result<idblock::NewIdbHead> plan = idblock::NewIdbHead::plan(paths, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE(plan);
    bool rewritten = false;
    const Status read = plan->add_file(0, [&](const std::uint8_t*, std::size_t) {
        if (!rewritten) vt::write_bytes(paths[0], vt::pattern(300000, 9));  // truncates, then writes the same size
        rewritten = true;
        return true;
    });
    vt::expect_failure(read, Fail::kEntryChanged, paths[0]);

    // Hashed first, changed before the copy after the head.
    std::vector<std::string> again = files_of(images);
    ASSERT_EQ(utimensat(AT_FDCWD, again[1].c_str(), old, 0), 0);
    Result<idblock::NewIdbHead> twice = idblock::NewIdbHead::plan(again, false, nullptr, nullptr, nullptr);
    ASSERT_TRUE(twice);
    for (std::size_t k = 0; k < 2; ++k) ASSERT_TRUE(twice->add_file(k, [](const std::uint8_t*, std::size_t) { return true; }).ok());
    vt::write_bytes(again[1], vt::pattern(3000, 8));
    vt::expect_failure(twice->copy_file(1, [](const std::uint8_t*, std::size_t) { return true; }), Fail::kEntryChanged,
                       again[1]);
}

// ---- DoHash256 ---------------------------------------------------------------

TEST(DoHash256, DigestOfAnyLengthFedInPieces)
{
    // The lengths lie on both sides of 262144 bytes and well past twice that, so an error in
    // joining pieces at that size would give a wrong digest.
    for (std::size_t length : {1u, 64u, 262143u, 262144u, 262145u, 600000u}) {
        Bytes data = vt::pattern(length, static_cast<std::uint32_t>(length));
        Bytes digest(32, 0);
        ASSERT_TRUE(DoHash256(digest.data(), data.data(), data.size()));
        EXPECT_EQ(digest, vt::sha_sum(data, 256)) << length;
    }
}

TEST(DoHash256, RefusesNothingToHashAndLeavesTheDigest)
{
    Bytes data(16, 1);
    // The digest starts with a known fill and is compared after all the refused calls, so a
    // partial write by one of them would show. A zero length, null data and a null digest are each
    // refused by themselves.
    Bytes digest(32, 0xAB);
    EXPECT_FALSE(DoHash256(digest.data(), data.data(), 0));
    EXPECT_FALSE(DoHash256(digest.data(), nullptr, 16));
    EXPECT_FALSE(DoHash256(nullptr, data.data(), 16));
    EXPECT_EQ(digest, Bytes(32, 0xAB));
}

}  // namespace
