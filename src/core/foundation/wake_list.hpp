#pragma once
// Callers parked until something they wait for happens or their own deadline
// passes: each waits on a timer of its own, and `wakeAll` cancels them all.
// The caller looks at the state it waits for once it is woken. Core thread only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <vector>

namespace zornes {

class WakeList {
public:
    /// Returns when `wakeAll` is called or at `deadline`, whichever comes first.
    boost::asio::awaitable<void> waitUntil(boost::asio::any_io_executor executor,
                                           boost::asio::steady_timer::time_point deadline)
    {
        auto timer = std::make_shared<boost::asio::steady_timer>(executor, deadline);
        m_timers.push_back(timer);
        boost::system::error_code ignored;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }

    void wakeAll()
    {
        for (auto& timer : std::exchange(m_timers, {}))
            if (auto alive = timer.lock())
                alive->cancel();
    }

private:
    std::vector<std::weak_ptr<boost::asio::steady_timer>> m_timers;
};

} // namespace zornes
