// SPDX-License-Identifier: MIT
#pragma once

// How the library layers answer: a value or a Failure, never a printed line.
// A Failure names what went wrong and the facts a user needs (the path, the
// system's errno, a number); the front end words it. Progress that a job has
// to tell while it works (which idblock it builds, where it saved it) goes to
// the Progress the caller passes in, as an Event.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Every way a library function can fail. The front end has one line for each.
enum class Fail : std::uint8_t {
    // Inputs and outputs.
    kOutputIsInput,   // subject: the output, which leads to an input of the run
    kNotRegular,      // subject: a device, FIFO or socket where a file was wanted
    kOpen,            // subject, err: an input that cannot be opened or sized
    kRead,            // subject, err: an input that cannot be read whole
    kTooLarge,        // subject: an input of 4 GiB or more
    kOutputCreate,    // subject, err: an output that cannot be opened
    kOutputWrite,     // subject, err: an output that cannot be written whole
    // The packer.
    kChipNotFamily,   // a chip name that does not start with -QX or -QY
    kChipUnknown,     // subject: a chip name neither in the table nor packable
    kLoaderCreate,    // err: the image cannot be created
    kLoaderWrite,     // err: the image cannot be written whole
    kTooManyEntries,  // subject: the entry kind ("471", ...), value: how many
    kEntryTooLarge,   // subject: an entry too large for a loader image
    kImageTooLarge,   // value: the size the image would have
    kEntryChanged,    // subject: an entry file changed while it was packed
    kEntryResized,    // subject: an entry finished at another size than its draft
    // The idblock builders.
    kIdbCreate,         // subject, err: the idblock cannot be created
    kIdbWrite,          // subject, err: the idblock cannot be written whole
    kIdbNotTwoFiles,    // a legacy idblock from files wants exactly two
    kPayloadTooLarge,   // subject: a file too large for one payload
    kPayloadsTooLarge,  // value: the sector limit both payloads exceed
    kTooManyImages,     // value: the most images a new idblock takes
    kImagesPastSector,  // value: the last sector images may reach
    kHeadTooManyImages, // subject: the head ("usbhead.bin", ...) given too many images
    kHeadFailed,        // subject: the head that could not be made (after its cause)
    kImageOpen,         // subject, err: a loader image that cannot be opened
    kImageRead,         // subject, err: a loader image that cannot be read
    kImageBad,          // value: the reader's verdict on a loader image
    kIdbOutputCreate,   // subject, err: the idblock of a loader image cannot be created
    kLoaderEntryTooLarge, // subject: a loader entry too large for an idblock
    kLoaderEntryEmpty,  // subject: a loader entry that must not be empty
    kIdbBuild,          // value: the assembly's negative code
    kLoaderEntryMissing, // subject: the loader entry an idblock needs and the image lacks; names: its loader entries
    // The unpack job.
    kEntriesTooLarge,   // subject: the image; value: the bytes its entries name, part: the factor, bound: its size
    kEntryNameInvalid,  // subject: an entry name that cannot be a file name
    kEntrySave,         // subject, err: an entry's file that cannot be written
    // Outputs refused before anything is written (util/device.h).
    kOutputIsDisk,      // subject: an output that is a block device
    kOutputInDev,       // subject: an output that would be a regular file under /dev

    kLastKind = kOutputInDev,  // the front end words every kind up to this one
};

struct Failure {
    Failure(Fail kind_, std::string subject_ = {}, int err_ = 0, std::int64_t value_ = 0)
        : kind(kind_), subject(std::move(subject_)), err(err_), value(value_)
    {
    }

    Fail kind;
    std::string subject;  // the path or name the failure is about
    int err = 0;          // the system's errno, where it said why
    std::int64_t value = 0;
    // The limit value was held against, where there is one.
    std::int64_t bound = 0;
    // Which part of the job failed, in the terms of the function that
    // reports it (the packer: the entry kind, ENTRY471 and so on).
    int part = 0;
    // The names the failure is about besides its subject, where there are
    // several (the loader entries an image holds).
    std::vector<std::string> names = {};
    // The failure this one was made of, reported before it.
    std::shared_ptr<const Failure> cause = nullptr;

    // This failure, reported after `first`.
    Failure after(Failure first) &&
    {
        cause = std::make_shared<const Failure>(std::move(first));
        return std::move(*this);
    }
};

// A value, or the Failure that stopped it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& operator*() { return std::get<0>(m_state); }
    const T& operator*() const { return std::get<0>(m_state); }
    T* operator->() { return &std::get<0>(m_state); }
    const T* operator->() const { return &std::get<0>(m_state); }

    const Failure& failure() const { return std::get<1>(m_state); }
    Failure take_failure() { return std::move(std::get<1>(m_state)); }

private:
    std::variant<T, Failure> m_state;
};

// Done, or the Failure that stopped it.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) {}

    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }

    const Failure& failure() const { return *m_failure; }
    Failure take_failure() { return std::move(*m_failure); }

private:
    std::optional<Failure> m_failure;
};

using Status = Result<void>;

// What a job tells while it works.
enum class Step : std::uint8_t {
    kIdbFromFiles,        // an idblock is built from files
    kNewIdbFromLoader,    // a new idblock is built from a loader image
    kLegacyIdbFromLoader, // a legacy idblock is built from a loader image
    kIdbSaved,            // subject: the idblock's path, written whole
    kEntryExtracting,     // subject: an entry's name, part: its kind; its file is written next
    kEntryNotWritten,     // failure: why an entry has no file; the job goes on
};

struct Event {
    Step step;
    std::string subject = {};
    int part = 0;
    std::optional<Failure> failure = std::nullopt;
};

// Where the events of a job go; empty: nowhere.
using Progress = std::function<void(const Event&)>;

inline void tell(const Progress& progress, Step step, std::string subject = {})
{
    if (progress) progress(Event{step, std::move(subject)});
}
