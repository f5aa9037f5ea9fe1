// SPDX-License-Identifier: MIT
#include "idblock/head_entries.h"

#include "idblock/layout.h"
#include "idblock/new_idb.h"
#include "util/console.h"

namespace {

// One head for images; `label` names it in the failure lines. Read whole
// here, or (oneRead) left for the pack to finish as it streams the images.
std::shared_ptr<NewIdbHead> make_head(const std::vector<std::string>& images, const char* label, bool keepKey,
                                      const unsigned int* boot0Param, const unsigned int* boot1Param,
                                      const unsigned int* imageParams, bool oneRead)
{
    const auto failed = [label] {
        say(std::string("failed to create ") + label + " for new idb");
        return nullptr;
    };
    if (images.size() > idb_layout::kMaxImages) {
        say(std::string("failed to create ") + label + " for new idb,images is too more");
        return nullptr;
    }
    std::optional<NewIdbHead> plan = NewIdbHead::plan(images, keepKey, boot0Param, boot1Param, imageParams);
    if (!plan) return failed();
    if (!oneRead) {
        for (std::size_t k = 0; k < plan->images(); ++k) {
            if (!plan->add_file(k, [](const std::uint8_t*, std::size_t) { return true; })) return failed();
        }
    }
    return std::make_shared<NewIdbHead>(std::move(*plan));
}

// The head's entry: finished now, or its draft finished by the pack.
PackEntry head_entry(const char* name, const std::shared_ptr<NewIdbHead>& head, bool oneRead)
{
    if (!oneRead) return PackEntry::bytes(name, head->finish());
    PackEntry entry = PackEntry::bytes(name, head->draft());
    entry.finish = [head] { return head->finish(); };
    return entry;
}

}  // namespace

std::optional<HeadEntries> make_head_entries(const std::vector<std::string>& files471,
                                             const std::vector<std::string>& files472,
                                             const std::vector<std::string>& loaderFiles, bool keepKey,
                                             const unsigned int* boot0Param, const unsigned int* boot1Param,
                                             const unsigned int* loaderParam, bool oneRead)
{
    std::vector<std::string> usbImages = files471;
    usbImages.insert(usbImages.end(), files472.begin(), files472.end());
    std::shared_ptr<NewIdbHead> usb =
        make_head(usbImages, "usbhead.bin", keepKey, boot0Param, boot1Param, nullptr, oneRead);
    if (!usb) return std::nullopt;
    std::shared_ptr<NewIdbHead> flash =
        make_head(loaderFiles, "flashhead.bin", keepKey, boot0Param, boot1Param, loaderParam, oneRead);
    if (!flash) return std::nullopt;
    return HeadEntries{head_entry(kUsbHeadName, usb, oneRead), head_entry(kFlashHeadName, flash, oneRead), usb,
                       flash, oneRead};
}

void place_head_entries(HeadEntries heads, std::vector<PackEntry>& entries471, std::vector<PackEntry>& entries472,
                        std::vector<PackEntry>& entriesLoader)
{
    // Each file entry is read from the file its head was made from; with one
    // read, its bytes go to the head's digest as the pack streams them.
    const auto attach = [&heads](PackEntry& entry, const std::shared_ptr<NewIdbHead>& head, std::size_t k) {
        if (k >= head->images()) return;
        entry.opened = head->file(k);
        if (heads.oneRead) {
            entry.watch = [head, k](const std::uint8_t* data, std::size_t length) { head->add(k, data, length); };
        }
    };
    // The USB head describes the 471 files and then the 472 files.
    std::size_t k = 0;
    for (std::vector<PackEntry>* entries : {&entries471, &entries472}) {
        for (PackEntry& entry : *entries) attach(entry, heads.usbHead, k++);
    }
    for (std::size_t i = 0; i < entriesLoader.size(); ++i) attach(entriesLoader[i], heads.flashHead, i);

    static_assert(kUsbHeadPlace.kind == ENTRY471 && kUsbHeadPlace.index == 0 &&
                  kFlashHeadPlace.kind == ENTRYLOADER && kFlashHeadPlace.index == 0);
    entries471.insert(entries471.begin(), std::move(heads.usb));
    entriesLoader.insert(entriesLoader.begin(), std::move(heads.flash));
}
