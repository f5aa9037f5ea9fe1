// SPDX-License-Identifier: MIT
#include "loader/unpack_job.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "loader/image_file.h"
#include "loader/image_layout.h"
#include "util/input_guard.h"
#include "util/output.h"
#include "util/text.h"

namespace loader {

std::optional<std::string> unpack_output_path(const std::string& dir, const std::string& name)
{
    if (name.find('/') != std::string::npos) return std::nullopt;
    return dir + name + ".bin";
}

namespace {

Failure read_failed(const std::string& path)
{
    return Failure{Fail::kImageRead, path, io_errno()};
}

// Records may share their data, so a small image can name far more bytes
// than it holds. Unpack writes every entry whole, as the format allows, but
// not more than kMostWritten times the image's size: past that, the image is
// refused before anything is written (vorlink-inspect extract takes such an
// image apart one entry at a time). An image whose records reach outside it
// is left to the reader's verdict.
constexpr std::uint64_t kMostWritten = 16;

Status refuse_overlapping(const ImageFile& image, const std::string& path)
{
    if (image.structure() != 0) return {};
    std::uint64_t written = 0;
    for (const Entry& entry : image.entries()) written += entry.record.dataSize;
    if (written <= kMostWritten * image.size()) return {};
    Failure failure{Fail::kEntriesTooLarge, path, 0, static_cast<std::int64_t>(written)};
    failure.part = static_cast<int>(kMostWritten);
    failure.bound = static_cast<std::int64_t>(image.size());
    return failure;
}

// The name an entry is saved under: the low byte of each name unit up to the
// first zero; a name that fills all 20 units loses its last character.
std::string saved_name(const loader::Record& record)
{
    std::string name;
    for (std::size_t i = 0; i + 1 < record.units.size(); ++i) {
        const char c = static_cast<char>(record.units[i] & 0xFF);
        if (c == 0) break;
        name += c;
    }
    return name;
}

// One entry's file: where it goes, and how its writing went.
struct EntryFile {
    std::string name;                   // the entry's name as saved
    std::optional<std::string> target;  // nothing: the name cannot be a file name
    bool isInput = false;               // the target leads to the image being read
    std::string path;                   // dir + name + ".bin", as failures name it
    int failure = 0;                    // one pass: errno of a failed open, write or close
};

EntryFile plan_entry(const Entry& entry, const std::string& dir)
{
    EntryFile file;
    // The file keeps the name's bytes; the front end prints them escaped.
    file.name = saved_name(entry.record);
    file.target = unpack_output_path(dir, file.name);
    file.path = dir + file.name + ".bin";
    return file;
}

void not_written(const Progress& progress, Failure failure)
{
    if (progress) progress(Event{.step = Step::kEntryNotWritten, .failure = std::move(failure)});
}

// The entry's first event; false when the entry is not written (after the
// event that says why).
bool announce(const Entry& entry, const EntryFile& file, const Progress& progress)
{
    // An entry file that would replace the image is skipped; its failure
    // stands in place of the "extracting" event.
    if (file.isInput) {
        not_written(progress, Failure{Fail::kOutputIsInput, file.path});
        return false;
    }
    if (progress) {
        progress(Event{.step = Step::kEntryExtracting,
                       .subject = file.name,
                       .part = static_cast<int>(entry.record.kind)});
    }
    if (!file.target) {
        not_written(progress, Failure{Fail::kEntryNameInvalid, file.name});
        return false;
    }
    return true;
}

void save_failed(const EntryFile& file, int err, const Progress& progress)
{
    not_written(progress, Failure{Fail::kEntrySave, file.path, err});
}

// Streams the image once, CRC-32 and entry data together, each entry's data
// to a temporary file of its own as it comes in image order, and, when the
// CRC-32 matches, puts each file in place in entry order; the events and
// failures are those of the two-pass order. A bad CRC-32 or a failed read
// leaves nothing.
//
// Each temporary file is closed once its entry's data is in it, and renamed
// only after the check: one descriptor at a time whatever the entry count,
// so no descriptor budget and no second pass for images of many entries.
// Per entry that is a look at its name, the temporary file's create, its
// writes, close and one rename, all relative to the directory's descriptor:
// as few calls as a file made unnamed and linked into place would take, and
// a file that is there already needs the one rename rather than a link and
// a rename. The end signals are held once for the run (see OutputBatch).
Result<bool> unpack_in_one_pass(const ImageFile& image, const std::string& input, const std::string& dir,
                                std::vector<EntryFile>& files, const Progress& progress)
{
    OutputBatch batch(dir);
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> outputs(files.size(), kNone);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EntryFile& file = files[i];
        if (!file.target) continue;
        outputs[i] = batch.add(file.name + ".bin");
        // No entry file may replace the image being read.
        file.isInput = batch.leads_to(outputs[i], image.file().device(), image.file().inode());
        if (file.isInput) outputs[i] = kNone;
    }
    std::vector<bool> open(files.size(), false);
    // Opens the entry's temporary file, or keeps why it cannot be.
    const auto start = [&](std::size_t index) {
        if (batch.open(outputs[index])) {
            open[index] = true;
        } else {
            files[index].failure = io_errno();
        }
    };
    // Closes it once its data is in; a failed close has removed it.
    const auto finish = [&](std::size_t index) {
        if (!open[index]) return;
        open[index] = false;
        if (!batch.close(outputs[index])) files[index].failure = io_errno();
    };
    std::size_t current = kNone;
    errno = 0;
    const std::optional<std::uint32_t> computed = image.stream_entries(
        [&](std::size_t index, const std::uint8_t* data, std::size_t length) {
            if (index != current) {
                if (current != kNone) finish(current);
                current = index;
                start(index);
            }
            if (!open[index]) return;
            errno = 0;
            if (!batch.write(outputs[index], data, length)) {
                // Its space is given back at once, as in the two-pass order.
                files[index].failure = io_errno();
                open[index] = false;
                batch.discard(outputs[index]);
            }
        },
        [&](std::size_t index) { return outputs[index] != kNone && !batch.interrupted(); });
    if (current != kNone) finish(current);
    if (!computed) return read_failed(input);  // every temporary file removed with the batch
    if (const int rc = image.accept_code(computed == image.stored_crc()); rc != 0) {
        return Failure{Fail::kImageBad, input, 0, rc};
    }
    // Empty entries get no data, and so no file yet.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (outputs[i] == kNone || files[i].failure != 0 || image.entries()[i].record.dataSize != 0) continue;
        start(i);
        finish(i);
    }
    bool allWritten = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EntryFile& file = files[i];
        if (!announce(image.entries()[i], file, progress)) {
            allWritten = false;
            continue;
        }
        if (file.failure == 0 && !batch.commit(outputs[i])) file.failure = io_errno();
        if (file.failure != 0) {
            save_failed(file, file.failure, progress);
            allWritten = false;
        }
    }
    return allWritten;
}

// How copying one entry to its file went.
enum class Copied { kDone, kNotWritten, kReadFailed };

// Copies the entry with positioned reads through the image's buffer,
// unscrambled on the way: 471/472 data is one RC4 stream unless stored
// plain, loader data is scrambled in independent 512-byte blocks.
Copied copy_to_file(const ImageFile& image, const Entry& entry, const EntryFile& file, const Progress& progress)
{
    OutputFile out;
    if (!out.open(*file.target, LinkAtPath::replace)) {
        save_failed(file, io_errno(), progress);
        return Copied::kNotWritten;
    }
    bool writeFailed = false;
    errno = 0;
    const bool copied = image.copy_entry(entry, true, [&](const std::uint8_t* data, std::size_t length) {
        errno = 0;
        writeFailed = !out.write(data, length);
        return !writeFailed;
    });
    if (!copied || writeFailed) {
        const int err = io_errno();
        out.discard();
        errno = err;
        if (!writeFailed) return Copied::kReadFailed;
        save_failed(file, err, progress);
        return Copied::kNotWritten;
    }
    if (!out.commit()) {
        save_failed(file, io_errno(), progress);
        return Copied::kNotWritten;
    }
    return Copied::kDone;
}

// The CRC-32 checked first, then each entry copied on its own.
Result<bool> unpack_in_two_passes(const ImageFile& image, const std::string& input, std::vector<EntryFile>& files,
                                  const Progress& progress)
{
    const std::optional<int> verdict = image.verdict();
    if (!verdict) return read_failed(input);
    if (*verdict != 0) return Failure{Fail::kImageBad, input, 0, *verdict};

    bool allWritten = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Entry& entry = image.entries()[i];
        const EntryFile& file = files[i];
        if (!announce(entry, file, progress)) {
            allWritten = false;
            continue;
        }
        switch (copy_to_file(image, entry, file, progress)) {
        case Copied::kDone:
            break;
        case Copied::kNotWritten:
            allWritten = false;
            break;
        case Copied::kReadFailed:
            return read_failed(input);
        }
    }
    return allWritten;
}

}  // namespace

Result<bool> unpack_image(const UnpackRequest& request, const Progress& progress)
{
    ImageFile image;
    if (Status opened = open_image(request.image, image); !opened) return opened.take_failure();
    if (Status fits = refuse_overlapping(image, request.image); !fits) return fits.take_failure();
    // What each entry becomes, decided before anything is read: the file it
    // goes to, or why it is not written.
    std::vector<EntryFile> files;
    for (const Entry& entry : image.entries()) files.push_back(plan_entry(entry, request.dir));

    // One pass over the image when its entries are laid out in order: the
    // entries are written while the CRC-32 accumulates, and put in place
    // only once it matches. Otherwise the CRC-32 is checked first, then each
    // entry is copied.
    if (image.entries_in_order()) return unpack_in_one_pass(image, request.image, request.dir, files, progress);
    // No entry file may replace the image being read.
    InputSet inputs;
    inputs.add(image.file());
    for (EntryFile& file : files) file.isInput = file.target && inputs.holds(*file.target);
    return unpack_in_two_passes(image, request.image, files, progress);
}

}  // namespace loader
