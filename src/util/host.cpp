// SPDX-License-Identifier: MIT
#include "util/host.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "util/file.h"
#include "util/input_guard.h"
#include "util/output.h"

// Answers questions about paths, opens and sizes inputs, and converts between UTC dates and
// seconds since 1970. Sizing goes through open_sized, which keeps the stream and a stamp of the
// file so that unchanged() can later detect a write; get_file_size keeps only the length. For a
// release time, the environment value is parsed and checked against the range of
// epoch_of_utc_time, with the local clock as the fallback.
bool exist_file(std::string path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool exist_dir(std::string path)
{
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr) {
        closedir(dir);
        return true;
    }
    // errno still holds opendir's reason here; only ENOENT means absent.
    return errno != ENOENT;
}

std::optional<std::uint64_t> file_size64(const std::string& path)
{
    UniqueFile f;
    switch (open_input(path, f)) {
    case InputOpen::kOpened:
        return stream_length(f.get());
    case InputOpen::kNotRegular:
        errno = EINVAL;
        return std::nullopt;
    case InputOpen::kFailed:
        break;
    }
    return std::nullopt;
}

Result<SizedInput> open_sized(const std::string& path)
{
    Result<UniqueFile> file = open_input_file(path);
    if (!file) return file.take_failure();
    SizedInput in{path, std::move(*file), 0, {}};
    const std::optional<std::uint64_t> size = stream_length(in.file.get());
    if (!size) return Failure{Fail::kOpen, path, errno};
    // A size of 4 GiB or more cannot be told apart from a smaller one, or from
    // the failure value, in 32 bits: refuse it like a file that cannot be opened.
    if (*size >= kFileSizeFailed) return Failure{Fail::kTooLarge, path};
    in.length = static_cast<unsigned int>(*size);
    in.stamp = file_stamp(fileno(in.file.get())).value_or(FileStamp{});
    return in;
}

bool SizedInput::unchanged() const
{
    // If fstat fails the optional is empty, and an empty optional never equals a stamp, so the
    // file counts as changed.
    return file && file_stamp(fileno(file.get())) == stamp;
}

unsigned int get_file_size(std::string path)
{
    const Result<SizedInput> in = open_sized(path);
    return in ? in->length : kFileSizeFailed;
}

bool SaveBufferToFile(std::string path, const unsigned char* data, int length)
{
    // A negative length would turn into a huge size_t in the cast below.
    if (length < 0) return false;
    return write_output_file(path, data, static_cast<std::size_t>(length)).ok();
}

int remove_file(std::string path)
{
    return std::remove(path.c_str()) == 0 ? 0 : -1;
}

int create_dir(std::string path)
{
    return mkdir(path.c_str(), 0755) == 0 ? 0 : -1;
}

std::tm get_now_time()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the end. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr unsigned kLastYear = 0xFFFF;
constexpr std::uint64_t kSecondsPerDay = 86400;

unsigned days_in_month(unsigned year, unsigned month)
{
    static constexpr unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must already be 1..12, as it indexes the table.
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<std::uint64_t> epoch_of_utc_time(unsigned year, unsigned month, unsigned day, unsigned hour,
                                               unsigned minute, unsigned second)
{
    // The order matters: the month is checked before days_in_month uses it.
    if (year < 1970 || year > kLastYear || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    const auto days = static_cast<std::uint64_t>(days_from_civil(year, month, day));
    return days * kSecondsPerDay + hour * 3600u + minute * 60u + second;
}

std::optional<std::tm> utc_time_of_epoch(const std::string& text)
{
    // UINT64_MAX has 20 digits, so longer text is refused, leading zeros included.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying: after 1844674407370955161 a digit 5 still fits,
        // while a 6 is refused.
        if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    const std::uint64_t limit = *epoch_of_utc_time(kLastYear, 12, 31, 23, 59, 59);
    if (seconds > limit) return std::nullopt;

    // Civil date from the day count (the inverse of days_from_civil).
    const std::uint64_t days = seconds / kSecondsPerDay;
    const std::uint64_t rest = seconds % kSecondsPerDay;
    // Moves day 0 to 1 March of year 0, the start of a 400-year era. Day 59 gives z 719527, era 4,
    // doe 135139, yoe 370, doy 0 and mp 0, which is 1 March 1970.
    const std::uint64_t z = days + 719468;
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z - era * 146097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March-based count: January and February belong to the next calendar year.
    const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    std::tm utc{};
    utc.tm_year = static_cast<int>(year) - 1900;
    utc.tm_mon = static_cast<int>(month) - 1;
    utc.tm_mday = static_cast<int>(day);
    utc.tm_hour = static_cast<int>(rest / 3600);
    utc.tm_min = static_cast<int>(rest % 3600 / 60);
    utc.tm_sec = static_cast<int>(rest % 60);
    // The weekday and day-of-year fields stay 0, as they are not computed.
    return utc;
}

std::optional<std::string> source_date_epoch()
{
    const char* value = std::getenv(kSourceDateEpoch);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::tm get_release_time()
{
    if (const std::optional<std::string> value = source_date_epoch()) {
        // A value that does not parse falls through to the local clock, just like an unset one.
        if (const std::optional<std::tm> utc = utc_time_of_epoch(*value)) return *utc;
    }
    return get_now_time();
}
