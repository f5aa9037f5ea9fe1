// SPDX-License-Identifier: MIT
#include "inspect/report.h"

#include "inspect/format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "digest/rc4.h"
#include "digest/sha2.h"
#include "idblock/layout.h"
#include "util/io_buffer.h"
#include "util/text.h"

namespace inspect {

std::span<const Format* const> formats()
{
    static const Format* const table[] = {&kLoaderFormat, &kNewIdblockFormat, &kLegacyIdblockFormat};
    return table;
}

const Format* format_of(FileType type)
{
    for (const Format* format : formats()) {
        if (format->type == type) return format;
    }
    return nullptr;
}

namespace {

// The format of a loaded file, told by its header or its first sector as
// stored: nullptr for none. start holds what that sector told. 0, or the
// errno of a failed read.
int format_of_file(const loader::ImageFile& file, const Format*& format, Start& start)
{
    format = nullptr;
    start = Start{};
    std::uint8_t sector[idblock::kSectorSize] = {};
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), sizeof(sector)));
    if (!file.is_loader()) {
        if (!file.read_at(0, sector, have)) return errno;
        std::memcpy(start.plain, sector, have);
    }
    for (const Format* candidate : formats()) {
        if (candidate->starts(file, ByteView(sector, have), start)) {
            format = candidate;
            return 0;
        }
    }
    start = Start{};
    return 0;
}

// The whole analysis of an open file (of a find at place, when given): 0,
// or the errno of a failure to read it.
int analyse_file(InputFile input, const std::string& path, Report& report, const Place* place = nullptr)
{
    report = Report{};
    report.path = path;
    if (const int err = report.image.load(std::move(input)); err != 0) return err;
    const Format* format = nullptr;
    Start start;
    if (const int err = format_of_file(report.image, format, start); err != 0) return err;
    if (format == nullptr) {
        report.problems.push_back(Problem{.kind = ProblemKind::unknown_file});
        return 0;
    }
    report.type = format->type;
    return format->analyse(report, start, place);
}

// A find its format tells cut short by the input's end (length bytes from
// place).
int analyse_cut(InputFile input, const std::string& path, const Format& format, const Place& place,
                std::uint64_t length, Report& report)
{
    report = Report{};
    report.path = path;
    if (const int err = report.image.load(std::move(input)); err != 0) return err;
    report.type = format.type;
    return format.analyse_cut(report, place, length);
}

}  // namespace

Status analyse_find(InputFile file, const std::string& path, const Place& place, const Extent& extent,
                    Report& report)
{
    const Format* format = format_of(extent.type);
    const bool cut = format != nullptr && format->analyse_cut != nullptr && extent.length && *extent.length > file.size();
    const int err = cut ? analyse_cut(std::move(file), path, *format, place, *extent.length, report)
                        : analyse_file(std::move(file), path, report, &place);
    if (err != 0) return Failure{Fail::kRead, path, err};
    report.offset = place.offset;
    return {};
}

Status analyse(InputFile file, const std::string& path, Report& report)
{
    if (const int err = analyse_file(std::move(file), path, report); err != 0) return Failure{Fail::kRead, path, err};
    return {};
}

Status analyse(const std::string& path, Report& report)
{
    InputFile file;
    if (const int err = file.open(path); err != 0) {
        report = Report{};
        report.path = path;
        return Failure{Fail::kRead, path, err};
    }
    return analyse(std::move(file), path, report);
}

Result<Extent> extent_of(InputFile file, const std::string& path)
{
    loader::ImageFile image;
    if (const int err = image.load(std::move(file)); err != 0) return Failure{Fail::kRead, path, err};
    Extent extent;
    const Format* format = nullptr;
    Start start;
    if (const int err = format_of_file(image, format, start); err != 0) return Failure{Fail::kRead, path, err};
    if (format == nullptr) return extent;
    extent.type = format->type;
    if (const int err = format->extent(image, start, extent.length); err != 0) return Failure{Fail::kRead, path, err};
    return extent;
}

std::optional<std::uint64_t> idblock_length(const Report& report)
{
    const Format* format = format_of(report.type);
    return format != nullptr ? format->idblock_length(report) : std::nullopt;
}

bool is_printable_ascii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string hex_bytes(const std::uint8_t* data, std::size_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xF]);
    }
    return out;
}

EntryRef entry_ref(const Entry& entry)
{
    return EntryRef{entry.record.kind, entry.record.index, entry.record.name()};
}

}  // namespace inspect
