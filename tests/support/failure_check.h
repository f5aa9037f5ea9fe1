// SPDX-License-Identifier: MIT
#pragma once

// Checks of what a library function answered: no printing, a Failure of the
// expected kind about the expected path, with the errno the system gave.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/result.h"

namespace vt {

// A failure and its causes, first first, as one comparable text.
inline std::string describe(const Failure& f)
{
    const std::string before = f.cause ? describe(*f.cause) + "; " : "";
    return before + "fail " + std::to_string(static_cast<int>(f.kind)) + " '" + f.subject + "' err " +
           std::to_string(f.err) + " value " + std::to_string(f.value);
}

// What a Status says: "ok" or its failure described.
inline std::string describe(const Result<void>& status)
{
    return status ? "ok" : describe(status.failure());
}

// An event as one comparable text.
inline std::string describe(const Event& e)
{
    return "step " + std::to_string(static_cast<int>(e.step)) + " '" + e.subject + "'";
}

// Records the events a job tells, described.
struct Told {
    std::vector<std::string> events;
    Progress progress()
    {
        return [this](const Event& e) { events.push_back(describe(e)); };
    }
};

// The failure's kind, subject and errno, each compared; the caller's
// SCOPED_TRACE names the case.
inline void expect_failure(const Failure& failure, Fail kind, const std::string& subject, int err = 0)
{
    EXPECT_EQ(static_cast<int>(failure.kind), static_cast<int>(kind));
    EXPECT_EQ(failure.subject, subject);
    EXPECT_EQ(failure.err, err);
}

template <class T>
void expect_failure(const Result<T>& result, Fail kind, const std::string& subject, int err = 0)
{
    ASSERT_FALSE(result.ok());
    expect_failure(result.failure(), kind, subject, err);
}

}  // namespace vt
