// SPDX-License-Identifier: MIT
#include "cli/params.h"

#include "util/output.h"
#include "cli/statuses.h"

#include <cerrno>
#include <vector>

#include "util/console.h"
#include "util/file.h"
#include "util/host.h"
#include "util/input_guard.h"
#include "util/le.h"
#include "util/text.h"

int check_pack_job(PackJob& job)
{
    if (job.chip.empty()) {
        say("chip is blank!");
        return status::pack::kNoChip;
    }
    // Changes the caller's job, so chip_code and PackLoader in run_pack_job later get the
    // upper-case name.
    job.chip = to_upper_ascii(job.chip);
    if (job.version.empty()) {
        say("version is blank!");
        return status::pack::kNoVersion;
    }
    if (job.output.empty()) {
        say("output is blank");
        return status::pack::kNoOutput;
    }
    if (job.entriesLoader.empty()) {
        say("loader entry is blank");
        return status::pack::kNoLoaderEntry;
    }
    if (job.entries471.empty()) {
        say("471 entry is blank");
        return status::pack::kNo471Entry;
    }
    // An empty entries472 passes: only the 471 and loader lists must hold something.
    return 0;
}

int check_release_time()
{
    const std::optional<std::string> value = source_date_epoch();
    // An unset variable passes. The upper bound is 65535-12-31 23:59:59 UTC, the last second whose
    // year fits 16 bits.
    if (!value || utc_time_of_epoch(*value)) return 0;
    say("Error:" + std::string(kSourceDateEpoch) + " is invalid(" + *value +
        "),it must be decimal seconds from 0 to 2005949145599");
    return status::pack::kBadSourceDateEpoch;
}

namespace {

// The paths of file entries.
std::vector<std::string> files_of(const std::vector<PackEntry>& entries)
{
    std::vector<std::string> paths;
    for (const PackEntry& entry : entries) {
        // get_if gives null for an entry whose source is not a path, and such an entry is left
        // out.
        if (const std::string* path = std::get_if<std::string>(&entry.source)) paths.push_back(*path);
    }
    return paths;
}

}  // namespace

void add_entry_files(const PackJob& job, InputSet& inputs)
{
    for (const std::vector<PackEntry>* list : {&job.entries471, &job.entries472, &job.entriesLoader}) {
        inputs.add(files_of(*list));
    }
}

// others is taken by value: the job's files join a copy, and the caller's set can be used again
// for another output.
int check_output_apart(const PackJob& job, InputSet others)
{
    add_entry_files(job, others);
    return output_is_input(job.output, others) ? status::pack::kOutputIsInput : 0;
}

int run_pack_job(PackJob& job)
{
    if (job.newIdb) {
        // A chip name the packer refuses is reported before any head is made.
        if (!chip_code(job.chip)) return kPackBadChip;
        // Each file is read once where the heads can be finished in place: in
        // an output written through a temporary file. A device or a FIFO gets
        // the image front to back, so its heads are made first.
        const bool oneRead = written_through_temporary(job.output, LinkAtPath::follow);
        std::optional<HeadEntries> heads =
            make_head_entries(files_of(job.entries471), files_of(job.entries472), files_of(job.entriesLoader),
                              job.keepKey, job.params.boot0, job.params.boot1, job.params.loader, oneRead);
        if (!heads) return kPackHeadFailed;
        // The job's own lists change here, so the file paths had to be collected before; a job
        // with newIdb set is meant for one run.
        place_head_entries(std::move(*heads), job.entries471, job.entries472, job.entriesLoader);
    }
    // The packer records the delays from its process-wide settings.
    g_471_sleep_ms = job.sleep471;
    // Both delays must be set before PackLoader runs. They outlast the call, so two jobs must not
    // run at once in one process.
    g_472_sleep_ms = job.sleep472;
    return PackLoader(job.chip, job.version, job.entries471, job.entries472, job.entriesLoader, job.rc4Flag,
                      job.newIdb, job.output);
}

bool fill_buffer_from_file(const std::string& path, unsigned char* buffer, std::uint32_t capacity)
{
    UniqueFile f;
    if (!open_input_or_say(path, f, "Error:open " + path + " failed,err=")) return false;
    const std::optional<std::uint64_t> length = stream_length(f.get());
    if (!length) {
        say("Error:open " + path + " failed,err=" + std::to_string(errno));
        return false;
    }
    // Checked before any byte is read, so a file that is too long leaves buffer untouched; one of
    // exactly capacity bytes is accepted.
    if (*length > capacity) {
        say("Error:read " + path + "failed,buffer is not enough");
        return false;
    }
    if (!read_all(f.get(), buffer, static_cast<std::size_t>(*length))) {
        say("Error:read " + path + " failed,err=" + std::to_string(errno));
        return false;
    }
    return true;
}

bool fill_buffer_from_file(const std::string& path, unsigned int* words, std::size_t count)
{
    // The current words go into the bytes first, so a short file replaces only what it covers.
    // With words {1, 2} and the five bytes AA BB CC DD EE, word 0 becomes 0xDDCCBBAA and word 1
    // becomes 0x000000EE, its upper three bytes kept.
    std::vector<std::uint8_t> bytes(count * 4);
    for (std::size_t i = 0; i < count; ++i) put_le32(&bytes[4 * i], words[i]);
    if (!fill_buffer_from_file(path, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        return false;
    }
    // Reached only after a full read: on failure the caller's words are unchanged, even if some of
    // the bytes were already overwritten.
    for (std::size_t i = 0; i < count; ++i) words[i] = get_le32(&bytes[4 * i]);
    return true;
}
