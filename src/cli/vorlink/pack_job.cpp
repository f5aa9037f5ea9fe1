// SPDX-License-Identifier: MIT
#include "cli/vorlink/pack_job.h"
#include "idblock/head_entries.h"

#include "util/output.h"
#include "cli/vorlink/statuses.h"

#include <cerrno>
#include <vector>

#include "cli/vorlink/console.h"
#include "cli/vorlink/words.h"
#include "util/file.h"
#include "util/host.h"
#include "util/input_guard.h"
#include "util/le.h"
#include "util/text.h"

namespace vorlink_cli {

int check_pack_job(loader::PackRequest& job)
{
    if (job.chip.empty()) {
        say_error("chip is blank!");
        return status::pack::kNoChip;
    }
    job.chip = to_upper_ascii(job.chip);
    if (job.version.empty()) {
        say_error("version is blank!");
        return status::pack::kNoVersion;
    }
    if (job.output.empty()) {
        say_error("output is blank");
        return status::pack::kNoOutput;
    }
    if (job.entriesLoader.empty()) {
        say_error("loader entry is blank");
        return status::pack::kNoLoaderEntry;
    }
    if (job.entries471.empty()) {
        say_error("471 entry is blank");
        return status::pack::kNo471Entry;
    }
    // The release time the header records: SOURCE_DATE_EPOCH, checked
    // before the run began, else now.
    job.releaseTime = get_release_time();
    return 0;
}

int check_release_time()
{
    const std::optional<std::string> value = source_date_epoch();
    if (!value || utc_time_of_epoch(*value)) return 0;
    say_error("Error:" + std::string(kSourceDateEpoch) + " is invalid(" + printable(*value) +
        "),it must be decimal seconds from 0 to 2005949145599");
    return status::pack::kBadSourceDateEpoch;
}

void add_entry_files(const loader::PackRequest& job, InputSet& inputs)
{
    inputs.add(job.files());
}

int check_output_apart(const loader::PackRequest& job, InputSet others)
{
    add_entry_files(job, others);
    return reported(Command::pack, output_apart(job.output, others));
}

int run_pack_job(const idblock::PackJob& job)
{
    if (const int status = reported(Command::pack, idblock::pack_image(job)); status != 0) return status;
    say("Info:Pack loader ok.");
    return 0;
}

int run_pack_pipeline(PackPipeline& run)
{
    if (const int status = check_release_time(); status != 0) return status;
    if (const int status = check_pack_job(run.job.request); status != 0) return status;
    if (const int status = check_output_apart(run.job.request, run.others); status != 0) return status;
    std::string depText;
    if (run.depfile) {
        if (const int status = check_depfile(*run.depfile, run.rules, run.others, depText); status != 0) return status;
    }
    if (run.beforePack) {
        if (const int status = run.beforePack(); status != 0) return status;
    }
    if (const int status = run_pack_job(run.job); status != 0) return status;
    if (run.afterPack) {
        if (const int status = run.afterPack(); status != 0) return status;
    }
    return run.depfile ? write_depfile(*run.depfile, depText) : 0;
}

bool fill_buffer_from_file(const std::string& path, unsigned char* buffer, std::uint32_t capacity)
{
    Result<UniqueFile> opened = open_input_file(path);
    if (!opened) {
        say_failure(opened.failure());
        return false;
    }
    const UniqueFile f = std::move(*opened);
    const std::optional<std::uint64_t> length = stream_length(f.get());
    if (!length) {
        say_failure(Failure{Fail::kOpen, path, errno});
        return false;
    }
    if (*length > capacity) {
        say_error("Error:read " + printable(path) + "failed,buffer is not enough");
        return false;
    }
    if (!read_all(f.get(), buffer, static_cast<std::size_t>(*length))) {
        say_failure(Failure{Fail::kRead, path, errno});
        return false;
    }
    return true;
}

bool fill_buffer_from_file(const std::string& path, unsigned int* words, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count * 4);
    for (std::size_t i = 0; i < count; ++i) put_le32(&bytes[4 * i], words[i]);
    if (!fill_buffer_from_file(path, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) words[i] = get_le32(&bytes[4 * i]);
    return true;
}

}  // namespace vorlink_cli
