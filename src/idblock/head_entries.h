// SPDX-License-Identifier: MIT
#pragma once

// The head entries of an image packed for the new idblock: a USB head
// describing the 471 and 472 files and a flash head describing the loader
// files, built in memory and packed as the first 471 entry "UsbHead" and the
// first loader entry "FlashHead".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/format.h"
#include "idblock/layout.h"
#include "idblock/new_idb.h"
#include "loader/packer.h"

namespace idblock {

struct HeadEntries {
    loader::PackEntry usb;    // "UsbHead"
    loader::PackEntry flash;  // "FlashHead"
    // The heads being made, with the files they describe, still open: the
    // 471 then the 472 files, and the loader files.
    std::shared_ptr<NewIdbHead> usbHead;
    std::shared_ptr<NewIdbHead> flashHead;
    // The heads are drafts, finished by the pack as it streams the files.
    bool oneRead = false;
};

// The heads' entry names (kFlashHeadName: idblock/layout.h).
inline constexpr const char* kUsbHeadName = "UsbHead";

// Where a pack places a head: the first entry of its table.
struct HeadPlace {
    ENUM_QXBOOTENTRY kind;
    std::uint8_t index;
};
inline constexpr HeadPlace kUsbHeadPlace{ENTRY471, 0};
inline constexpr HeadPlace kFlashHeadPlace{ENTRYLOADER, 0};

// Builds both heads: the USB head for files471 followed by files472, without
// image parameters; the flash head for loaderFiles, pair i of loaderParam
// going to loader file i. Both carry the same boot0 and boot1 words (10 and 8)
// and are 4096 bytes with keepKey, else 2048. Each file is opened once here
// and sized; it is read here to hash it, or with oneRead (an output written
// through a temporary file) only by the pack, whose streaming hashes it and
// then finishes the heads in place. When a head cannot be made (then the pack
// ends with kPackHeadFailed): kHeadTooManyImages for more than four images,
// else kHeadFailed after the builder's own failure; the head is named
// "usbhead.bin" or "flashhead.bin".
Result<HeadEntries> make_head_entries(const std::vector<std::string>& files471,
                                     const std::vector<std::string>& files472,
                                     const std::vector<std::string>& loaderFiles, bool keepKey,
                                     const unsigned int* boot0Param, const unsigned int* boot1Param,
                                     const unsigned int* loaderParam, bool oneRead);

// The words a pack's new-idblock heads carry: boot0 and boot1 in both heads,
// and a (load address, flag) pair for each loader file in the flash head.
inline constexpr std::size_t kLoaderParamWords = 2 * kMaxImages;
struct NewIdbParams {
    unsigned int boot0[kHeadBoot0Words] = {};
    unsigned int boot1[kHeadBoot1Words] = {};
    // kNoLoadAddr: no load address.
    unsigned int loader[kLoaderParamWords] = {kNoLoadAddr, kNoFlag, kNoLoadAddr, kNoFlag,
                                              kNoLoadAddr, kNoFlag, kNoLoadAddr, kNoFlag};
};

// A pack as the front end asks for it: the loader's request and, for an
// image of a new idblock (request.newIdb), what its heads are made with.
struct PackJob {
    loader::PackRequest request;
    // Heads of 4096 bytes with room for a key.
    bool keepKey = false;
    NewIdbParams params;
};

// Puts the heads in their places among a pack's entries, and hands each
// file entry the file the heads were made from, so that the pack reads what
// was hashed without opening it again.
void place_head_entries(HeadEntries heads, std::vector<loader::PackEntry>& entries471, std::vector<loader::PackEntry>& entries472,
                        std::vector<loader::PackEntry>& entriesLoader);

// The whole pack of a job: with request.newIdb the chip name is checked
// first, then the heads are made from the request's files and put in their
// places; then loader::pack_loader writes the image.
Status pack_image(PackJob job);

}  // namespace idblock
