// SPDX-License-Identifier: MIT
#include "digest/rc4_ahead.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace digest {

Rc4KeystreamAhead::Rc4KeystreamAhead(std::uint8_t* first, std::uint8_t* second, std::size_t piece,
                                     std::uint64_t total)
    : m_slots{first, second}, m_piece(piece), m_total(total), m_pieces(piece == 0 ? 0 : (total + piece - 1) / piece)
{
    if (m_pieces < 2) return;
    // The thread starts with every signal blocked, so signals are handled by
    // the caller's thread, which holds them back while it changes what a
    // handler reads.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: next() makes every piece itself.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

Rc4KeystreamAhead::~Rc4KeystreamAhead()
{
    if (!m_thread.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Rc4KeystreamAhead::make(Rc4Stream& stream, std::uint64_t index)
{
    std::uint8_t* slot = m_slots[index % 2];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_piece, m_total - index * m_piece));
    std::memset(slot, 0, n);
    stream.apply(slot, n);
}

void Rc4KeystreamAhead::run()
{
    Rc4Stream stream;
    for (std::uint64_t index = 0; index < m_pieces; ++index) {
        {
            // A buffer is refilled once the caller has moved past its piece.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || index < m_released + 2; });
            if (m_stop) return;
        }
        make(stream, index);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_made = index + 1;
        }
        m_changed.notify_all();
    }
}

const std::uint8_t* Rc4KeystreamAhead::next()
{
    if (m_next >= m_pieces) return nullptr;
    const std::uint64_t index = m_next++;
    if (!m_thread.joinable()) {
        make(m_stream, index);
        return m_slots[index % 2];
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released = index;  // every piece before this one
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_made > index; });
    return m_slots[index % 2];
}

}  // namespace digest
