// SPDX-License-Identifier: MIT
#include "cli/inspect/view.h"

namespace inspect {

namespace {

std::string n(std::uint64_t value)
{
    return std::to_string(value);
}

std::string label(const std::optional<EntryRef>& entry)
{
    return entry ? entry_label(*entry) : std::string();
}

}  // namespace

std::string problem_text(const Problem& p)
{
    switch (p.kind) {
    case ProblemKind::short_image:
        return "truncated: " + n(p.found) + " bytes, shorter than a header and a trailer";
    case ProblemKind::newer_merge:
        return "merge version " + hex32(static_cast<std::uint32_t>(p.found)) + " is newer than " +
               hex32(static_cast<std::uint32_t>(p.expected));
    case ProblemKind::record_outside:
        return "record of " + label(p.entry) + " lies outside the file";
    case ProblemKind::data_outside:
        return "data of " + label(p.entry) + " lies outside the file";
    case ProblemKind::no_trailer:
        return "truncated: " + n(p.found) + " bytes, no room for a trailer";
    case ProblemKind::crc_mismatch:
        return "CRC-32 mismatch: stored " + hex32(static_cast<std::uint32_t>(p.expected)) + ", computed " +
               hex32(static_cast<std::uint32_t>(p.found));
    case ProblemKind::no_usb_head_entry:
        return "no 471 entry to hold the USB head";
    case ProblemKind::no_flash_head_entry:
        return "no loader entry to hold the flash head";
    case ProblemKind::head_entry_size:
        return label(p.entry) + " is " + n(p.found) + " bytes, no idblock head";
    case ProblemKind::no_head:
        return label(p.entry) + " holds no idblock head";
    case ProblemKind::head_digest:
        return p.entry ? label(p.entry) + ": head digest mismatch" : "head digest mismatch";
    case ProblemKind::head_image_count:
        return label(p.entry) + " describes " + n(p.expected) + " images, the image holds " + n(p.found);
    case ProblemKind::image_size:
        return label(p.entry) + " image " + n(p.image) + ": " + n(p.count) + " sectors, but " + label(p.other) +
               " holds " + n(p.found) + " bytes";
    case ProblemKind::image_digest:
        return label(p.entry) + " image " + n(p.image) + ": SHA-256 does not match " + label(p.other);
    case ProblemKind::short_head:
        return "truncated: " + n(p.found) + " bytes, shorter than a head";
    case ProblemKind::too_many_images:
        return "head describes " + n(p.found) + " images, at most 4 fit";
    case ProblemKind::image_outside:
        return "image " + n(p.image) + " (" + sectors_text(p.start, p.count) + ") lies outside the file";
    case ProblemKind::idblock_image_digest:
        return "image " + n(p.image) + ": SHA-256 mismatch";
    case ProblemKind::short_legacy:
        return "truncated: " + n(p.found) + " bytes, shorter than 4 sectors";
    case ProblemKind::not_sector1:
        return "sector 1 is not the legacy sector 1";
    case ProblemKind::start_sectors:
        return "payload start sectors " + n(p.start) + "," + n(p.count) + ", not 4,4";
    case ProblemKind::payload_sectors:
        return "payload sectors " + n(p.found) + " fewer than the FlashData sectors " + n(p.expected);
    case ProblemKind::length:
        return "length " + n(p.found) + " bytes, sector 0 describes " + n(p.expected);
    case ProblemKind::unknown_file:
        return "not a loader image or an idblock";
    }
    return "unknown problem";
}

std::vector<std::string> problem_texts(const Report& report)
{
    std::vector<std::string> texts;
    for (const Problem& problem : report.problems) texts.push_back(problem_text(problem));
    return texts;
}

}  // namespace inspect
