// SPDX-License-Identifier: MIT
#pragma once

// Little-endian field access for the on-disk structures. Fields are packed
// without alignment, so they are always assembled byte by byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

inline void put_le16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put_le32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void put_le64(std::uint8_t* p, std::uint64_t v)
{
    put_le32(p, static_cast<std::uint32_t>(v));
    put_le32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint16_t get_le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get_le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t get_le64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(get_le32(p)) | (static_cast<std::uint64_t>(get_le32(p + 4)) << 32);
}

// Bounds-checked reads over untrusted bytes: every accessor answers nothing
// instead of touching memory outside the span.
class ByteView {
public:
    ByteView() = default;
    ByteView(const std::uint8_t* data, std::size_t size) : m_bytes(data, size) {}
    explicit ByteView(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t size() const { return m_bytes.size(); }
    const std::uint8_t* data() const { return m_bytes.data(); }

    // True when [offset, offset + length) lies inside the view.
    bool contains(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }

    std::optional<std::uint8_t> u8(std::uint64_t offset) const
    {
        if (!contains(offset, 1)) return std::nullopt;
        return m_bytes[offset];
    }
    std::optional<std::uint16_t> u16(std::uint64_t offset) const
    {
        if (!contains(offset, 2)) return std::nullopt;
        return get_le16(m_bytes.data() + offset);
    }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const
    {
        if (!contains(offset, 4)) return std::nullopt;
        return get_le32(m_bytes.data() + offset);
    }
    std::optional<std::uint64_t> u64(std::uint64_t offset) const
    {
        if (!contains(offset, 8)) return std::nullopt;
        return get_le64(m_bytes.data() + offset);
    }
    // The sub-range [offset, offset + length), or nothing when it is not inside.
    std::optional<std::span<const std::uint8_t>> range(std::uint64_t offset,
                                                       std::uint64_t length) const
    {
        if (!contains(offset, length)) return std::nullopt;
        return m_bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

private:
    std::span<const std::uint8_t> m_bytes;
};
