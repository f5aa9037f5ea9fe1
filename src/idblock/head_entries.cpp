#include "idblock/head_entries.h"

#include "idblock/layout.h"
#include "idblock/new_idb.h"
#include "util/console.h"

namespace {

// One head for images; `label` names it in the failure lines.
std::optional<std::vector<std::uint8_t>> make_head(const std::vector<std::string>& images, const char* label,
                                                   bool keepKey, const unsigned int* boot0Param,
                                                   const unsigned int* boot1Param, const unsigned int* imageParams)
{
    if (images.size() > idb_layout::kMaxImages) {
        say(std::string("failed to create ") + label + " for new idb,images is too more");
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> head = CreateNewIDB(images, keepKey, boot0Param, boot1Param, imageParams);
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
    std::optional<std::vector<std::uint8_t>> usb =
        make_head(usbImages, "usbhead.bin", keepKey, boot0Param, boot1Param, nullptr);
    if (!usb) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> flash =
        make_head(loaderFiles, "flashhead.bin", keepKey, boot0Param, boot1Param, loaderParam);
    if (!flash) return std::nullopt;
    return HeadEntries{PackEntry::bytes(kUsbHeadName, std::move(*usb)),
                       PackEntry::bytes(kFlashHeadName, std::move(*flash))};
}

void place_head_entries(HeadEntries heads, std::vector<PackEntry>& entries471, std::vector<PackEntry>& entriesLoader)
{
    static_assert(kUsbHeadPlace.kind == ENTRY471 && kUsbHeadPlace.index == 0 &&
                  kFlashHeadPlace.kind == ENTRYLOADER && kFlashHeadPlace.index == 0);
    entries471.insert(entries471.begin(), std::move(heads.usb));
    entriesLoader.insert(entriesLoader.begin(), std::move(heads.flash));
}
