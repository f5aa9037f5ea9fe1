// SPDX-License-Identifier: MIT
#include "idblock/new_idb.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "digest/sha2.h"
#include "idblock/assembly.h"
#include "idblock/layout.h"
#include "util/file.h"
#include "util/host.h"
#include "util/le.h"
#include "util/output.h"

namespace idblock {


namespace {

using Bytes = std::vector<std::uint8_t>;

// sha256_hash counts any length, but takes it as an unsigned long, which may
// be narrower than the 64-bit lengths here; pieces of this size always fit.
constexpr unsigned long long kHashPiece = 262144;

// Where one image goes in the idblock.
struct ImagePlace {
    // Shared so that the handle opened for sizing outlives this struct: plan moves it into
    // m_files, and the same open file is read later.
    std::shared_ptr<const SizedInput> file;  // the file, open, and its bytes
    std::uint16_t start;    // first sector
    std::uint16_t sectors;  // sectors occupied (a multiple of 4)
};

// Sizes every image and places them back to back from firstSector. Fails
// when there are too many images, a file cannot be sized, or the images would
// end past the last sector the 16-bit fields can name.
Result<std::vector<ImagePlace>> place_images(const std::vector<std::string>& files, std::uint16_t firstSector)
{
    if (files.size() > idblock::kMaxImages) return Failure{Fail::kTooManyImages, {}, 0, idblock::kMaxImages};
    std::vector<ImagePlace> places;
    std::uint64_t next = firstSector;
    for (const std::string& path : files) {
        Result<SizedInput> file = open_sized(path);
        if (!file) return file.take_failure();
        const std::uint64_t sectors = sector_count(file->length);
        if (next + sectors > idblock::kMaxSector) return Failure{Fail::kImagesPastSector, {}, 0, idblock::kMaxSector};
        places.push_back({std::make_shared<const SizedInput>(std::move(*file)), static_cast<std::uint16_t>(next),
                          static_cast<std::uint16_t>(sectors)});
        next += sectors;
    }
    return places;
}

// A zero-filled head with the fixed fields, the image count and the boot
// parameter words; records and digests are added by the caller.
Bytes start_head(std::size_t headSize, std::size_t imageCount, const unsigned int* boot0Param,
                 const unsigned int* boot1Param)
{
    Bytes head(headSize, 0);
    std::memcpy(&head[idblock::kHeadTagOffset], idblock::kHeadTag, sizeof(idblock::kHeadTag));
    put_le16(&head[idblock::kHeadFixedWordOffset], idblock::kHeadFixedWord);
    put_le16(&head[idblock::kHeadImageCountOffset], static_cast<std::uint16_t>(imageCount));
    put_le32(&head[idblock::kHeadFixedOneOffset], idblock::kHeadFixedOne);
    for (std::size_t i = 0; i < idblock::kHeadBoot0Words; ++i) {
        put_le32(&head[idblock::kHeadBoot0Offset + 4 * i], boot0Param != nullptr ? boot0Param[i] : 0);
    }
    for (std::size_t i = 0; i < idblock::kHeadBoot1Words; ++i) {
        put_le32(&head[idblock::kHeadBoot1Offset + 4 * i], boot1Param != nullptr ? boot1Param[i] : 0);
    }
    return head;
}

// Fills record k but its digest.
std::uint8_t* put_record(Bytes& head, std::size_t k, const ImagePlace& place, std::uint32_t loadAddr,
                         std::uint32_t flag)
{
    std::uint8_t* record = &head[idblock::record_offset(k)];
    put_le16(record + idblock::kRecStartSectorOffset, place.start);
    put_le16(record + idblock::kRecSectorCountOffset, place.sectors);
    put_le32(record + idblock::kRecLoadAddrOffset, loadAddr);
    put_le32(record + idblock::kRecFlagOffset, flag);
    put_le32(record + idblock::kRecImageNumberOffset, static_cast<std::uint32_t>(k + 1));
    return record + idblock::kRecDigestOffset;
}

void seal_head(Bytes& head)
{
    sha256(&head[idblock::kHeadDigestOffset], head.data(), idblock::kHeadDigestOffset);
}

// A failed write, close or rename of the output, which is dropped.
Failure write_failed(OutputFile& out, const std::string& path)
{
    // Taken before discard, whose own file calls could overwrite errno.
    const int err = io_errno();
    out.discard();
    return Failure{Fail::kIdbWrite, path, err};
}

Status create_output(OutputFile& out, const std::string& path)
{
    if (out.open(path)) return {};
    return Failure{Fail::kIdbCreate, path, errno};
}

}  // namespace

// The running hash of one image: plan begins it, add feeds it and finish closes it. The header
// only declares the type, which keeps Sha256Context out of it. Copies of a NewIdbHead share these
// objects through the shared pointers, so they must not be fed separately.
struct NewIdbHead::Image {
    std::uint16_t sectors = 0;
    std::size_t digestAt = 0;  // where its digest goes in the head
    Sha256Context ctx{};
};

Result<NewIdbHead> NewIdbHead::plan(const std::vector<std::string>& files, bool keepKey,
                                    const unsigned int* boot0Param, const unsigned int* boot1Param,
                                    const unsigned int* imageParams)
{
    const std::uint16_t first = keepKey ? idblock::kFirstImageSectorKeepKey : idblock::kFirstImageSector;
    Result<std::vector<ImagePlace>> places = place_images(files, first);
    if (!places) return places.take_failure();
    NewIdbHead head;
    head.m_head = start_head(keepKey ? idblock::kHeadSizeKeepKey : idblock::kHeadSize, places->size(), boot0Param, boot1Param);
    for (std::size_t k = 0; k < places->size(); ++k) {
        const std::uint32_t loadAddr = imageParams != nullptr ? imageParams[2 * k] : idblock::kNoLoadAddr;
        const std::uint32_t flag = imageParams != nullptr ? imageParams[2 * k + 1] : idblock::kNoFlag;
        const std::uint8_t* digest = put_record(head.m_head, k, (*places)[k], loadAddr, flag);
        auto image = std::make_shared<Image>();
        image->sectors = (*places)[k].sectors;
        image->digestAt = static_cast<std::size_t>(digest - head.m_head.data());
        sha256_begin(&image->ctx);
        head.m_images.push_back(std::move(image));
        head.m_files.push_back(std::move((*places)[k].file));
    }
    return head;
}

// k is not checked and must be below images(). The pieces must arrive in image order, since they
// all go into one running hash, and before finish closes it.
void NewIdbHead::add(std::size_t k, const std::uint8_t* data, std::size_t length)
{
    Image& image = *m_images[k];
    for (std::size_t done = 0; done < length;) {
        // The length is passed on as an unsigned long, so long pieces are split here just as in
        // DoHash256.
        const std::size_t piece = std::min<std::size_t>(length - done, kHashPiece);
        sha256_hash(data + done, static_cast<unsigned long>(piece), &image.ctx);
        done += piece;
    }
}

// Passing the record's sector count makes the streamed bytes include the zero fill, so the digest
// covers what is stored. After a failure the running hash holds part of the image, so the same
// image cannot be started again on this head.
Status NewIdbHead::add_file(std::size_t k, const std::function<bool(const std::uint8_t*, std::size_t)>& also,
                            bool* sinkFailed)
{
    return stream_sectors(
        *m_files[k], m_images[k]->sectors,
        [&](std::uint8_t* data, std::size_t length) {
            // Hashed before it is handed on: a piece that also refuses has already entered the
            // digest.
            add(k, data, length);
            return also(data, length);
        },
        sinkFailed);
}

// Leaves the running hash alone, so it can be used after finish, when the hashes are closed and
// add_file no longer fits.
Status NewIdbHead::copy_file(std::size_t k, const std::function<bool(const std::uint8_t*, std::size_t)>& sink,
                             bool* sinkFailed) const
{
    return stream_sectors(
        *m_files[k], m_images[k]->sectors, [&](std::uint8_t* data, std::size_t length) { return sink(data, length); },
        sinkFailed);
}

// Call once, after every image has been added in full: sha256_end closes the running hashes. The
// image digests go in before seal_head because the head's own digest covers them.
std::vector<std::uint8_t> NewIdbHead::finish()
{
    for (const std::shared_ptr<Image>& image : m_images) {
        // The digest of an empty image stays zero.
        if (image->sectors != 0) sha256_end(&m_head[image->digestAt], &image->ctx);
    }
    seal_head(m_head);
    // Returns a copy; draft() then shows the finished head too.
    return m_head;
}

Result<Bytes> new_idb_head(const std::vector<std::string>& files, bool keepKey, const unsigned int* boot0Param,
                           const unsigned int* boot1Param, const unsigned int* imageParams)
{
    Result<NewIdbHead> head = NewIdbHead::plan(files, keepKey, boot0Param, boot1Param, imageParams);
    if (!head) return head.take_failure();
    for (std::size_t k = 0; k < head->images(); ++k) {
        // The sink accepts every piece and drops it: only the hashing done by add_file is wanted.
        if (Status read = head->add_file(k, [](const std::uint8_t*, std::size_t) { return true; }); !read) {
            return read.take_failure();
        }
    }
    return head->finish();
}

Status write_idb_head(const std::vector<std::string>& files, bool keepKey, const unsigned int* boot0Param,
                      const unsigned int* boot1Param, const unsigned int* imageParams, const std::string& outPath)
{
    Result<Bytes> head = new_idb_head(files, keepKey, boot0Param, boot1Param, imageParams);
    if (!head) return head.take_failure();
    OutputFile out;
    if (Status created = create_output(out, outPath); !created) return created;
    errno = 0;
    if (!out.write(head->data(), head->size()) || !out.commit()) return write_failed(out, outPath);
    return {};
}

Status build_nidb_from_files(const std::vector<std::string>& files, const std::string& outPath,
                             const Progress& progress)
{
    tell(progress, Step::kIdbFromFiles);
    Result<NewIdbHead> plan = NewIdbHead::plan(files, false, nullptr, nullptr, nullptr);
    if (!plan) return plan.take_failure();

    OutputFile out;
    if (Status created = create_output(out, outPath); !created) return created;
    const auto write = [&out](const std::uint8_t* data, std::size_t length) {
        errno = 0;
        return out.write(data, length);
    };

    if (out.seekable()) {
        // The head goes in last, over this placeholder, once every digest is
        // known: one pass per image, written and hashed as it is read.
        const Bytes placeholder(idblock::kHeadSize, 0);
        if (!write(placeholder.data(), placeholder.size())) return write_failed(out, outPath);
        for (std::size_t k = 0; k < plan->images(); ++k) {
            bool writeFailed = false;
            const Status streamed = plan->add_file(k, write, &writeFailed);
            if (writeFailed) return write_failed(out, outPath);
            if (!streamed) return streamed;
        }
        const Bytes head = plan->finish();
        errno = 0;
        if (!out.write_at(0, head.data(), head.size())) return write_failed(out, outPath);
    } else {
        // A pipe or a device takes the idblock front to back: every image is
        // hashed first, for the head, then read again after it, and must
        // still be what was hashed.
        for (std::size_t k = 0; k < plan->images(); ++k) {
            if (Status hashed = plan->add_file(k, [](const std::uint8_t*, std::size_t) { return true; }); !hashed) {
                return hashed;
            }
        }
        const Bytes head = plan->finish();
        if (!write(head.data(), head.size())) return write_failed(out, outPath);
        for (std::size_t k = 0; k < plan->images(); ++k) {
            bool writeFailed = false;
            const Status streamed = plan->copy_file(k, write, &writeFailed);
            if (writeFailed) return write_failed(out, outPath);
            if (!streamed) return streamed;
        }
    }
    errno = 0;
    if (!out.commit()) return write_failed(out, outPath);
    tell(progress, Step::kIdbSaved, outPath);
    return {};
}

}  // namespace idblock
