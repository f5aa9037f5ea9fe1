#include "loader/head_entries.h"

#include "idblock/layout.h"
#include "idblock/new_idb.h"
#include "loader/packer.h"
#include "util/console.h"
#include "util/host.h"

namespace {

constexpr const char* kUsbHeadName = "UsbHead.bin";
constexpr const char* kFlashHeadName = "FlashHead.bin";

// Makes one head file at path for images. A stale file of that name goes
// first; the path is recorded before the head is written so that whatever
// gets created is removed when the pack ends. `label` names the head in the
// failure lines.
int make_head(std::vector<std::string> images, const std::string& path, const char* label, bool keepKey,
              unsigned int* boot0Param, unsigned int* boot1Param, unsigned int* imageParams, HeadFiles& made)
{
    if (images.size() > idb_layout::kMaxImages) {
        say(std::string("failed to create ") + label + " for new idb,images is too more");
        return kPackHeadFailed;
    }
    if (exist_file(path)) remove_file(path);
    made.record(path);
    if (!CreateNewIDB(images, keepKey, boot0Param, boot1Param, imageParams, path) || !exist_file(path)) {
        say(std::string("failed to create ") + label + " for new idb");
        return kPackHeadFailed;
    }
    return 0;
}

}  // namespace

HeadFiles::~HeadFiles()
{
    for (const std::string& path : m_paths) remove_file(path);
}

int add_head_entries(std::vector<std::string>& entries471, const std::vector<std::string>& entries472,
                     std::vector<std::string>& entriesLoader, bool keepKey, unsigned int* boot0Param,
                     unsigned int* boot1Param, unsigned int* loaderParam, HeadFiles& made)
{
    const std::string dir = get_program_dir();

    // The USB head describes the 471 and 472 files, without image parameters.
    const std::string usbHead = dir + "/" + kUsbHeadName;
    std::vector<std::string> usbImages = entries471;
    usbImages.insert(usbImages.end(), entries472.begin(), entries472.end());
    int rc = make_head(usbImages, usbHead, "usbhead.bin", keepKey, boot0Param, boot1Param, nullptr, made);
    if (rc != 0) return rc;
    entries471.insert(entries471.begin(), usbHead);

    // The flash head describes the loader files; pair i of the loader
    // parameter words belongs to loader file i.
    const std::string flashHead = dir + "/" + kFlashHeadName;
    rc = make_head(entriesLoader, flashHead, "flashhead.bin", keepKey, boot0Param, boot1Param, loaderParam, made);
    if (rc != 0) return rc;
    entriesLoader.insert(entriesLoader.begin(), flashHead);
    return 0;
}
