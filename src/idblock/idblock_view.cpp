// SPDX-License-Identifier: MIT
#include "idblock/idblock_view.h"

#include <algorithm>
#include <cstring>

#include "digest/rc4.h"
#include "digest/sha2.h"
#include "idblock/new_idb.h"
#include "loader/format.h"


namespace idblock {

namespace {

// A zero length counts as all zero, so a check over an empty tail passes.
bool all_zero(const std::uint8_t* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

bool has_head_tag(ByteView bytes)
{
    const auto tag = bytes.range(idblock::kHeadTagOffset, sizeof(idblock::kHeadTag));
    return tag && std::memcmp(tag->data(), idblock::kHeadTag, sizeof(idblock::kHeadTag)) == 0;
}

std::optional<Head> decode_head(ByteView bytes)
{
    if (!has_head_tag(bytes) || bytes.size() < idblock::kHeadSize) return std::nullopt;
    const std::uint8_t* h = bytes.data();
    Head head;
    head.fixedWord = get_le16(h + idblock::kHeadFixedWordOffset);
    head.imageCount = get_le16(h + idblock::kHeadImageCountOffset);
    head.fixedOne = get_le32(h + idblock::kHeadFixedOneOffset);
    for (std::size_t i = 0; i < idblock::kHeadBoot0Words; ++i) head.boot0[i] = get_le32(h + idblock::kHeadBoot0Offset + 4 * i);
    for (std::size_t i = 0; i < idblock::kHeadBoot1Words; ++i) head.boot1[i] = get_le32(h + idblock::kHeadBoot1Offset + 4 * i);
    bool canonical = head.fixedWord == idblock::kHeadFixedWord && head.fixedOne == idblock::kHeadFixedOne &&
                     head.imageCount <= idblock::kMaxImages && all_zero(h + 4, 4) && all_zero(h + 16, 32);
    for (std::size_t k = 0; k < idblock::kMaxImages; ++k) {
        const std::uint8_t* r = h + idblock::record_offset(k);
        HeadImage& image = head.images[k];
        image.startSector = get_le16(r + idblock::kRecStartSectorOffset);
        image.sectorCount = get_le16(r + idblock::kRecSectorCountOffset);
        image.loadAddr = get_le32(r + idblock::kRecLoadAddrOffset);
        image.flag = get_le32(r + idblock::kRecFlagOffset);
        image.imageNumber = get_le32(r + idblock::kRecImageNumberOffset);
        std::memcpy(image.digest.data(), r + idblock::kRecDigestOffset, idblock::kDigestSize);
        if (k < head.imageCount) {
            canonical = canonical && image.imageNumber == k + 1 && all_zero(r + 16, 8) &&
                        all_zero(r + idblock::kRecDigestOffset + idblock::kDigestSize, 32);
        } else {
            canonical = canonical && all_zero(r, idblock::kHeadRecordSize);
        }
    }
    const std::size_t afterRecords = idblock::record_offset(idblock::kMaxImages);
    canonical = canonical && all_zero(h + afterRecords, idblock::kHeadDigestOffset - afterRecords);
    const std::size_t afterDigest = idblock::kHeadDigestOffset + idblock::kDigestSize;
    canonical = canonical && all_zero(h + afterDigest, bytes.size() - afterDigest);
    head.canonical = canonical;

    std::memcpy(head.headDigest.data(), h + idblock::kHeadDigestOffset, idblock::kDigestSize);
    Digest computed{};
    sha256(computed.data(), h, idblock::kHeadDigestOffset);
    head.headDigestOk = computed == head.headDigest;
    return head;
}

StartKind start_kind(ByteView first)
{
    const auto tag = first.range(0, 4);
    if (tag && (std::memcmp(tag->data(), loader::kTagBoot, 4) == 0 ||
                std::memcmp(tag->data(), loader::kTagLdr, 4) == 0)) {
        return StartKind::loader_image;
    }
    if (has_head_tag(first)) return StartKind::new_idblock;
    std::uint8_t plain[idblock::kSectorSize] = {};
    const std::size_t have = std::min<std::size_t>(first.size(), sizeof(plain));
    std::memcpy(plain, first.data(), have);
    P_RC4(plain, static_cast<unsigned int>(have));
    if (has_head_tag(ByteView(plain, have))) return StartKind::new_idblock_scrambled;
    if (is_legacy_sector0(ByteView(plain, have))) return StartKind::legacy_idblock;
    return StartKind::other;
}

bool is_legacy_sector0(ByteView plainSector0)
{
    const std::optional<std::uint32_t> tag = plainSector0.u32(idblock::kS0TagOffset);
    return tag && *tag == idblock::kS0Tag;
}

LegacySectors decode_legacy(const std::uint8_t* s0, const std::uint8_t* s1)
{
    LegacySectors legacy;
    legacy.rc4Disabled = get_le32(s0 + idblock::kS0Rc4DisabledOffset);
    legacy.startSectors[0] = get_le16(s0 + idblock::kS0StartSectorsOffset);
    legacy.startSectors[1] = get_le16(s0 + idblock::kS0StartSectorsOffset + 2);
    legacy.dataSectors = get_le16(s0 + idblock::kS0DataSectorsOffset);
    legacy.payloadSectors = get_le16(s0 + idblock::kS0PayloadSectorsOffset);
    legacy.sector0Canonical = all_zero(s0 + 4, 4) && all_zero(s0 + 16, idblock::kS0DataSectorsOffset - 16) &&
                              all_zero(s0 + 510, 2);
    std::uint8_t expected[idblock::kSectorSize];
    make_idb_sector1(expected);
    legacy.sector1Ok = std::memcmp(expected, s1, idblock::kSectorSize) == 0;
    return legacy;
}

}  // namespace idblock
