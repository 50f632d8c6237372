/*
 * Spaces out captures of one host: acquire sleeps until the host is free and its gap has passed,
 * and a successful acquire must be paired with a release, which starts the next gap.
 */
#include "core/tools/web/host_pacing.hpp"

#include <boost/asio/steady_timer.hpp>

namespace zornes::tools::web {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> sleepFor(std::chrono::milliseconds wait)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

asio::awaitable<bool> HostPacing::acquire(const std::string& host, CancelSignal signal)
{
    for (int waits = 0; waits < m_timings.maxWaits; ++waits) {
        if (signal && signal->cancelled())
            co_return false;
        std::chrono::milliseconds wait{0};
        if (m_inFlight.contains(host)) {
            // When the running capture will end is unknown, so the host is looked at again one gap
            // later; 120 waits of 500 ms make about 60 seconds.
            wait = m_timings.gap;
        } else if (auto last = m_lastEnd.find(host); last != m_lastEnd.end()) {
            // A capture that ended 180 ms ago leaves 320 ms of a 500 ms gap to wait.
            auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last->second);
            if (since < m_timings.gap)
                wait = m_timings.gap - since;
        }
        if (wait.count() <= 0)
            break;
        try {
            co_await runCancellable(signal, sleepFor(wait));
        } catch (const boost::system::system_error&) {
            co_return false;
        }
    }
    if (signal && signal->cancelled())
        co_return false;
    m_inFlight.insert(host);
    co_return true;
}

void HostPacing::release(const std::string& host)
{
    m_inFlight.erase(host);
    m_lastEnd[host] = Clock::now();
}

} // namespace zornes::tools::web
