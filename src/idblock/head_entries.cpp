// SPDX-License-Identifier: MIT
#include "idblock/head_entries.h"

#include "idblock/layout.h"
#include "idblock/new_idb.h"
#include "util/output.h"

namespace idblock {

namespace {

// One head for images; `label` names it in its failure. Read whole here, or
// (oneRead) left for the pack to finish as it streams the images.
Result<std::shared_ptr<NewIdbHead>> make_head(const std::vector<std::string>& images, const char* label,
                                              bool keepKey, const unsigned int* boot0Param,
                                              const unsigned int* boot1Param, const unsigned int* imageParams,
                                              bool oneRead)
{
    const auto failed = [label](Failure cause) { return Failure{Fail::kHeadFailed, label}.after(std::move(cause)); };
    if (images.size() > idblock::kMaxImages) return Failure{Fail::kHeadTooManyImages, label};
    Result<NewIdbHead> plan = NewIdbHead::plan(images, keepKey, boot0Param, boot1Param, imageParams);
    if (!plan) return failed(plan.take_failure());
    if (!oneRead) {
        for (std::size_t k = 0; k < plan->images(); ++k) {
            Status read = plan->add_file(k, [](const std::uint8_t*, std::size_t) { return true; });
            if (!read) return failed(read.take_failure());
        }
    }
    return std::make_shared<NewIdbHead>(std::move(*plan));
}

// The head's entry: finished now, or its draft finished by the pack.
loader::PackEntry head_entry(const char* name, const std::shared_ptr<NewIdbHead>& head, bool oneRead)
{
    if (!oneRead) return loader::PackEntry::bytes(name, head->finish());
    loader::PackEntry entry = loader::PackEntry::bytes(name, head->draft());
    entry.finish = [head] { return head->finish(); };
    return entry;
}

}  // namespace

Result<HeadEntries> make_head_entries(const std::vector<std::string>& files471,
                                     const std::vector<std::string>& files472,
                                     const std::vector<std::string>& loaderFiles, bool keepKey,
                                     const unsigned int* boot0Param, const unsigned int* boot1Param,
                                     const unsigned int* loaderParam, bool oneRead)
{
    std::vector<std::string> usbImages = files471;
    usbImages.insert(usbImages.end(), files472.begin(), files472.end());
    Result<std::shared_ptr<NewIdbHead>> usb =
        make_head(usbImages, "usbhead.bin", keepKey, boot0Param, boot1Param, nullptr, oneRead);
    if (!usb) return usb.take_failure();
    Result<std::shared_ptr<NewIdbHead>> flash =
        make_head(loaderFiles, "flashhead.bin", keepKey, boot0Param, boot1Param, loaderParam, oneRead);
    if (!flash) return flash.take_failure();
    return HeadEntries{head_entry(kUsbHeadName, *usb, oneRead), head_entry(kFlashHeadName, *flash, oneRead), *usb,
                       *flash, oneRead};
}

Status pack_image(PackJob job)
{
    loader::PackRequest& request = job.request;
    if (request.newIdb) {
        // A chip name the packer refuses is reported before any head is made.
        if (const Result<std::uint32_t> chip = loader::chip_code(request.chip); !chip) return chip.failure();
        // Each file is read once where the heads can be finished in place: in
        // an output written through a temporary file. A device or a FIFO gets
        // the image front to back, so its heads are made first.
        const bool oneRead = written_through_temporary(request.output, LinkAtPath::follow);
        Result<HeadEntries> heads = make_head_entries(
            loader::PackRequest::files_of(request.entries471), loader::PackRequest::files_of(request.entries472),
            loader::PackRequest::files_of(request.entriesLoader), job.keepKey, job.params.boot0,
            job.params.boot1, job.params.loader, oneRead);
        if (!heads) return heads.take_failure();
        place_head_entries(std::move(*heads), request.entries471, request.entries472, request.entriesLoader);
    }
    return loader::pack_loader(request);
}

void place_head_entries(HeadEntries heads, std::vector<loader::PackEntry>& entries471, std::vector<loader::PackEntry>& entries472,
                        std::vector<loader::PackEntry>& entriesLoader)
{
    // Each file entry is read from the file its head was made from; with one
    // read, its bytes go to the head's digest as the pack streams them.
    const auto attach = [&heads](loader::PackEntry& entry, const std::shared_ptr<NewIdbHead>& head, std::size_t k) {
        if (k >= head->images()) return;
        entry.opened = head->file(k);
        if (heads.oneRead) {
            entry.watch = [head, k](const std::uint8_t* data, std::size_t length) { head->add(k, data, length); };
        }
    };
    // The USB head describes the 471 files and then the 472 files.
    std::size_t k = 0;
    for (std::vector<loader::PackEntry>* entries : {&entries471, &entries472}) {
        for (loader::PackEntry& entry : *entries) attach(entry, heads.usbHead, k++);
    }
    for (std::size_t i = 0; i < entriesLoader.size(); ++i) attach(entriesLoader[i], heads.flashHead, i);

    static_assert(kUsbHeadPlace.kind == ENTRY471 && kUsbHeadPlace.index == 0 &&
                  kFlashHeadPlace.kind == ENTRYLOADER && kFlashHeadPlace.index == 0);
    entries471.insert(entries471.begin(), std::move(heads.usb));
    entriesLoader.insert(entriesLoader.begin(), std::move(heads.flash));
}

}  // namespace idblock
