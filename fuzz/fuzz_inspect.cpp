// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to vorlink-inspect's list (text with the map, and
// JSON) and verify, as a file: every kind of file it tells by its bytes
// (loader image, legacy and new idblock) is parsed through the streamed
// reader, and nothing may read outside the file or crash the output.
//
// Each input runs twice: as it is, and with its last four bytes replaced by
// the CRC-32 of the rest, so that mutated loader images get past the trailer
// check to the record walk and the head digests.
//
// diff runs on the input against a changed copy and on its two halves.
//
// recipe's rebuild.sh, for every image it can rebuild, shown under a name
// made of the input's first bytes: read as sh reads it, the script must hold
// one command only, `exec "$VORLINK" pack` with exactly the planned words
// (`exec "$VORLINK" idb` and the payload files for an idblock), whatever
// bytes the entry names and the file name carry.
//
// The input also stands twice in a disk image, after a sector of garbage and
// cut short at the end: the scan that finds idblocks and loader images
// inside it runs over every sector, and once at the sector asked for. Its
// first sector stands at every sector of another disk: the search must stop
// within its read bound and its time, whatever each sector claims.
//
// And the input is read as a card's partition table, what its partitions
// hold probed (list probes them too), and as the backup file vorlink-write
// keeps.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/inspect/inspect.h"
#include "inspect/partitions.h"
#include "inspect/payloads.h"
#include "inspect/recipe.h"
#include "inspect/scan.h"
#include "digest/crc32.h"
#include "util/input_file.h"
#include "util/le.h"
#include "writer/backup.h"

namespace {

void run(const std::string& path, std::vector<std::string> args)
{
    args.push_back(path);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    if (args[0] == "list") inspect_cli::list_command(argc, argv.data());
    if (args[0] == "verify") inspect_cli::verify_command(argc, argv.data());
    if (args[0] == "diff") inspect_cli::diff_command(argc, argv.data());
}

// The words of the one command in text, read as sh would, or false when
// text holds anything else: a second command, an expansion, a substitution,
// a redirection, an unterminated quote.
bool shell_words(const std::string& text, std::vector<std::string>& words)
{
    static const std::string kSafe =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=";
    static const std::string kExpansions[] = {"\"${VORLINK:-vorlink}\"", "\"${1:-rebuilt.img}\""};
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            i += 2;  // a line continues
        } else if (c == ' ' || (c == '\n' && i + 1 == text.size())) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            ++i;
        } else if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) return false;
            word += text.substr(i + 1, end - i - 1);
            inWord = true;
            i = end + 1;
        } else if (c == '"') {
            bool known = false;
            for (const std::string& e : kExpansions) {
                if (text.compare(i, e.size(), e) == 0) {
                    word += e;  // kept as written: the caller checks where it stands
                    i += e.size();
                    known = inWord = true;
                    break;
                }
            }
            if (!known) return false;
        } else if (kSafe.find(c) != std::string::npos) {
            word.push_back(c);
            inWord = true;
            ++i;
        } else {
            return false;
        }
    }
    if (inWord) words.push_back(word);
    return true;
}

void check_recipe(const inspect::Report& report, const std::string& imageName)
{
    const inspect::Recipe recipe = inspect::plan_recipe(report, imageName);
    if (!recipe.problems.empty() || !recipe.obstacles.empty()) return;
    const std::string& text = recipe.script;
    // Four comment lines, each one line, then set -e, then the command.
    std::size_t at = 0;
    for (int line = 0; line < 4; ++line) {
        if (text.compare(at, 1, "#") != 0) __builtin_trap();
        at = text.find('\n', at);
        if (at == std::string::npos) __builtin_trap();
        ++at;
    }
    if (text.compare(at, 7, "set -e\n") != 0) __builtin_trap();
    std::vector<std::string> words;
    if (!shell_words(text.substr(at + 7), words) || words.empty()) __builtin_trap();
    if (report.type != inspect::FileType::loader) {
        std::vector<std::string> expected = {"exec", "\"${VORLINK:-vorlink}\"", "idb"};
        if (report.type == inspect::FileType::new_idblock) expected.push_back("-n");
        expected.insert(expected.end(), {"-o", "\"${1:-rebuilt.img}\""});
        for (const inspect::Payload& payload : inspect::payloads_of(report)) expected.push_back(payload.name + ".bin");
        if (words != expected) __builtin_trap();
        return;
    }
    std::vector<std::string> expected = {"SOURCE_DATE_EPOCH=" + words.front().substr(18), "exec",
                                         "\"${VORLINK:-vorlink}\"", "pack"};
    expected.insert(expected.end(), recipe.packArgs.begin(), recipe.packArgs.end());
    expected.insert(expected.end(), {"-o", "\"${1:-rebuilt.img}\""});
    if (words != expected || words.front().rfind("SOURCE_DATE_EPOCH=", 0) != 0) __builtin_trap();
}

void exercise(const std::uint8_t* data, std::size_t size, bool fixTrailer)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    if (fixTrailer) {
        if (size < 4) return;
        put_le32(bytes.data() + size - 4, crc_32_update(0, bytes.data(), size - 4));
    }
    const int fd = memfd_create("fuzz-inspect", MFD_CLOEXEC);
    if (fd < 0) return;
    if (bytes.empty() || write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        run(path, {"list", "--map"});
        run(path, {"list", "--json", "--map"});
        run(path, {"verify"});
        inspect::Report report;
        if (inspect::analyse(path, report).ok()) {
            const std::string imageName(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(size, 24));
            check_recipe(report, imageName);
        }
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The commands' results and diagnostics are not looked at.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    std::cerr.rdbuf(nullptr);
    return 0;
}

// diff of the input against itself with one byte changed, the first half
// of it against the second: every kind pairing the halves give, walked side by
// side through both files' bounds checks.
void exercise_diff(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return;
    std::vector<std::uint8_t> changed(data, data + size);
    changed[changed.size() / 3] ^= 0x5A;
    const std::size_t half = size / 2;
    const std::vector<std::uint8_t> parts[] = {std::vector<std::uint8_t>(data, data + size), changed,
                                               std::vector<std::uint8_t>(data, data + half),
                                               std::vector<std::uint8_t>(data + half, data + size)};
    int fds[4];
    for (int i = 0; i < 4; ++i) {
        fds[i] = memfd_create("fuzz-diff", MFD_CLOEXEC);
        if (fds[i] >= 0 && !parts[i].empty()) {
            [[maybe_unused]] const ssize_t n = write(fds[i], parts[i].data(), parts[i].size());
        }
    }
    const auto path = [&](int i) { return "/proc/self/fd/" + std::to_string(fds[i]); };
    if (fds[0] >= 0 && fds[1] >= 0) run(path(1), {"diff", path(0)});
    if (fds[2] >= 0 && fds[3] >= 0) run(path(3), {"diff", "--json", "--ignore-time", path(2)});
    for (const int fd : fds) {
        if (fd >= 0) close(fd);
    }
}

// The input in a disk image: a sector of garbage, the input padded to whole
// sectors, the input again cut short by the end.
void exercise_disk(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kSector = 512;
    std::vector<std::uint8_t> disk(kSector, 0xA5);
    disk.insert(disk.end(), data, data + size);
    disk.resize((disk.size() + kSector - 1) / kSector * kSector, 0);
    disk.insert(disk.end(), data, data + size / 2);
    const int fd = memfd_create("fuzz-disk", MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, disk.data(), disk.size()) == static_cast<ssize_t>(disk.size())) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        run(path, {"verify"});
        run(path, {"list", "--json", "--sector", "1"});
        Result<std::vector<inspect::Report>> finds = inspect_cli::reports_of(path, std::nullopt);
        if (finds) {
            for (const inspect::Report& found : *finds) check_recipe(found, "disk.img");
        }
    }
    close(fd);
}

// The input's first sector at every sector of a 256-sector disk: a claim
// that starts everywhere. Whatever it claims, the search reads at most five
// times the disk and 1 MiB, and takes well under a second.
void exercise_every_sector(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kSector = 512;
    constexpr std::size_t kSectors = 256;
    if (size == 0) return;
    std::vector<std::uint8_t> sector(kSector, 0);
    std::copy_n(data, std::min(size, kSector), sector.begin());
    std::vector<std::uint8_t> disk;
    disk.reserve(kSector * kSectors);
    for (std::size_t i = 0; i < kSectors; ++i) disk.insert(disk.end(), sector.begin(), sector.end());
    const int fd = memfd_create("fuzz-sectors", MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, disk.data(), disk.size()) == static_cast<ssize_t>(disk.size())) {
        InputFile file;
        if (file.adopt(fcntl(fd, F_DUPFD_CLOEXEC, 0)) == 0) {
            ReadMeter reads(~std::uint64_t{0});
            file.set_meter(&reads);
            const auto start = std::chrono::steady_clock::now();
            const Result<std::vector<inspect::Report>> finds = inspect::scan(file, "sectors.img");
            const auto took = std::chrono::steady_clock::now() - start;
            if (reads.spent() > 5 * disk.size() + (std::uint64_t{1} << 20)) std::abort();
            if (took > std::chrono::seconds(2)) std::abort();
            if (finds && !finds->empty() && !finds->back().offset) std::abort();
        }
    }
    close(fd);
}

// The input as a card's partition table (the library's reading, and the
// GPT checks of our own over both copies), and as the writer's backup file.
void exercise_table(const std::uint8_t* data, std::size_t size)
{
    const int fd = memfd_create("fuzz-card", MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        InputFile file;
        if (file.adopt(fcntl(fd, F_DUPFD_CLOEXEC, 0)) == 0) {
            Result<inspect::PartitionTable> table = inspect::read_partition_table(file, "card.img");
            if (table) {
                for (const inspect::TableRegion& r : table->regions) {
                    if (r.last < r.first) std::abort();
                }
                // What the partitions hold: a container is never probed, and
                // a card with a table has no contents of its own.
                if (inspect::probe_card(file, "card.img", *table)) {
                    for (const inspect::Partition& p : table->partitions) {
                        if (p.extended && p.contents) std::abort();
                    }
                    if (table->kind != inspect::TableKind::none && table->contents) std::abort();
                }
            }
            const std::optional<writer::BackupHeader> backup = writer::read_backup_header(file);
            if (backup && backup->length != size - writer::kBackupHeaderSize) std::abort();
        }
    }
    close(fd);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    exercise_table(data, size);
    exercise(data, size, false);
    exercise(data, size, true);
    exercise_diff(data, size);
    exercise_disk(data, size);
    exercise_every_sector(data, size);
    return 0;
}
