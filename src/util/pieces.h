// SPDX-License-Identifier: MIT
#pragma once

// A length gone through in pieces of one buffer's size, each whole but the
// last: for (const Piece p : Pieces(length, buffer.size())) reads or writes
// p.size bytes at p.offset from where the length starts; p.index counts the
// pieces from 0. A break or a return ends the walk where it stands.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

struct Piece {
    std::uint64_t offset = 0;  // from the start of the length
    std::size_t size = 0;      // piece bytes, or what is left of the length
    std::size_t index = 0;
};

class Pieces {
public:
    // A piece of 0 bytes walks nothing, as if the length were 0.
    Pieces(std::uint64_t length, std::size_t piece) : m_length(piece == 0 ? 0 : length), m_piece(piece) {}

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Piece;
        using difference_type = std::ptrdiff_t;
        using pointer = const Piece*;
        using reference = Piece;

        Iterator() = default;
        Iterator(std::uint64_t length, std::size_t piece, std::uint64_t offset)
            : m_length(length), m_piece(piece), m_offset(offset)
        {
        }
        Piece operator*() const
        {
            return {m_offset, static_cast<std::size_t>(std::min<std::uint64_t>(m_piece, m_length - m_offset)), m_index};
        }
        Iterator& operator++()
        {
            m_offset += std::min<std::uint64_t>(m_piece, m_length - m_offset);
            ++m_index;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_offset == other.m_offset; }

    private:
        std::uint64_t m_length = 0;
        std::size_t m_piece = 0;
        std::uint64_t m_offset = 0;
        std::size_t m_index = 0;
    };

    Iterator begin() const { return {m_length, m_piece, 0}; }
    Iterator end() const { return {m_length, m_piece, m_length}; }
    // How many pieces there are.
    std::size_t count() const
    {
        return m_piece == 0 ? 0 : static_cast<std::size_t>(m_length / m_piece + (m_length % m_piece != 0 ? 1 : 0));
    }

private:
    std::uint64_t m_length;
    std::size_t m_piece;
};
