// SPDX-License-Identifier: MIT
#pragma once

// Standard output of vorlink-inspect and vorlink-write: what a command
// prints goes through one buffer, written with write(2), which keeps the
// errno of the first write that failed (a full disk, /dev/full, a closed
// descriptor), so the end of a command can report it. No stream of the C++
// library is used: the first one a process makes builds the whole of the
// library's locale, which cost a short run a sixth of its time.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace cli_results {

class Results {
public:
    Results() = default;
    Results(const Results&) = delete;
    Results& operator=(const Results&) = delete;
    ~Results() { flush(); }

    Results& write(const char* data, std::size_t n)
    {
        if (n >= sizeof(m_buffer)) {
            flush();
            put(data, n);
            return *this;
        }
        if (n > sizeof(m_buffer) - m_used) flush();
        std::memcpy(m_buffer + m_used, data, n);
        m_used += n;
        return *this;
    }
    Results& operator<<(std::string_view text) { return write(text.data(), text.size()); }
    Results& operator<<(const std::string& text) { return write(text.data(), text.size()); }
    Results& operator<<(const char* text) { return write(text, std::strlen(text)); }
    Results& operator<<(char c) { return write(&c, 1); }
    template <std::integral T>
        requires(!std::same_as<T, char> && !std::same_as<T, bool>)
    Results& operator<<(T value)
    {
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof(digits), value);
        return write(digits, static_cast<std::size_t>(r.ptr - digits));
    }
    // A bool printed as a number is a slip: say which word is meant.
    Results& operator<<(bool) = delete;

    // Everything buffered handed to standard output; false once a write failed.
    bool flush()
    {
        put(m_buffer, m_used);
        m_used = 0;
        return m_error == 0;
    }
    // 0, or the errno of the first write that failed; what failed is dropped.
    int error() const { return m_error; }

private:
    void put(const char* at, std::size_t n)
    {
        while (n > 0 && m_error == 0) {
            const ssize_t done = ::write(STDOUT_FILENO, at, n);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                m_error = done < 0 ? errno : EIO;
                break;
            }
            at += done;
            n -= static_cast<std::size_t>(done);
        }
    }

    char m_buffer[1 << 16];
    std::size_t m_used = 0;
    int m_error = 0;
};

// The one of the process.
inline Results& results()
{
    static Results one;
    return one;
}

}  // namespace cli_results
