// SPDX-License-Identifier: MIT
// Feeds arbitrary entry names to the rule that turns an entry name into the
// path unpack writes it to. A name arrives the way unpack gets it: as the 20
// name units of an entry record, read back through CQXBoot::GetEntryProperty
// from an image built around them. The whole input is also tried as a name of
// any length, since the rule must hold for every string.
//
// What must hold for every output directory and name:
// - a name with "/" gives no path, every other name gives dir + name + ".bin";
// - what follows dir is one plain file name: not empty, not absolute, no "/",
//   not "." or "..", so the file lands directly inside dir;
// - the lexically normalised path still lies inside the normalised dir.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/unpack_job.h"
#include "digest/crc32.h"
#include "fuzz_image.h"
#include "loader/format.h"
#include "loader/qxboot.h"
#include "util/le.h"

namespace {

namespace fs = std::filesystem;

const char* const kDirs[] = {"out/", "./", "/srv/boot/parts/", "../up/", "a b/c/"};

void check_rule(const std::string& dir, const std::string& name)
{
    const std::optional<std::string> path = loader::unpack_output_path(dir, name);
    const bool hasSlash = name.find('/') != std::string::npos;
    check(path.has_value() == !hasSlash);
    if (!path) return;
    check(*path == dir + name + ".bin");

    const std::string file = path->substr(dir.size());
    check(!file.empty() && file.front() != '/');
    check(file.find('/') == std::string::npos);
    check(file != "." && file != "..");

    // Normalising (which folds "." and ".." components) keeps the file inside dir.
    const fs::path normalDir = fs::path(dir).lexically_normal();
    const fs::path normalPath = fs::path(*path).lexically_normal();
    const fs::path relative = normalPath.lexically_relative(normalDir);
    check(!relative.empty() && relative.is_relative());
    check(relative.begin() != relative.end() && std::next(relative.begin()) == relative.end());
    check(*relative.begin() != "..");
}

// An image with one loader entry whose name units are the first 40 input
// bytes (zero-padded), and no data; the name as unpack reads it back.
std::string name_through_reader(const std::uint8_t* data, std::size_t size)
{
    const std::size_t length = loader::kHeaderSize + loader::kRecordSize + loader::kTrailerSize;
    std::unique_ptr<unsigned char[]> image(new unsigned char[length]());
    unsigned char* h = image.get();
    std::memcpy(h + loader::kTagOffset, loader::kTagBoot, 4);
    put_le16(h + loader::kHeaderSizeOffset, loader::kHeaderSize);
    put_le32(h + loader::kMergeVersionOffset, loader::kMergeVersion);
    const std::uint32_t tables = loader::kHeaderSize;
    put_le32(h + loader::kCode471OffsetOffset, tables);
    h[loader::kCode471SizeOffset] = loader::kRecordSize;
    put_le32(h + loader::kCode472OffsetOffset, tables);
    h[loader::kCode472SizeOffset] = loader::kRecordSize;
    h[loader::kLoaderNumOffset] = 1;
    put_le32(h + loader::kLoaderOffsetOffset, tables);
    h[loader::kLoaderSizeOffset] = loader::kRecordSize;

    unsigned char* r = h + tables;
    r[loader::kRecordSizeOffset] = loader::kRecordSize;
    put_le32(r + loader::kRecordTypeOffset, ENTRYLOADER);
    std::memcpy(r + loader::kRecordNameOffset, data, std::min<std::size_t>(size, 2 * loader::kNameUnits));
    put_le32(r + loader::kRecordDataOffsetOffset, static_cast<std::uint32_t>(tables + loader::kRecordSize));

    const auto covered = static_cast<unsigned int>(length - loader::kTrailerSize);
    put_le32(h + covered, CRC_32(h, covered));

    CQXBoot boot(image.release(), static_cast<unsigned int>(length));
    check(boot.ObjectInit() == 0);
    unsigned int entrySize = 0;
    unsigned int delay = 0;
    char name[20] = {};
    check(boot.GetEntryProperty(ENTRYLOADER, 0, entrySize, delay, name));
    check(std::memchr(name, 0, sizeof(name)) != nullptr);
    return std::string(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string recordName = name_through_reader(data, size);
    const std::string rawName(reinterpret_cast<const char*>(data), size);
    for (const char* dir : kDirs) {
        check_rule(dir, recordName);
        check_rule(dir, rawName);
    }
    return 0;
}
