/*
 * Builds the default wait, whose timer lives in the coroutine frame and so lasts exactly as long
 * as the coroutine that waits on it.
 */
#include "core/gateway/pacing/sleeper.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zornes::gateway {

Sleeper timerSleeper()
{
    return [](std::chrono::milliseconds duration) -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_after(duration);
        co_await timer.async_wait(boost::asio::use_awaitable);
    };
}

} // namespace zornes::gateway
