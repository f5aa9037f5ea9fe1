// SPDX-License-Identifier: MIT
#pragma once

// The new idblock: a head (tag "QXNS") listing up to four images with their
// place, load parameters and SHA-256 digest, followed by the images.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/host.h"
#include "util/result.h"

namespace idblock {

// The head describing `files` (image paths in image order), built in memory:
// 2048 bytes, or 4096 with keepKey (images then start at sector 8 instead of
// 4). boot0Param points to 10 words and boot1Param to at least 8; imageParams
// is null (load address 0xFFFFFFFF, flag 0 for every image) or points to a
// (load address, flag) pair per file. The failure when an image cannot be
// sized or read, or the images do not fit the head.
Result<std::vector<std::uint8_t>> new_idb_head(const std::vector<std::string>& files, bool keepKey,
                                               const unsigned int* boot0Param, const unsigned int* boot1Param,
                                               const unsigned int* imageParams);

// A head being made: planned from the images' sizes (their files opened and
// kept open), its records filled, and the digests added as each image's
// bytes stream by, so that a caller that reads the images anyway (a pack, an
// idblock written whole) reads each of them once.
class NewIdbHead {
public:
    // Opens and sizes files and places the images; the same checks as
    // new_idb_head.
    static Result<NewIdbHead> plan(const std::vector<std::string>& files, bool keepKey,
                                          const unsigned int* boot0Param, const unsigned int* boot1Param,
                                          const unsigned int* imageParams);

    // The head as it stands: every field but the digests and the head digest.
    const std::vector<std::uint8_t>& draft() const { return m_head; }
    std::size_t images() const { return m_files.size(); }
    // Image k's file, open.
    const std::shared_ptr<const SizedInput>& file(std::size_t k) const { return m_files[k]; }
    // Image k's bytes and then its zero fill up to its sectors, in order, in
    // pieces of any size.
    void add(std::size_t k, const std::uint8_t* data, std::size_t length);
    // Reads image k from its file, adding it, and hands each piece to also.
    // Fails when the file cannot be read whole, or when also refuses a piece
    // (then *sinkFailed, when given, is set; see stream_sectors).
    Status add_file(std::size_t k, const std::function<bool(const std::uint8_t*, std::size_t)>& also,
                  bool* sinkFailed = nullptr);
    // Reads image k from its file again, its bytes and zero fill to sink,
    // without adding it: the same failures as add_file.
    Status copy_file(std::size_t k, const std::function<bool(const std::uint8_t*, std::size_t)>& sink,
                     bool* sinkFailed = nullptr) const;
    // The finished head: each image's digest (zero for an empty image), then
    // the head's own.
    std::vector<std::uint8_t> finish();

private:
    struct Image;
    NewIdbHead() = default;

    std::vector<std::uint8_t> m_head;
    std::vector<std::shared_ptr<const SizedInput>> m_files;
    std::vector<std::shared_ptr<Image>> m_images;
};

// The same head written to outPath, for whoever needs it as a file. The
// file is written only once every image has been read and hashed, and
// replaces outPath only when complete. The failure when a head cannot be
// made (new_idb_head's), or outPath cannot be created or written whole
// (kIdbCreate, kIdbWrite).
Status write_idb_head(const std::vector<std::string>& files, bool keepKey, const unsigned int* boot0Param,
                      const unsigned int* boot1Param, const unsigned int* imageParams, const std::string& outPath);

// Writes a complete new idblock to outPath: a 2048-byte head with zero boot
// words and no image parameters, then each image padded to whole 2048-byte
// units, all plain. Tells kIdbFromFiles first and kIdbSaved once the whole
// file is written; on failure outPath stays as it was.
Status build_nidb_from_files(const std::vector<std::string>& files, const std::string& outPath,
                             const Progress& progress);

}  // namespace idblock
