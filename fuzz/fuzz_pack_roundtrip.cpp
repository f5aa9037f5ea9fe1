// SPDX-License-Identifier: MIT
// Packs fuzzer-chosen entry files into a loader image and reads it back.
//
// The input describes the job: rc4 flag, new-idb and keep-key flags, chip,
// the two delays, then up to 10 entries, each with its kind, file name and
// bytes (see read_job). The files are written into a private temporary
// directory, each in a directory of its own so that names may repeat, and
// packed there. What must hold:
// - the packer succeeds, except for a new-idb job whose head would describe
//   more than four images, which it refuses with -11 and no image;
// - CQXBoot accepts the image; its tag, flags, counts and sign flag follow
//   from the job; with new-idb the first 471 entry is UsbHead and the first
//   loader entry FlashHead, each one head long;
// - every entry comes back in order under the name of its file (the part
//   before the first ".", at most 19 characters), with the delay of its kind,
//   its bytes followed by zeros up to a multiple of 2048 once unscrambled by
//   the image's rule;
// - without new-idb and with loader entries stored scrambled (rc4 bit 0
//   clear), the idblock create_idb_from_loader builds from the image equals,
//   byte for byte, the one create_idb_from_files builds from the FlashData and
//   FlashBoot files themselves (both fail or both succeed).
//
// Everything is written in the input's own temporary directory (the new-idb
// heads are built in memory), so any number of instances may run at once.
// Run with -close_fd_mask=1: the packer and the builders report on standard
// output.

#include <unistd.h>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "idblock/fixed_api.h"
#include "idblock/head_entries.h"
#include "digest/rc4.h"
#include "fuzz_image.h"
#include "idblock/from_files.h"
#include "idblock/from_loader.h"
#include "loader/format.h"
#include "loader/packer.h"
#include "loader/qxboot.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxEntries = 10;
constexpr std::size_t kMaxEntrySize = 9000;
constexpr std::size_t kMaxHeadImages = 4;

const char* const kChips[] = {"-QXF3", "-qxe5", "-QXMOTH", "-QX12", "-QYab", "-QXF1C", "-QX\x7f", "-QYzzzz"};
const char* const kNames[] = {"FlashData", "FlashBoot", "ddr_init", "usb_plug", "flashdata", "a.b.c"};

struct EntryInput {
    std::uint32_t kind = ENTRY471;
    std::string fileName;  // without directory
    Bytes data;
};

struct JobInput {
    std::uint32_t rc4Flag = 0;
    bool newIdb = false;
    bool keepKey = false;
    std::string chip;
    std::int32_t delay471 = 0;
    std::int32_t delay472 = 0;
    std::vector<EntryInput> entries;
};

// Takes bytes from the front of the input; past its end every read gives 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}
    bool empty() const { return m_left == 0; }
    std::uint8_t byte()
    {
        if (m_left == 0) return 0;
        --m_left;
        return *m_data++;
    }
    std::uint32_t word(int bytes)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint32_t{byte()} << (8 * i);
        return v;
    }
    Bytes take(std::size_t n)
    {
        n = std::min(n, m_left);
        Bytes out(m_data, m_data + n);
        m_data += n;
        m_left -= n;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_left;
};

// flags (rc4 bits 0-1, new-idb bit 2, keep-key bit 3, chip bits 4-6), delay
// 471 and 472 (4 bytes each, little-endian), then per entry: a byte with the
// kind (value mod 3) and the name choice (bits 2-4: a fixed name, or 6 and 7
// a name of the following length byte mod 24 and that many bytes), the size
// (2 bytes mod 9001), the length of a literal prefix (one byte mod 64) with
// its bytes, and a fill byte for the rest.
JobInput read_job(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    JobInput job;
    const std::uint8_t flags = in.byte();
    job.rc4Flag = flags & 3u;
    job.newIdb = (flags & 4u) != 0;
    job.keepKey = (flags & 8u) != 0;
    job.chip = kChips[(flags >> 4) & 7u];
    job.delay471 = static_cast<std::int32_t>(in.word(4));
    job.delay472 = static_cast<std::int32_t>(in.word(4));
    while (!in.empty() && job.entries.size() < kMaxEntries) {
        EntryInput e;
        const std::uint8_t choice = in.byte();
        e.kind = std::uint32_t{1} << (choice % 3);
        const unsigned nameChoice = (choice >> 2) & 7u;
        std::string name;
        if (nameChoice < std::size(kNames)) {
            name = kNames[nameChoice];
        } else {
            const Bytes raw = in.take(in.byte() % 24);
            for (std::uint8_t c : raw) name.push_back(c == '/' || c == 0 ? '_' : static_cast<char>(c));
        }
        e.fileName = name + ".bin";
        const std::size_t length = in.word(2) % (kMaxEntrySize + 1);
        e.data = in.take(in.byte() % 64);
        e.data.resize(std::min(e.data.size(), length));
        e.data.resize(length, in.byte());
        job.entries.push_back(std::move(e));
    }
    return job;
}

// Packs the files into out the way the pack command does: each file under the
// name derived from its path, with -n the heads built in memory and put in
// front. This is the only call of the packer here, so a change of its
// interface touches only this function.
int pack_files(const JobInput& job, const std::vector<std::string>& paths, const std::string& out)
{
    idblock::PackJob packJob;
    loader::PackRequest& pack = packJob.request;
    pack.chip = job.chip;
    pack.version = "1.2";
    pack.output = out;
    pack.rc4 = loader::Rc4Flag::from_bits(job.rc4Flag);
    pack.newIdb = job.newIdb;
    packJob.keepKey = job.keepKey;
    for (std::size_t i = 0; i < job.entries.size(); ++i) {
        const std::uint32_t kind = job.entries[i].kind;
        auto& list = kind == ENTRY471 ? pack.entries471 : kind == ENTRY472 ? pack.entries472 : pack.entriesLoader;
        list.push_back(loader::PackEntry::file(paths[i]));
    }
    pack.sleep471 = job.delay471;
    pack.sleep472 = job.delay472;
    const Status packed = idblock::pack_image(packJob);
    return packed ? 0 : loader::pack_status(packed.failure());
}

// A fresh temporary directory for one input, removed with everything in it
// when the input is done (libFuzzer may end the process without running
// exit handlers, so nothing is left for the end).
class WorkDir {
public:
    WorkDir()
    {
        std::string templ = (fs::temp_directory_path() / "vorlink-fuzz-XXXXXX").string();
        check(mkdtemp(templ.data()) != nullptr);
        m_path = templ;
    }
    ~WorkDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void write_file(const fs::path& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    check(static_cast<bool>(out));
}

std::optional<Bytes> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t count_of(const JobInput& job, std::uint32_t kind)
{
    std::size_t n = 0;
    for (const EntryInput& e : job.entries) n += e.kind == kind ? 1 : 0;
    return n;
}

std::string image_name(const std::string& fileName)
{
    return loader::entry_name_of(fileName).substr(0, loader::kNameUnits - 1);
}

// The entry at index of kind, unscrambled by the image's rule.
Bytes plain_entry(CQXBoot& boot, std::uint32_t kind, unsigned index, std::string& name, unsigned int& delay)
{
    const auto k = static_cast<ENUM_QXBOOTENTRY>(kind);
    unsigned int size = 0;
    char buffer[loader::kNameUnits] = {};
    check(boot.GetEntryProperty(k, static_cast<unsigned char>(index), size, delay, buffer));
    name = std::string(buffer);
    Bytes data(size);
    check(boot.GetEntryData(k, static_cast<unsigned char>(index), data.data()));
    if (kind == ENTRYLOADER) {
        P_RC4_blocks(data.data(), data.size());
    } else if (!static_cast<bool>(boot.BootRc4Off)) {
        P_RC4(data.data(), size);
    }
    return data;
}

void check_entries(CQXBoot& boot, const JobInput& job)
{
    const unsigned headSize = job.keepKey ? 4096 : 2048;
    for (const std::uint32_t kind : {std::uint32_t{ENTRY471}, std::uint32_t{ENTRY472}, std::uint32_t{ENTRYLOADER}}) {
        unsigned index = 0;
        std::string name;
        unsigned int delay = 0;
        if (job.newIdb && kind != ENTRY472) {
            const Bytes head = plain_entry(boot, kind, index++, name, delay);
            check(name == (kind == ENTRY471 ? "UsbHead" : "FlashHead"));
            check(head.size() == headSize);
        }
        const std::int32_t expectedDelay = kind == ENTRY471 ? job.delay471 : kind == ENTRY472 ? job.delay472 : 0;
        for (const EntryInput& e : job.entries) {
            if (e.kind != kind) continue;
            const Bytes data = plain_entry(boot, kind, index++, name, delay);
            check(name == image_name(e.fileName));
            check(delay == static_cast<std::uint32_t>(expectedDelay));
            check(data.size() == loader::stored_size(e.data.size()));
            check(std::equal(e.data.begin(), e.data.end(), data.begin()));
            check(std::all_of(data.begin() + static_cast<std::ptrdiff_t>(e.data.size()), data.end(),
                              [](std::uint8_t b) { return b == 0; }));
        }
    }
}

// The legacy idblock from the image against the one from the two files.
void check_idblock(CQXBoot& boot, const JobInput& job, const std::vector<std::string>& paths, const fs::path& dir,
                   const fs::path& image)
{
    if (job.newIdb || (job.rc4Flag & loader::Rc4Flag::kRc4DisableBit) != 0) return;
    char head[] = "FlashHead";
    char data[] = "FlashData";
    char bootName[] = "FlashBoot";
    if (boot.GetIndexByName(ENTRYLOADER, head) != 0xFF) return;
    const unsigned char dataIndex = boot.GetIndexByName(ENTRYLOADER, data);
    const unsigned char bootIndex = boot.GetIndexByName(ENTRYLOADER, bootName);
    if (dataIndex == 0xFF || bootIndex == 0xFF) return;

    // Loader entry i is the i-th loader file of the job.
    std::vector<std::string> loaderPaths;
    for (std::size_t i = 0; i < job.entries.size(); ++i) {
        if (job.entries[i].kind == ENTRYLOADER) loaderPaths.push_back(paths[i]);
    }
    std::vector<std::string> files = {loaderPaths.at(dataIndex), loaderPaths.at(bootIndex)};
    const fs::path fromImage = dir / "from_image.img";
    const fs::path fromFiles = dir / "from_files.img";
    const bool imageOk = create_idb_from_loader(image.string(), fromImage.string());
    const bool filesOk = create_idb_from_files(files, fromFiles.string());
    check(imageOk == filesOk);
    if (imageOk) check(read_file(fromImage) == read_file(fromFiles));
}

void run(const JobInput& job)
{
    const WorkDir work;
    const fs::path& dir = work.path();

    std::vector<std::string> paths;
    for (std::size_t i = 0; i < job.entries.size(); ++i) {
        const fs::path own = dir / ("e" + std::to_string(i));
        check(fs::create_directory(own));
        paths.push_back((own / job.entries[i].fileName).string());
        write_file(paths.back(), job.entries[i].data);
    }

    const fs::path image = dir / "image.bin";
    const int status = pack_files(job, paths, image.string());
    const std::size_t n471 = count_of(job, ENTRY471);
    const std::size_t n472 = count_of(job, ENTRY472);
    const std::size_t nLoader = count_of(job, ENTRYLOADER);
    if (job.newIdb && (n471 + n472 > kMaxHeadImages || nLoader > kMaxHeadImages)) {
        check(status == loader::kPackHeadFailed);
        check(!fs::exists(image));
        return;
    }
    check(status == 0);

    std::optional<Bytes> bytes = read_file(image);
    check(bytes.has_value());
    const auto length = static_cast<unsigned int>(bytes->size());
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[length]);
    std::memcpy(buffer.get(), bytes->data(), length);
    CQXBoot boot(buffer.release(), length);
    check(boot.ObjectInit() == 0);

    check(std::memcmp(bytes->data(), job.newIdb ? "LDR " : "BOOT", 4) == 0);
    check(static_cast<bool>(boot.Rc4DisableFlag) == ((job.rc4Flag & loader::Rc4Flag::kRc4DisableBit) != 0));
    check(static_cast<bool>(boot.BootRc4Off) == ((job.rc4Flag & loader::Rc4Flag::kBootRc4OffBit) != 0));
    check(static_cast<std::uint32_t>(boot.Version) == 0x0102);
    check(static_cast<unsigned char>(boot.Entry471Count) == n471 + (job.newIdb ? 1 : 0));
    check(static_cast<unsigned char>(boot.Entry472Count) == n472);
    check(static_cast<unsigned char>(boot.EntryLoaderCount) == nLoader + (job.newIdb ? 1 : 0));
    bool signedLoader = false;
    for (const EntryInput& e : job.entries) {
        if (e.kind == ENTRYLOADER && e.data.size() >= 4 &&
            (std::memcmp(e.data.data(), "RSAK", 4) == 0 || std::memcmp(e.data.data(), "QXSS", 4) == 0)) {
            signedLoader = true;
        }
    }
    check(static_cast<bool>(boot.SignFlag) == signedLoader);

    check_entries(boot, job);
    check_idblock(boot, job, paths, dir, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    run(read_job(data, size));
    return 0;
}
