#include "net_server/wake_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zornes::net_server {

namespace asio = boost::asio;

WakeSignal::WakeSignal(asio::any_io_executor executor) : m_executor(executor), m_timer(executor) {}

std::shared_ptr<WakeSignal> WakeSignal::create(asio::any_io_executor executor)
{
    return std::shared_ptr<WakeSignal>(new WakeSignal(std::move(executor)));
}

void WakeSignal::notify()
{
    asio::post(m_executor, [self = shared_from_this()] { self->m_timer.cancel(); });
}

asio::awaitable<bool> WakeSignal::wait_until(Clock::time_point deadline)
{
    m_timer.expires_at(deadline);
    auto [ec] = co_await m_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // A cancelled wait is a wake; an expired one is the deadline.
    co_return ec == asio::error::operation_aborted;
}

} // namespace zornes::net_server
