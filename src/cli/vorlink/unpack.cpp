// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>
#include <memory>
#include <string>

#include "cli/vorlink/commands.h"
#include "cli/vorlink/options.h"
#include "cli/vorlink/statuses.h"
#include "cli/vorlink/strict.h"
#include "cli/vorlink/unpack_path.h"
#include "loader/image_file.h"
#include "loader/image_layout.h"
#include "cli/vorlink/console.h"
#include "cli/vorlink/words.h"
#include "util/file.h"
#include "util/host.h"
#include "util/input_file.h"
#include "util/input_guard.h"
#include "util/output.h"
#include "util/text.h"

namespace main {

const option unpack_long_options[] = {
    {"in", required_argument, nullptr, 'i'},
    {"out", required_argument, nullptr, 'o'},
    {"strict", no_argument, nullptr, kStrictOption},
    {"quiet", no_argument, nullptr, kQuietOption},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace main

namespace {

int read_failed(const std::string& path)
{
    say_failure(Failure{Fail::kImageRead, path, io_errno()});
    return status::unpack::kReadFailed;
}

// The verdict of the reader on an image it refuses.
int refused(const std::string& path, int verdict)
{
    say_failure(Failure{Fail::kImageBad, path, 0, verdict});
    return status::unpack::kBadImage;
}

// Records may share their data, so a small image can name far more bytes
// than it holds. Unpack writes every entry whole, as the format allows, but
// not more than kMostWritten times the image's size: past that, the image is
// refused before anything is written (vorlink-inspect extract takes such an
// image apart one entry at a time). An image whose records reach outside it
// is left to the reader's verdict.
constexpr std::uint64_t kMostWritten = 16;

int refuse_overlapping(const loader_image::ImageFile& image, const std::string& path)
{
    if (image.structure() != 0) return 0;
    std::uint64_t written = 0;
    for (const loader_image::Entry& entry : image.entries()) written += entry.record.dataSize;
    if (written <= kMostWritten * image.size()) return 0;
    say_error("Error:entries of " + printable(path) + " would write " + std::to_string(written) + " bytes,more than " +
        std::to_string(kMostWritten) + " times its " + std::to_string(image.size()) + " bytes");
    return status::unpack::kBadImage;
}

int unpacked()
{
    say("Info:Unpack loader ok.");
    return 0;
}

// Opens the image at path and reads its header and record tables; prints the
// failure and gives its status otherwise.
int open_input(const std::string& path, loader_image::ImageFile& image)
{
    return reported(Command::unpackOpen, loader_image::open_image(path, image));
}

// The name an entry is saved under: the low byte of each name unit up to the
// first zero; a name that fills all 20 units loses its last character.
std::string saved_name(const loader_layout::Record& record)
{
    std::string name;
    for (std::size_t i = 0; i + 1 < record.units.size(); ++i) {
        const char c = static_cast<char>(record.units[i] & 0xFF);
        if (c == 0) break;
        name += c;
    }
    return name;
}

// One entry's file: where it goes, how it is shown, and how its writing went.
struct EntryFile {
    std::optional<std::string> target;  // nothing: the name cannot be a file name
    bool isInput = false;               // the target leads to the image being read
    std::string shown;                  // the name as printed (util/text.h: printable)
    std::string path;                   // dir + name + ".bin", as the lines name it
    std::unique_ptr<OutputFile> out;    // one pass: the open output
    int failure = 0;                    // one pass: errno of a failed open or write
};

EntryFile plan_entry(const loader_image::Entry& entry, const std::string& dir, const InputSet& inputs)
{
    EntryFile file;
    // The name comes from the image: it must not lead outside dir, and it is
    // printed with its unprintable bytes as \xNN, so that each line stays
    // one line of plain text. The file keeps the name's bytes.
    const std::string name = saved_name(entry.record);
    file.target = unpack_output_path(dir, name);
    file.isInput = file.target && inputs.holds(*file.target);
    file.shown = printable(name);
    file.path = dir + name + ".bin";
    return file;
}

// The entry's first line; false when the entry is not written (after the
// line that says why).
bool announce(const loader_image::Entry& entry, const EntryFile& file)
{
    // An entry file that would replace the image is skipped; its error line
    // stands in place of the "extracting" line.
    if (file.isInput) {
        say_failure(Failure{Fail::kOutputIsInput, file.path});
        return false;
    }
    say(std::string("extracting entry=") + loader_layout::kind_label(entry.record.kind) + ",file=" + file.shown +
        ".bin");
    if (!file.target) {
        say_error("Error:Invalid entry name=" + file.shown + ",skipped");
        return false;
    }
    return true;
}

void save_failed(const EntryFile& file, int err)
{
    say_error("Error:Failed to save " + printable(file.path) + ",err=" + std::to_string(err));
}

bool one_pass_fits(const loader_image::ImageFile& image, const std::vector<EntryFile>& files)
{
    if (!image.entries_in_order()) return false;
    int outputs = 0;
    for (const EntryFile& file : files) {
        if (!file.target || file.isInput) continue;
        // A link at the path is replaced, never followed.
        if (++outputs > kMaxOpenOutputs || !written_through_temporary(*file.target, LinkAtPath::replace)) {
            return false;
        }
    }
    return true;
}

// Opens every entry's temporary file, streams the image once (CRC-32 and
// entry data together) and, when the CRC-32 matches, puts each file in
// place in entry order; the lines and statuses are those of the two-pass
// order. A bad CRC-32 or a failed read leaves nothing. Nothing either, and
// no line, when the process may not hold that many files open at once: the
// two-pass order, one file at a time, does the job then.
std::optional<int> unpack_in_one_pass(const loader_image::ImageFile& image, const std::string& input,
                                      std::vector<EntryFile>& files)
{
    for (EntryFile& file : files) {
        if (!file.target || file.isInput) continue;
        file.out = std::make_unique<OutputFile>();
        if (!file.out->open(*file.target, LinkAtPath::replace)) {
            file.failure = io_errno();
            file.out.reset();
            if (file.failure == EMFILE || file.failure == ENFILE) {
                for (EntryFile& opened : files) {
                    opened.out.reset();  // its temporary file removed
                    opened.failure = 0;
                }
                return std::nullopt;
            }
        }
    }
    errno = 0;
    const std::optional<std::uint32_t> computed =
        image.stream_entries([&](std::size_t index, const std::uint8_t* data, std::size_t length) {
            EntryFile& file = files[index];
            if (!file.out) return;
            errno = 0;
            if (!file.out->write(data, length)) {
                // Its space is given back at once, as in the two-pass order.
                file.failure = io_errno();
                file.out.reset();
            }
        });
    if (!computed) {
        const int err = io_errno();
        files.clear();  // every temporary file removed
        errno = err;
        return read_failed(input);
    }
    if (const int rc = image.accept_code(computed == image.stored_crc()); rc != 0) {
        files.clear();
        return refused(input, rc);
    }
    bool allWritten = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EntryFile& file = files[i];
        if (!announce(image.entries()[i], file)) {
            allWritten = false;
            continue;
        }
        if (file.out && !file.out->commit()) file.failure = io_errno();
        file.out.reset();
        if (file.failure != 0) {
            save_failed(file, file.failure);
            allWritten = false;
        }
    }
    if (!allWritten) return status::unpack::kEntryFailed;
    return unpacked();
}

}  // namespace

int unpack_command(int argc, char** argv)
{
    std::string input;
    std::string outputDir;
    OptionReading reading;

    const int unread = read_options(
        argc, argv, kUnpackOptions, main::unpack_long_options,
        [&](int letter, const char* arg) {
        const std::string text = arg != nullptr ? arg : "";
        switch (letter) {
        case 'i':
            say("input loader is " + printable(text));
            input = text;
            break;
        case 'o':
            say("output directory is " + printable(text));
            outputDir = text;
            break;
        default:
            break;
        }
        },
        reading);
    // Its outputs are files in a directory, never standard output.
    outputs_known({});
    note_unread(argc, argv, unread, reading);
    if (const int status = reading.findings.settle(strict_asked(reading)); status != 0) return status;

    if (!exist_file(input)) {
        say_error("loader is not existed!(" + printable(input) + ")");
        return status::unpack::kNoInput;
    }
    // The directory is checked as it will be used, with "\" taken as "/".
    std::string dir = forward_slashes(outputDir);
    if (!exist_dir(dir)) {
        say_error("OutputDir is not existed!(" + printable(outputDir) + ")");
        return status::unpack::kNoOutputDir;
    }
    if (dir.back() != '/') dir += '/';

    loader_image::ImageFile image;
    if (const int rc = open_input(input, image); rc != 0) return rc;
    if (const int rc = refuse_overlapping(image, input); rc != 0) return rc;
    // No entry file may replace the image being read.
    InputSet inputs;
    inputs.add(input);

    // What each entry becomes, decided before anything is read: the file it
    // goes to, or why it is not written.
    std::vector<EntryFile> files;
    for (const loader_image::Entry& entry : image.entries()) files.push_back(plan_entry(entry, dir, inputs));

    // One pass over the image when every entry file goes through a temporary
    // file: the entries are written while the CRC-32 accumulates, and put in
    // place only once it matches. Otherwise (a device or FIFO at an entry's
    // path, where a write would be seen before the check, or an image whose
    // entries are not laid out in order) the CRC-32 is checked first, then
    // each entry is copied; so it is when the descriptors run short for a
    // temporary file per entry.
    if (one_pass_fits(image, files)) {
        if (const std::optional<int> status = unpack_in_one_pass(image, input, files)) return *status;
    }

    const std::optional<int> verdict = image.verdict();
    if (!verdict) return read_failed(input);
    if (*verdict != 0) return refused(input, *verdict);

    // Each entry is copied with positioned reads through the image's buffer,
    // unscrambled on the way: 471/472 data is one RC4 stream unless stored
    // plain, loader data is scrambled in independent 512-byte blocks.
    bool allWritten = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const loader_image::Entry& entry = image.entries()[i];
        EntryFile& file = files[i];
        if (!announce(entry, file)) {
            allWritten = false;
            continue;
        }
        OutputFile out;
        if (!out.open(*file.target, LinkAtPath::replace)) {
            save_failed(file, io_errno());
            allWritten = false;
            continue;
        }
        bool writeFailed = false;
        errno = 0;
        const bool copied = image.copy_entry(entry, true, [&](const std::uint8_t* data, std::size_t length) {
            errno = 0;
            writeFailed = !out.write(data, length);
            return !writeFailed;
        });
        if (!copied && !writeFailed) {
            const int err = io_errno();
            out.discard();
            errno = err;
            return read_failed(input);
        }
        if (writeFailed) {
            const int err = io_errno();
            out.discard();
            save_failed(file, err);
            allWritten = false;
            continue;
        }
        if (!out.commit()) {
            save_failed(file, io_errno());
            allWritten = false;
        }
    }
    if (!allWritten) return status::unpack::kEntryFailed;
    return unpacked();
}
