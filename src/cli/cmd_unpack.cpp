#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/statuses.h"
#include "cli/strict.h"
#include "cli/unpack_path.h"
#include "loader/image_file.h"
#include "loader/image_layout.h"
#include "util/console.h"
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
    {nullptr, 0, nullptr, 0},
};

}  // namespace main

namespace {


// Every offset and size of an image is a 32-bit field, so an image is
// smaller than 4 GiB.
constexpr std::uint64_t kMaxImageLength = 0xFFFFFFFFu;

int read_failed(const std::string& path)
{
    say("Error:Failed to read " + path + ",err=" + std::to_string(io_errno()));
    return status::unpack::kReadFailed;
}

// Opens the image at path and reads its header and record tables; prints the
// failure and gives its status otherwise.
int open_image(const std::string& path, loader_image::ImageFile& image)
{
    InputFile file;
    if (const int err = file.open(path); err != 0) {
        // A directory opens but cannot be read.
        if (err == EISDIR) {
            errno = err;
            return read_failed(path);
        }
        if (err == EINVAL) {
            say_not_regular(path);
            return status::unpack::kReadFailed;
        }
        say("Error:Failed to open " + path + ",err=" + std::to_string(err));
        return status::unpack::kReadFailed;
    }
    if (file.size() > kMaxImageLength) {
        say("Error:loader " + path + " is too large");
        return status::unpack::kReadFailed;
    }
    if (const int err = image.load(std::move(file)); err != 0) {
        errno = err;
        return read_failed(path);
    }
    return 0;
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

}  // namespace

int unpack_command(int argc, char** argv)
{
    std::string input;
    std::string outputDir;
    OptionReading reading;

    read_options(
        argc, argv, "-:i:o:", main::unpack_long_options,
        [&](int letter, const char* arg) {
        const std::string text = arg != nullptr ? arg : "";
        switch (letter) {
        case 'i':
            say("input loader is " + text);
            input = text;
            break;
        case 'o':
            say("output directory is " + text);
            outputDir = text;
            break;
        default:
            break;
        }
        },
        reading);
    if ((reading.strict || strict_from_environment()) && !reading.findings.empty()) return reading.findings.refuse();

    if (!exist_file(input)) {
        say("loader is not existed!(" + input + ")");
        return status::unpack::kNoInput;
    }
    // The directory is checked as it will be used, with "\" taken as "/".
    std::string dir = forward_slashes(outputDir);
    if (!exist_dir(dir)) {
        say("OutputDir is not existed!(" + outputDir + ")");
        return status::unpack::kNoOutputDir;
    }
    if (dir.back() != '/') dir += '/';

    loader_image::ImageFile image;
    if (const int rc = open_image(input, image); rc != 0) return rc;
    // No entry file may replace the image being read.
    InputSet inputs;
    inputs.add(input);

    // The CRC-32 is checked in one streamed pass before anything is written.
    bool crcMatches = false;
    if (image.size() >= loader_format::kTrailerSize) {
        errno = 0;
        const std::optional<std::uint32_t> computed = image.computed_crc();
        if (!computed) return read_failed(input);
        crcMatches = computed == image.stored_crc();
    }
    if (const int rc = image.accept_code(crcMatches); rc != 0) {
        say("Error:Failed to init boot object,err=" + std::to_string(rc) + "!");
        return status::unpack::kBadImage;
    }

    // Each entry is copied with positioned reads through the image's buffer,
    // unscrambled on the way: 471/472 data is one RC4 stream unless stored
    // plain, loader data is scrambled in independent 512-byte blocks.
    bool allWritten = true;
    for (const loader_image::Entry& entry : image.entries()) {
        const std::string name = saved_name(entry.record);
        // The name comes from the image: it must not lead outside dir, and it
        // is printed with its unprintable bytes as \xNN, so that each line
        // stays one line of plain text. The file keeps the name's bytes.
        const std::optional<std::string> target = unpack_output_path(dir, name);
        const std::string shown = escape_unprintable(name);
        const std::string shownPath = dir + shown + ".bin";
        // An entry file that would replace the image is skipped; its error
        // line stands in place of the "extracting" line.
        if (target && inputs.holds(*target)) {
            say("Error:output " + shownPath + " is also an input");
            allWritten = false;
            continue;
        }
        say(std::string("extracting entry=") + loader_layout::kind_label(entry.record.kind) + ",file=" + shown +
            ".bin");
        if (!target) {
            say("Error:Invalid entry name=" + shown + ",skipped");
            allWritten = false;
            continue;
        }
        const std::string& path = *target;

        const auto save_failed = [&shownPath] {
            say("Error:Failed to save " + shownPath + ",err=" + std::to_string(io_errno()));
        };
        // A link already at the entry's path is replaced, never followed:
        // the image names the file, so it must not choose where it lands.
        OutputFile out;
        if (!out.open(path, LinkAtPath::replace)) {
            save_failed();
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
            errno = err;
            save_failed();
            allWritten = false;
            continue;
        }
        if (!out.commit()) {
            save_failed();
            allWritten = false;
        }
    }
    if (!allWritten) return status::unpack::kEntryFailed;

    say("Info:Unpack loader ok.");
    return 0;
}
