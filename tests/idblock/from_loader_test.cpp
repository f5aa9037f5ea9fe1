// SPDX-License-Identifier: MIT
// The steps of the idblock builders in process: sizing, the assembly codes
// that only direct calls can reach, the largest idblocks the 16-bit sector
// fields describe, and outputs that cannot be written completely.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <memory>

#include "idblock/fixed_api.h"
#include "idblock/from_files.h"
#include "idblock/from_loader.h"
#include "loader/qxboot.h"
#include "support/failure_check.h"
#include "support/idblock_check.h"
#include "support/image_builder.h"
#include "support/reference.h"
#include "support/tool.h"

namespace {

namespace fs = std::filesystem;
using vt::Bytes;

// A reader over a copy of image, parsed.
std::unique_ptr<CQXBoot> parsed(const Bytes& image)
{
    // The array length comes from image, not from the buffer, because release() leaves the smart
    // pointer empty. From then on nothing in this function frees the array, and the reader's
    // pointer is the only one left to it.
    auto buffer = std::make_unique<unsigned char[]>(image.size());
    std::memcpy(buffer.get(), image.data(), image.size());
    auto boot = std::make_unique<CQXBoot>(buffer.release(), static_cast<unsigned int>(image.size()));
    // EXPECT, since ASSERT cannot be used in a function that returns a value. A failed parse is
    // recorded and the reader is still returned.
    EXPECT_EQ(boot->ObjectInit(), 0);
    return boot;
}

// How a loader entry made from file is stored: padded, scrambled block-wise.
Bytes stored(const Bytes& file)
{
    // Padding comes before scrambling, so the fill bytes are scrambled too. One byte becomes a
    // 2048-byte unit, that is four 512-byte blocks, each with the keystream started afresh.
    Bytes data = vt::padded_image(file);
    vt::ref_rc4_blocks(data.data(), data.size());
    return data;
}

// The result of a call and what it told: the library prints nothing.
template <typename Call>
auto captured(Call call)
{
    vt::Told told;
    testing::internal::CaptureStdout();
    // The call has to finish before the captured text is fetched. The events are copied into the
    // pair because told ends with this function.
    auto result = call(told.progress());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    return std::make_pair(std::move(result), told.events);
}

// Events are compared as text. A loader entry named FlashHead, in any case, leads to the first of
// these two; without one the legacy layout is announced, even if the build then fails.
const std::string kNewFromLoader = vt::describe(Event{Step::kNewIdbFromLoader});
const std::string kLegacyFromLoader = vt::describe(Event{Step::kLegacyIdbFromLoader});

TEST(LoaderSizing, SectorCountsOfEntriesAndOfTheIdblock)
{
    const Bytes unit(2048, 1);
    // Sizes on both sides of the 2048-byte unit, in sectors: 4096 bytes give 8, 1 gives 4, 0 gives
    // 0, 2049 gives 8 and 2048 gives 4. The last two names differ only in case, which makes the
    // lookup order visible.
    const auto boot = parsed(vt::build_image(vt::loader_image(
        {vt::entry("FlashHead", Bytes(4096, 2)), vt::entry("one", Bytes(1, 3)), vt::entry("empty"),
         vt::entry("FlashData", Bytes(2049, 4)), vt::entry("flashdata", unit)})));

    // 77 is no result of any lookup here, so a value still at 77 shows that the call did not write
    // it.
    unsigned short sectors = 77;
    unsigned int size = 77;
    // Names match without regard to case and the earlier entry wins: 2049 bytes, not the 2048 of
    // "flashdata". They round up to two units, 2 * 4 = 8 sectors, while the size stays unrounded.
    EXPECT_TRUE(get_loader_size_from_name(boot.get(), "FlashData", sectors, size));
    EXPECT_EQ(sectors, 8);
    EXPECT_EQ(size, 2049u);
    // An empty entry counts as found, with zero sectors and size. Only a missing name returns
    // false, and then both outputs keep their old values.
    EXPECT_TRUE(get_loader_size_from_name(boot.get(), "EMPTY", sectors, size));
    EXPECT_EQ(sectors, 0);
    EXPECT_EQ(size, 0u);
    sectors = 77;
    size = 77;
    EXPECT_FALSE(get_loader_size_from_name(boot.get(), "FlashBoot", sectors, size));
    EXPECT_EQ(sectors, 77);
    EXPECT_EQ(size, 77u);

    // Legacy: both payloads and four header sectors; new: every loader entry.
    EXPECT_EQ(compute_idb_total_sector(boot.get(), 8, 12, 0), 24u);
    EXPECT_EQ(compute_idb_total_sector(boot.get(), 0, 0, 0), 4u);
    // 65532 + 65532 + 4 does not fit 16 bits, so the sum must be formed in a wider type than its
    // arguments.
    EXPECT_EQ(compute_idb_total_sector(boot.get(), 65532, 65532, 0), 131068u);
    // A last argument other than zero selects the new layout, which has no extra header sectors.
    // The argument is not itself added: the image without loader entries gives 0 for an argument
    // of 4.
    EXPECT_EQ(compute_idb_total_sector(boot.get(), 0, 0, 8), 8u + 4 + 0 + 8 + 4);
    const auto noLoader = parsed(vt::build_image(vt::loader_image({})));
    EXPECT_EQ(compute_idb_total_sector(noLoader.get(), 0, 0, 4), 0u);

    // A count past 16 bits is refused, not cut to its low bits.
    const auto huge = parsed(vt::build_image(vt::sharing_data(16384 * 2048, {{"FlashData", 0}})));
    // 16384 units of 2048 bytes are 65536 sectors, whose low 16 bits are 0. Cut down, the entry
    // would pass for an empty one. The outputs must still hold the 77 set before the FlashBoot
    // lookup.
    EXPECT_FALSE(get_loader_size_from_name(huge.get(), "FlashData", sectors, size));
    vt::expect_failure(idblock::build_idb_bytes_from_loader(*huge), Fail::kLoaderEntryTooLarge, "FlashData");
    EXPECT_EQ(sectors, 77);
    EXPECT_EQ(size, 77u);
}

// An image without FlashData or FlashBoot: the assembly's code after the
// entries missing, each named with the loader entries there are, as the
// image in memory holds them (a 20-unit name cut to 19 by the reader).
TEST(LoaderSizing, MissingPayloadEntriesAreNamedWithTheEntriesFound)
{
    const Bytes unit(2048, 1);
    // code is what the assembly returns: -1 without FlashBoot, -3 without FlashData. With both
    // missing, -1 takes precedence, though both names are still reported.
    const struct {
        const char* name;
        std::vector<vt::ImageEntry> loaders;
        int code;
        std::vector<std::string> missing;
        std::vector<std::string> found;
    } cases[] = {
        {"no FlashBoot", {vt::entry("spl-2024", unit), vt::entry("FlashData", unit)}, -1, {"FlashBoot"},
         {"spl-2024", "FlashData"}},
        {"no FlashData", {vt::entry("flashboot", unit)}, -3, {"FlashData"}, {"flashboot"}},
        {"neither", {vt::entry("ABCDEFGHIJKLMNOPQRST", unit)}, -1, {"FlashData", "FlashBoot"},
         {"ABCDEFGHIJKLMNOPQRS"}},
        {"no loader entries", {}, -1, {"FlashData", "FlashBoot"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto boot = parsed(vt::build_image(vt::loader_image(c.loaders)));
        const auto [idblock, told] = captured([&](const Progress& p) { return idblock::build_idb_bytes_from_loader(*boot, p); });
        ASSERT_FALSE(idblock.ok());
        const Failure& failure = idblock.failure();
        EXPECT_EQ(failure.kind, Fail::kIdbBuild);
        EXPECT_EQ(failure.value, c.code);
        // The causes, last first.
        std::vector<std::string> missing;
        // Each failure owns the one before it, so the walk starts at the newest. Inserting at the
        // front restores the order FlashData, FlashBoot that the cases list.
        for (const Failure* cause = failure.cause.get(); cause != nullptr; cause = cause->cause.get()) {
            EXPECT_EQ(cause->kind, Fail::kLoaderEntryMissing);
            EXPECT_EQ(cause->names, c.found);
            missing.insert(missing.begin(), cause->subject);
        }
        EXPECT_EQ(missing, c.missing);
        // The layout is announced before the payload entries are looked up, so a failed build has
        // told this one event as well.
        EXPECT_EQ(told, std::vector<std::string>{kLegacyFromLoader});
    }
}

// What a pack checks its loader entry names by: idb -l's own rule.
TEST(LoaderSizing, EntriesMissingForAnIdblock)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(idblock::missing_loader_entries({"FlashData", "FlashBoot"}), Names{});
    EXPECT_EQ(idblock::missing_loader_entries({"FLASHBOOT", "x", "flashdata"}), Names{});
    EXPECT_EQ(idblock::missing_loader_entries({"FlashData"}), Names{"FlashBoot"});
    // Whole names are compared: FlashData2 does not stand in for FlashData.
    EXPECT_EQ(idblock::missing_loader_entries({"FlashBoot", "FlashData2"}), Names{"FlashData"});
    // The parentheses around Names are needed because the preprocessor would split the macro
    // argument at the comma inside the braces. Missing names come back in a fixed order, FlashData
    // first.
    EXPECT_EQ(idblock::missing_loader_entries({"spl-2024"}), (Names{"FlashData", "FlashBoot"}));
    EXPECT_EQ(idblock::missing_loader_entries({}), (Names{"FlashData", "FlashBoot"}));
    // A new idblock takes whatever there is.
    EXPECT_EQ(idblock::missing_loader_entries({"spl-2024", "flashhead"}), Names{});
}

TEST(LoaderAssembly, CodesOfDirectCalls)
{
    const Bytes unit(2048, 1);
    const auto both = parsed(vt::build_image(vt::loader_image({vt::entry("FlashData", unit), vt::entry("FlashBoot", unit)})));
    const auto onlyData = parsed(vt::build_image(vt::loader_image({vt::entry("FlashData", unit)})));
    const auto onlyBoot = parsed(vt::build_image(vt::loader_image({vt::entry("FlashBoot", unit)})));
    const auto head = parsed(vt::build_image(vt::loader_image({vt::entry("x", unit), vt::entry("FlashHead", Bytes(2048, 5))})));
    const auto emptyHead = parsed(vt::build_image(vt::loader_image({vt::entry("FlashHead")})));

    // Every buffer is exactly as large as the arguments say: a copy past it
    // is an AddressSanitizer finding.
    const auto legacy = [](CQXBoot* boot, unsigned short ds, unsigned short bs, unsigned int dz, unsigned int bz) {
        // The buffer follows the sector arguments, not the entries: for 4 and 4 it is (4 + 4 + 4)
        // * 512 = 6144 bytes.
        Bytes out(std::size_t{compute_idb_total_sector(boot, ds, bs, 0)} * 512, 0);
        return create_idblock(boot, out.data(), ds, bs, dz, bz);
    };
    const auto fresh = [](CQXBoot* boot, unsigned short hs, unsigned int hz) {
        // The 1 only selects the new layout, so the buffer is the sum of all loader entries
        // whatever hs and hz say. For head that is 4 + 4 sectors, 4096 bytes.
        Bytes out(std::size_t{compute_idb_total_sector(boot, 0, 0, 1)} * 512, 0);
        return create_new_dblock(boot, out.data(), hs, hz);
    };
    EXPECT_EQ(legacy(both.get(), 4, 4, 2048, 2048), 0);
    EXPECT_EQ(legacy(both.get(), 4, 4, 100, 0), 0) << "shorter copies are fine";
    EXPECT_EQ(legacy(onlyData.get(), 4, 0, 2048, 0), -1);
    EXPECT_EQ(legacy(onlyBoot.get(), 0, 4, 0, 2048), -3);
    // Zero sectors leave room for zero bytes, so 2048 is refused here, and on the next line a
    // single byte is already too many.
    EXPECT_EQ(legacy(both.get(), 0, 4, 2048, 2048), -5) << "FlashData size past its sectors";
    EXPECT_EQ(legacy(both.get(), 4, 0, 2048, 1), -5) << "FlashBoot size past its sectors";

    EXPECT_EQ(fresh(head.get(), 4, 2048), 0);
    EXPECT_EQ(fresh(both.get(), 4, 2048), -1);
    // The sector count and the size must agree with each other and with the entry. 2048 bytes are
    // 4 sectors, not 8. In the next call 1024 bytes also round up to 4 sectors, so only the
    // comparison with the entry's 2048 catches it.
    EXPECT_EQ(fresh(head.get(), 8, 2048), -4) << "sectors are not those of the size";
    EXPECT_EQ(fresh(head.get(), 4, 1024), -4) << "size is not the entry's";
    EXPECT_EQ(fresh(head.get(), 0, 0), -4);
    // Here both zeros do match the entry, and it is still refused: a head must have content. The
    // code is -4, not -1, because the entry exists.
    EXPECT_EQ(fresh(emptyHead.get(), 0, 0), -4);
}

TEST(LoaderAssembly, NewIdblockTakesTheHeadFirstWhereverItIs)
{
    // The head is the second loader entry; the others follow in index order
    // as stored, in whole units: a crafted entry of 100 stored bytes is
    // followed by zeros. With the RC4-disable flag every sector is unscrambled.
    const Bytes a = stored(vt::pattern(2048, 1));
    const Bytes head = stored(vt::pattern(2048, 2));
    const Bytes shortEntry = vt::pattern(100, 3);
    const Bytes c = stored(vt::pattern(4096, 4));
    for (const std::uint8_t flag : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(flag));
        const auto boot = parsed(vt::build_image(vt::loader_image(
            {vt::entry("a", a), vt::entry("flashhead", head), vt::entry("b", shortEntry), vt::entry("c", c)}, flag)));
        const auto [idblock, told] = captured([&](const Progress& p) { return idblock::build_idb_bytes_from_loader(*boot, p); });
        EXPECT_EQ(told, std::vector<std::string>{kNewFromLoader});
        ASSERT_TRUE(idblock);

        // Expected order is head, a, b, c, with b filled up to 2048 bytes: 10240 bytes in all.
        Bytes want = head;
        for (const Bytes& part : {a, vt::padded_image(shortEntry), c}) want.insert(want.end(), part.begin(), part.end());
        if (flag == 1) {
            // One pass over the joined parts equals a pass over each, since every part is a
            // multiple of 512 bytes and the keystream restarts at each block. The zeros after b
            // are transformed too and come out as keystream.
            vt::ref_rc4_blocks(want.data(), want.size());
            EXPECT_EQ(Bytes(want.begin(), want.begin() + 2048), vt::pattern(2048, 2)) << "the plain head";
        }
        EXPECT_EQ(*idblock, want);
    }
}

// The command streams the idblock from the image file; it must write exactly
// what the assembly in memory gives, for both layouts, scrambled or plain,
// with entries longer than the reader's pieces and crafted entries whose
// stored sizes are not whole units or blocks.
TEST(LoaderAssembly, StreamedIdblockIsTheAssemblyInMemory)
{
    // 70001 bytes are padded to 35 units, 71680 bytes. The other two are stored unpadded: 1000
    // bytes end inside a second block, and 65537 is 128 blocks plus one byte.
    const Bytes big = stored(vt::pattern(70001, 1));
    const Bytes crafted = vt::pattern(1000, 2);
    const Bytes odd = vt::pattern(65537, 3);
    const struct {
        const char* name;
        std::vector<vt::ImageEntry> entries;
    } cases[] = {
        {"new layout, crafted head", {vt::entry("x", big), vt::entry("FlashHead", crafted), vt::entry("y", odd)}},
        {"new layout, long head", {vt::entry("FlashHead", big), vt::entry("y", crafted), vt::entry("z", odd)}},
        {"legacy layout", {vt::entry("FlashBoot", odd), vt::entry("other", crafted), vt::entry("FlashData", big)}},
    };
    vt::TempDir dir;
    for (const auto& c : cases) {
        for (const std::uint8_t flag : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", rc4 disable flag " + std::to_string(flag));
            const Bytes image = vt::build_image(vt::loader_image(c.entries, flag));
            vt::write_bytes(dir / "img.bin", image);
            const auto boot = parsed(image);
            // Both builders get the same image bytes, this one through the parsed copy and the
            // other through the file, so any difference lies in the assembly.
            const auto [inMemory, toldInMemory] =
                captured([&](const Progress& p) { return idblock::build_idb_bytes_from_loader(*boot, p); });
            ASSERT_TRUE(inMemory);

            const std::string out = (dir / "out.bin").string();
            const auto [built, told] = captured(
                [&](const Progress& p) { return idblock::build_idb_from_loader((dir / "img.bin").string(), out, p); });
            EXPECT_EQ(vt::describe(built), "ok");
            std::vector<std::string> want = toldInMemory;
            // Streaming tells the same events in the same order, then the saved event with the
            // output path as the last.
            want.push_back(vt::describe(Event{Step::kIdbSaved, out}));
            EXPECT_EQ(told, want);
            EXPECT_TRUE(vt::read_bytes(out) == *inMemory);
        }
    }
}

TEST(LoaderAssembly, LargestIdblocksTheSectorFieldsDescribe)
{
    const struct {
        const char* name;
        vt::ImageRecipe recipe;
        std::size_t sectors;
        std::string told;
    } cases[] = {
        {"legacy payloads of 65528 + 4 sectors",
         vt::sharing_data(65528 * 512, {{"FlashData", 0}, {"FlashBoot", 2048}}), 65536, kLegacyFromLoader},
        {"one payload of 65532 sectors", vt::sharing_data(65532 * 512, {{"FlashBoot", 0}, {"FlashData", 0}}), 65536,
         kLegacyFromLoader},
        {"new idblock ending at sector 65532",
         vt::sharing_data(65528 * 512, {{"image", 0}, {"FlashHead", 2048}}), 65532, kNewFromLoader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto boot = parsed(vt::build_image(c.recipe));
        const auto [idblock, told] = captured([&](const Progress& p) { return idblock::build_idb_bytes_from_loader(*boot, p); });
        EXPECT_EQ(told, std::vector<std::string>{c.told});
        ASSERT_TRUE(idblock);
        EXPECT_EQ(idblock->size(), c.sectors * 512);
        // Only the legacy cases total 65536 sectors, and only they have a header to look into. The
        // new layout holds just its entries, 65528 + 4 = 65532.
        if (c.sectors == 65536) {
            Bytes sector0(idblock->begin(), idblock->begin() + 512);
            // RC4 is its own inverse, so one pass over the 512 bytes makes the header sector
            // readable.
            vt::ref_rc4(sector0.data(), sector0.size());
            // The field leaves out the four header sectors: 65536 - 4 = 65532 fits 16 bits, where
            // the full total would wrap to 0.
            EXPECT_EQ(vt::le16(sector0, 508), 65532);
        }
    }
}

TEST(IdblockOutput, AnIncompleteWriteIsReportedAndLeavesThePathAsItWas)
{
    vt::TempDir dir;
    const std::string out = (dir / "out.img").string();
    const std::string log = (dir / "log.txt").string();
    vt::write_bytes(dir / "a.bin", vt::pattern(20000, 1));
    vt::write_bytes(dir / "b.bin", vt::pattern(20000, 2));
    // Each 20000-byte payload pads to 20480 bytes, 40 sectors. With four header sectors the
    // idblock is 84 sectors or 43008 bytes, far past the 8192-byte limit used below.
    vt::write_bytes(dir / "img.bin", vt::build_image(vt::loader_image(
                                         {vt::entry("FlashData", stored(vt::pattern(20000, 1))),
                                          vt::entry("FlashBoot", stored(vt::pattern(20000, 2)))})));
    std::vector<std::string> files = {(dir / "a.bin").string(), (dir / "b.bin").string()};
    const Bytes previous = vt::pattern(3000, 3);

    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "over a previous idblock" : "no previous idblock");
        // Removing a path that does not exist is no error, so both rounds start from a known
        // state.
        fs::remove(out);
        if (before) vt::write_bytes(out, previous);
        const auto expect_as_it_was = [&] {
            if (before) {
                EXPECT_EQ(vt::read_bytes(out), previous);
            } else {
                EXPECT_FALSE(fs::exists(out));
            }
        };

        // The child prints what the builder answered.
        const auto answer = [](const Status& status) {
            std::fputs(vt::describe(status).c_str(), stdout);
            // Flushed here so that the text is in the log however the child ends. The log falls
            // under the same size limit, which a short message stays well within.
            std::fflush(stdout);
            return status.ok();
        };
        // EFBIG is what a write past the file size limit fails with. The failure has to name the
        // path the caller asked for.
        const std::string writeFailed = vt::describe(Failure{Fail::kIdbWrite, out, EFBIG});
        EXPECT_EQ(vt::run_with_file_size_limit(8192, log,
                                               [&] { return answer(idblock::build_idb_from_files(files, out, {})); }),
                  1);
        const Bytes text = vt::read_bytes(log);
        EXPECT_EQ(std::string(text.begin(), text.end()), writeFailed);
        // Checked after each builder, so the second one also starts from the state this round set
        // up.
        expect_as_it_was();

        EXPECT_EQ(vt::run_with_file_size_limit(
                      8192, log, [&] { return answer(idblock::build_idb_from_loader((dir / "img.bin").string(), out, {})); }),
                  1);
        // The log is read again and must hold the second child's answer alone.
        const Bytes text2 = vt::read_bytes(log);
        EXPECT_EQ(std::string(text2.begin(), text2.end()), writeFailed);
        expect_as_it_was();
    }
}

}  // namespace
