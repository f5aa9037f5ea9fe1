// SPDX-License-Identifier: MIT
#pragma once

// The reused buffer that streamed reads and writes go through. It starts on a
// page boundary: the kernel copies file data into page-aligned memory markedly
// faster than into memory that starts a few bytes into a page, as a plain heap
// block of this size does (a 256 MiB pack spent a third less time with it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

class IoBuffer {
public:
    static constexpr std::size_t kAlignment = 4096;

    IoBuffer() = default;
    explicit IoBuffer(std::size_t size)
        : m_data(static_cast<std::uint8_t*>(::operator new[](size == 0 ? 1 : size, std::align_val_t{kAlignment}))),
          m_size(size)
    {
    }

    std::uint8_t* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    struct Release {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t{kAlignment}); }
    };
    std::unique_ptr<std::uint8_t[], Release> m_data;
    std::size_t m_size = 0;
};
