/*
 * Trims the heap on a one-thread pool once a timer expires, with an atomic flag holding requests
 * to one waiting timer.
 */
#include "core/foundation/freed_memory.hpp"

#include "core/foundation/logger.hpp"

#include <boost/asio/steady_timer.hpp>

#include <malloc.h>

#include <memory>

namespace zornes::core {

FreedMemoryReturn::~FreedMemoryReturn()
{
    m_thread.stop();
    m_thread.join();
}

void FreedMemoryReturn::soon(std::chrono::milliseconds delay)
{
    // Exchange tests and sets in one step, so two simultaneous callers cannot both start a timer.
    if (m_pending.exchange(true))
        return;
    auto timer = std::make_shared<boost::asio::steady_timer>(m_thread.get_executor(), delay);
    // The handler owns the timer; without that, leaving this function would destroy it and cancel
    // the wait.
    timer->async_wait([this, timer](const boost::system::error_code& error) {
        // Cleared before the trim, so a request made during it schedules another.
        m_pending = false;
        if (error)
            return;
        const auto took = returnFreedMemoryNow();
        log::debug("[memory]", "returned freed heap pages in {:.1f} ms", static_cast<double>(took.count()) / 1000.0);
    });
}

std::chrono::microseconds returnFreedMemoryNow()
{
    const auto start = std::chrono::steady_clock::now();
    ::malloc_trim(0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace zornes::core
