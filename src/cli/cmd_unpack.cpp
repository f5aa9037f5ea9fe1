#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "loader/qxboot.h"
#include "digest/rc4.h"
#include "util/console.h"
#include "util/file.h"
#include "util/host.h"
#include "util/input_guard.h"
#include "util/output.h"
#include "util/text.h"

namespace main {

const option unpack_long_options[] = {
    {"in", required_argument, nullptr, 'i'},
    {"out", required_argument, nullptr, 'o'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace main

namespace {

enum UnpackStatus : int {
    kUnpackNoInput = -2,
    kUnpackNoOutputDir = -3,
    kUnpackReadFailed = -4,
    kUnpackBadImage = -6,
    kUnpackEntryFailed = -7,
};

// Every offset and size of an image is a 32-bit field, so an image is
// smaller than 4 GiB.
constexpr std::uint64_t kMaxImageLength = 0xFFFFFFFFu;

int read_failed(const std::string& path)
{
    say("Error:Failed to read " + path + ",err=" + std::to_string(io_errno()));
    return kUnpackReadFailed;
}

// Reads the whole image at path into a new buffer; prints the failure and
// gives its status otherwise.
int read_image(const std::string& path, std::unique_ptr<unsigned char[]>& image, std::uint32_t& length)
{
    errno = 0;
    UniqueFile in;
    if (!open_input_or_say(path, in, "Error:Failed to open " + path + ",err=")) return kUnpackReadFailed;
    errno = 0;
    const std::optional<std::uint64_t> size = stream_length(in.get());
    if (!size) return read_failed(path);
    if (*size > kMaxImageLength) {
        say("Error:loader " + path + " is too large");
        return kUnpackReadFailed;
    }
    length = static_cast<std::uint32_t>(*size);
    image.reset(new unsigned char[length]);
    errno = 0;
    if (!read_all(in.get(), image.get(), length)) return read_failed(path);
    return 0;
}

struct EntryKind {
    ENUM_QXBOOTENTRY kind;
    const char* label;
    unsigned char count;
};

}  // namespace

int unpack_command(int argc, char** argv)
{
    std::string input;
    std::string outputDir;

    read_options(argc, argv, "-:i:o:", main::unpack_long_options, [&](int letter, const char* arg) {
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
    });

    if (!exist_file(input)) {
        say("loader is not existed!(" + input + ")");
        return kUnpackNoInput;
    }
    // The directory is checked as it will be used, with "\" taken as "/".
    std::string dir = forward_slashes(outputDir);
    if (!exist_dir(dir)) {
        say("OutputDir is not existed!(" + outputDir + ")");
        return kUnpackNoOutputDir;
    }
    if (dir.back() != '/') dir += '/';

    std::unique_ptr<unsigned char[]> image;
    std::uint32_t length = 0;
    if (const int rc = read_image(input, image, length); rc != 0) return rc;
    // No entry file may replace the image being read.
    InputSet inputs;
    inputs.add(input);

    CQXBoot boot(image.release(), length);
    if (const int rc = boot.ObjectInit(); rc != 0) {
        say("Error:Failed to init boot object,err=" + std::to_string(rc) + "!");
        return kUnpackBadImage;
    }

    const bool bootRc4Off = boot.BootRc4Off;
    const EntryKind kinds[] = {
        {ENTRY471, "471", boot.Entry471Count},
        {ENTRY472, "472", boot.Entry472Count},
        {ENTRYLOADER, "loader", boot.EntryLoaderCount},
    };
    bool allWritten = true;
    for (const EntryKind& k : kinds) {
        for (unsigned i = 0; i < k.count; ++i) {
            const unsigned char index = static_cast<unsigned char>(i);
            unsigned int size = 0;
            unsigned int delay = 0;
            char nameBuffer[20] = {};
            if (!boot.GetEntryProperty(k.kind, index, size, delay, nameBuffer)) continue;
            std::vector<unsigned char> data(size);
            if (!boot.GetEntryData(k.kind, index, data.data())) continue;

            const std::string name(nameBuffer);
            // The name comes from the image: it must not lead outside dir.
            const bool nameValid = name.find('/') == std::string::npos;
            const std::string path = dir + name + ".bin";
            if (nameValid && output_is_input(path, inputs)) {
                allWritten = false;
                continue;
            }
            say(std::string("extracting entry=") + k.label + ",file=" + name + ".bin");
            if (!nameValid) {
                say("Error:Invalid entry name=" + name + ",skipped");
                allWritten = false;
                continue;
            }

            // 471/472 data is one RC4 stream unless stored plain; loader data
            // is always scrambled in independent 512-byte blocks.
            if (k.kind == ENTRYLOADER) {
                P_RC4_blocks(data.data(), data.size());
            } else if (!bootRc4Off) {
                P_RC4(data.data(), size);
            }

            if (write_output_file(path, data.data(), data.size()) != OutputFailure::kNone) {
                say("Error:Failed to save " + path + ",err=" + std::to_string(io_errno()));
                allWritten = false;
            }
        }
    }
    if (!allWritten) return kUnpackEntryFailed;

    say("Info:Unpack loader ok.");
    return 0;
}
