// Taking, waiting for and passing on turns.
#include "core/foundation/turn_queue.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <utility>

namespace asio = boost::asio;

namespace zornes {

namespace {

[[noreturn]] void throwAborted()
{
    throw boost::system::system_error(asio::error::operation_aborted);
}

} // namespace

/// A coroutine waiting for its turn; woken when `granted` is set or its signal is cancelled.
struct TurnQueue::Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool granted = false;
};

TurnQueue::Turn::Turn(Turn&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}

TurnQueue::Turn::~Turn()
{
    if (m_owner)
        m_owner->release();
}

TurnQueue::TurnQueue(std::size_t places) : m_places(std::max<std::size_t>(places, 1)) {}

asio::awaitable<TurnQueue::Turn> TurnQueue::take(CancelSignal signal)
{
    if (signal && signal->cancelled())
        throwAborted();
    if (m_taken < m_places) {
        ++m_taken;
        co_return Turn(this);
    }
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    m_waiting.push_back(waiter);
    CancelSource::Registration registration;
    if (signal)
        registration = signal->onCancel([waiter](const std::string&) { waiter->timer.cancel(); });
    while (!waiter->granted) {
        boost::system::error_code ec;
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!waiter->granted && signal && signal->cancelled()) {
            std::erase(m_waiting, waiter);
            throwAborted();
        }
    }
    co_return Turn(this);
}

void TurnQueue::release()
{
    if (m_waiting.empty()) {
        --m_taken;
        return;
    }
    auto next = m_waiting.front();
    m_waiting.pop_front();
    next->granted = true;
    next->timer.cancel();
}

} // namespace zornes
