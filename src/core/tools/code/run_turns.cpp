// Taking, waiting for and passing on the places of runs.
#include "core/tools/code/run_turns.hpp"

#include "core/tools/code/sandbox_worker_helpers.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace asio = boost::asio;

namespace zornes::tools::code {

/// A run waiting for its place; woken when `granted` is set or its run is cancelled.
struct RunTurns::Waiter {
    // The expiry lies at the end of time, so the timer serves as an event: in practice only
    // cancel() ends a wait on it.
    explicit Waiter(const asio::any_io_executor& executor) : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool granted = false;
};

RunTurns::Turn::Turn(Turn&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}

RunTurns::Turn::~Turn()
{
    // A moved-from turn has a null owner, so each place is passed on once.
    if (m_owner)
        m_owner->pass();
}

asio::awaitable<RunTurns::Turn> RunTurns::take(CancelSignal signal)
{
    if (signal && signal->cancelled())
        throwAborted();
    // A newcomer cannot overtake the line: pass() leaves m_taken unchanged when it hands a place
    // to a waiter, so with one place the count stays 1.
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
        // A grant wins over a cancel that arrives with it. The place is already counted for this
        // run, and throwing here would lose it for good.
        if (!waiter->granted && signal && signal->cancelled()) {
            // Leaving the line keeps pass() from granting a place to a run that is gone.
            std::erase(m_waiting, waiter);
            throwAborted();
        }
    }
    co_return Turn(this);
}

void RunTurns::pass()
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

} // namespace zornes::tools::code
