// SPDX-License-Identifier: MIT
#pragma once

// The keystream of the built-in key in consecutive pieces, made one piece
// ahead on a second thread while the caller works with the piece before.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "digest/rc4.h"

namespace digest {

class Rc4KeystreamAhead {
public:
    // Pieces of `piece` bytes (the last one shorter) up to `total` bytes of
    // keystream, made alternately into two buffers of `piece` bytes. Where no
    // thread can be started, or there is one piece only, each piece is made
    // when it is asked for.
    Rc4KeystreamAhead(std::uint8_t* first, std::uint8_t* second, std::size_t piece, std::uint64_t total);
    // Stops the thread, whatever it is doing, and waits for it.
    ~Rc4KeystreamAhead();
    Rc4KeystreamAhead(const Rc4KeystreamAhead&) = delete;
    Rc4KeystreamAhead& operator=(const Rc4KeystreamAhead&) = delete;

    // The keystream of the next piece; nullptr past the last one. The piece
    // handed out before it may no longer be used: its buffer is refilled.
    const std::uint8_t* next();

private:
    void make(Rc4Stream& stream, std::uint64_t index);
    void run();

    std::uint8_t* m_slots[2];
    std::size_t m_piece;
    std::uint64_t m_total;
    std::uint64_t m_pieces;
    std::uint64_t m_next = 0;  // the piece next() hands out next
    Rc4Stream m_stream;        // made here when there is no thread

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_made = 0;      // pieces ready
    std::uint64_t m_released = 0;  // pieces the caller is done with
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace digest
