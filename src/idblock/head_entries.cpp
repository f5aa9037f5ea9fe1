#include "idblock/head_entries.h"

#include "idblock/layout.h"
#include "idblock/new_idb.h"
#include "util/console.h"

namespace {

// One head for images; `label` names it in the failure lines.
std::optional<std::vector<std::uint8_t>> make_head(const std::vector<std::string>& images, const char* label,
                                                   bool keepKey, const unsigned int* boot0Param,
                                                   const unsigned int* boot1Param, const unsigned int* imageParams,
                                                   std::vector<std::shared_ptr<const SizedInput>>* opened)
{
    if (images.size() > idb_layout::kMaxImages) {
        say(std::string("failed to create ") + label + " for new idb,images is too more");
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> head =
        CreateNewIDB(images, keepKey, boot0Param, boot1Param, imageParams, opened);
    if (!head) say(std::string("failed to create ") + label + " for new idb");
    return head;
}

}  // namespace

std::optional<HeadEntries> make_head_entries(const std::vector<std::string>& files471,
                                             const std::vector<std::string>& files472,
                                             const std::vector<std::string>& loaderFiles, bool keepKey,
                                             const unsigned int* boot0Param, const unsigned int* boot1Param,
                                             const unsigned int* loaderParam)
{
    std::vector<std::string> usbImages = files471;
    usbImages.insert(usbImages.end(), files472.begin(), files472.end());
    std::vector<std::shared_ptr<const SizedInput>> usbFiles;
    std::optional<std::vector<std::uint8_t>> usb =
        make_head(usbImages, "usbhead.bin", keepKey, boot0Param, boot1Param, nullptr, &usbFiles);
    if (!usb) return std::nullopt;
    std::vector<std::shared_ptr<const SizedInput>> flashFiles;
    std::optional<std::vector<std::uint8_t>> flash =
        make_head(loaderFiles, "flashhead.bin", keepKey, boot0Param, boot1Param, loaderParam, &flashFiles);
    if (!flash) return std::nullopt;
    return HeadEntries{PackEntry::bytes(kUsbHeadName, std::move(*usb)),
                       PackEntry::bytes(kFlashHeadName, std::move(*flash)), std::move(usbFiles),
                       std::move(flashFiles)};
}

void place_head_entries(HeadEntries heads, std::vector<PackEntry>& entries471, std::vector<PackEntry>& entries472,
                        std::vector<PackEntry>& entriesLoader)
{
    // The heads were made from the files in this order: 471, 472, loader.
    std::size_t k = 0;
    for (std::vector<PackEntry>* entries : {&entries471, &entries472}) {
        for (PackEntry& entry : *entries) {
            if (k < heads.usbFiles.size()) entry.opened = heads.usbFiles[k++];
        }
    }
    for (std::size_t i = 0; i < entriesLoader.size() && i < heads.flashFiles.size(); ++i) {
        entriesLoader[i].opened = heads.flashFiles[i];
    }
    static_assert(kUsbHeadPlace.kind == ENTRY471 && kUsbHeadPlace.index == 0 &&
                  kFlashHeadPlace.kind == ENTRYLOADER && kFlashHeadPlace.index == 0);
    entries471.insert(entries471.begin(), std::move(heads.usb));
    entriesLoader.insert(entriesLoader.begin(), std::move(heads.flash));
}
