// SPDX-License-Identifier: MIT
#include "idblock/idblock_view.h"

#include <algorithm>
#include <cstring>

#include "digest/rc4.h"
#include "idblock/new_idb.h"
#include "loader/format.h"

namespace il = idb_layout;

namespace idb_view {

namespace {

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
    const auto tag = bytes.range(il::kHeadTagOffset, sizeof(il::kHeadTag));
    return tag && std::memcmp(tag->data(), il::kHeadTag, sizeof(il::kHeadTag)) == 0;
}

std::optional<Head> decode_head(ByteView bytes)
{
    if (!has_head_tag(bytes) || bytes.size() < il::kHeadSize) return std::nullopt;
    const std::uint8_t* h = bytes.data();
    Head head;
    head.fixedWord = get_le16(h + il::kHeadFixedWordOffset);
    head.imageCount = get_le16(h + il::kHeadImageCountOffset);
    head.fixedOne = get_le32(h + il::kHeadFixedOneOffset);
    for (std::size_t i = 0; i < il::kHeadBoot0Words; ++i) head.boot0[i] = get_le32(h + il::kHeadBoot0Offset + 4 * i);
    for (std::size_t i = 0; i < il::kHeadBoot1Words; ++i) head.boot1[i] = get_le32(h + il::kHeadBoot1Offset + 4 * i);
    bool canonical = head.fixedWord == il::kHeadFixedWord && head.fixedOne == il::kHeadFixedOne &&
                     head.imageCount <= il::kMaxImages && all_zero(h + 4, 4) && all_zero(h + 16, 32);
    for (std::size_t k = 0; k < il::kMaxImages; ++k) {
        const std::uint8_t* r = h + il::record_offset(k);
        HeadImage& image = head.images[k];
        image.startSector = get_le16(r + il::kRecStartSectorOffset);
        image.sectorCount = get_le16(r + il::kRecSectorCountOffset);
        image.loadAddr = get_le32(r + il::kRecLoadAddrOffset);
        image.flag = get_le32(r + il::kRecFlagOffset);
        image.imageNumber = get_le32(r + il::kRecImageNumberOffset);
        std::memcpy(image.digest.data(), r + il::kRecDigestOffset, il::kDigestSize);
        if (k < head.imageCount) {
            canonical = canonical && image.imageNumber == k + 1 && all_zero(r + 16, 8) &&
                        all_zero(r + il::kRecDigestOffset + il::kDigestSize, 32);
        } else {
            canonical = canonical && all_zero(r, il::kHeadRecordSize);
        }
    }
    const std::size_t afterRecords = il::record_offset(il::kMaxImages);
    canonical = canonical && all_zero(h + afterRecords, il::kHeadDigestOffset - afterRecords);
    const std::size_t afterDigest = il::kHeadDigestOffset + il::kDigestSize;
    canonical = canonical && all_zero(h + afterDigest, bytes.size() - afterDigest);
    head.canonical = canonical;

    std::memcpy(head.headDigest.data(), h + il::kHeadDigestOffset, il::kDigestSize);
    Digest computed{};
    std::uint8_t copy[il::kHeadDigestOffset];
    std::memcpy(copy, h, sizeof(copy));
    DoHash256(computed.data(), copy, sizeof(copy));
    head.headDigestOk = computed == head.headDigest;
    return head;
}

StartKind start_kind(ByteView first)
{
    const auto tag = first.range(0, 4);
    if (tag && (std::memcmp(tag->data(), loader_format::kTagBoot, 4) == 0 ||
                std::memcmp(tag->data(), loader_format::kTagLdr, 4) == 0)) {
        return StartKind::loader_image;
    }
    if (has_head_tag(first)) return StartKind::new_idblock;
    std::uint8_t plain[il::kSectorSize] = {};
    const std::size_t have = std::min<std::size_t>(first.size(), sizeof(plain));
    std::memcpy(plain, first.data(), have);
    P_RC4(plain, static_cast<unsigned int>(have));
    if (has_head_tag(ByteView(plain, have))) return StartKind::new_idblock_scrambled;
    if (is_legacy_sector0(ByteView(plain, have))) return StartKind::legacy_idblock;
    return StartKind::other;
}

bool is_legacy_sector0(ByteView plainSector0)
{
    const std::optional<std::uint32_t> tag = plainSector0.u32(il::kS0TagOffset);
    return tag && *tag == il::kS0Tag;
}

LegacySectors decode_legacy(const std::uint8_t* s0, const std::uint8_t* s1)
{
    LegacySectors legacy;
    legacy.rc4Disabled = get_le32(s0 + il::kS0Rc4DisabledOffset);
    legacy.startSectors[0] = get_le16(s0 + il::kS0StartSectorsOffset);
    legacy.startSectors[1] = get_le16(s0 + il::kS0StartSectorsOffset + 2);
    legacy.dataSectors = get_le16(s0 + il::kS0DataSectorsOffset);
    legacy.payloadSectors = get_le16(s0 + il::kS0PayloadSectorsOffset);
    legacy.sector0Canonical = all_zero(s0 + 4, 4) && all_zero(s0 + 16, il::kS0DataSectorsOffset - 16) &&
                              all_zero(s0 + 510, 2);
    std::uint8_t expected[il::kSectorSize];
    make_idb_sector1(expected);
    legacy.sector1Ok = std::memcmp(expected, s1, il::kSectorSize) == 0;
    return legacy;
}

}  // namespace idb_view
