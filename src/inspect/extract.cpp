// SPDX-License-Identifier: MIT
#include "inspect/extract.h"

#include <cerrno>

#include "util/input_guard.h"

namespace inspect {

namespace {

// Keeps a Failure from carrying an err of 0: a call that fails without setting errno is reported
// as EIO. The callers clear errno before the operation, so a value left by an earlier call is not
// blamed for it.
int errno_or_eio()
{
    return errno != 0 ? errno : EIO;
}

// The output file, refused when it leads to the input.
Status open_output(OutputFile& out, const std::string& output, const InputFile& input, LinkAtPath links)
{
    InputSet inputs;
    inputs.add(input);
    // Tested before the open, so a path that leads to the input is refused while still untouched.
    if (inputs.holds(output)) return Failure{Fail::kOutputIsInput, output};
    errno = 0;
    if (!out.open(output, links)) return Failure{Fail::kOutputCreate, output, errno_or_eio()};
    return {};
}

Status commit(OutputFile& out, const std::string& output)
{
    errno = 0;
    if (!out.commit()) return Failure{Fail::kOutputWrite, output, errno_or_eio()};
    return {};
}

}  // namespace

std::vector<const Entry*> selected_entries(const loader::ImageFile& image, const Selection& selection)
{
    std::vector<const Entry*> entries;
    for (const Entry& e : image.entries()) {
        if (selection.name && e.record.name() != *selection.name) continue;
        if (selection.kind && e.record.kind != *selection.kind) continue;
        if (selection.index && e.record.index != *selection.index) continue;
        // The pointers lead into the image's own entries, so they hold only while image does. A
        // criterion left unset passes every entry; an empty selection takes them all.
        entries.push_back(&e);
    }
    return entries;
}

const Payload* selected_payload(const std::vector<Payload>& payloads, const Selection& selection)
{
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        if (selection.name && payloads[i].name != *selection.name) continue;
        // The index is the position in the whole list, not among those that match the name:
        // "FlashBoot" at position 1 asked for with index 0 gives nothing. The selection's kind
        // plays no part here.
        if (selection.index && i != *selection.index) continue;
        return &payloads[i];
    }
    return nullptr;
}

Status write_copy(const std::string& output, const InputFile& input, const std::string& inputPath, LinkAtPath links,
                  const Copy& copy)
{
    OutputFile out;
    if (Status opened = open_output(out, output, input, links); !opened) return opened;
    int writeErr = 0;
    errno = 0;
    const bool copied = copy([&](const std::uint8_t* data, std::size_t n) {
        if (out.write(data, n)) return true;
        // Saved at once, as copy may change errno before it returns; a nonzero value is what tells
        // a failed write from a failed read below.
        writeErr = errno;
        return false;
    });
    if (!copied) {
        if (writeErr != 0) return Failure{Fail::kOutputWrite, output, writeErr};
        return Failure{Fail::kRead, inputPath, errno_or_eio()};
    }
    return commit(out, output);
}

std::optional<Status> extract_in_one_pass(const std::string& path, const std::string& output,
                                          const Selection& selection)
{
    loader::ImageFile image;
    if (image.open(path) != 0 || !image.entries_in_order() || !image.stored_crc()) return std::nullopt;
    const std::vector<const Entry*> entries = selected_entries(image, selection);
    if (entries.size() != 1 || !written_through_temporary(output, LinkAtPath::follow)) return std::nullopt;
    // The position in the image's table, which is what stream_entries passes to its filter;
    // record.index would not do, since entries of different kinds can share one.
    const std::size_t chosen = static_cast<std::size_t>(entries.front() - image.entries().data());

    OutputFile out;
    if (!open_output(out, output, image.file(), LinkAtPath::follow)) return std::nullopt;
    int writeErr = 0;
    errno = 0;
    const std::optional<std::uint32_t> crc = image.stream_entries(
        [&](std::size_t, const std::uint8_t* data, std::size_t n) {
            // This sink returns nothing and so cannot stop the pass: after a failed write the
            // remaining pieces are skipped and the first error is kept.
            if (writeErr == 0 && !out.write(data, n)) writeErr = errno_or_eio();
        },
        [chosen](std::size_t i) { return i == chosen; });
    if (writeErr != 0) return Status(Failure{Fail::kOutputWrite, output, writeErr});
    // The bytes are already in the temporary file by now; returning before the commit keeps them
    // from reaching the output path.
    if (!crc || crc != image.stored_crc()) return std::nullopt;
    return commit(out, output);
}

}  // namespace inspect
