#pragma once
// A wake-up for one coroutine that lives on one executor (a strand). Any thread
// may `notify`; the wake is posted onto that executor, so it can never slip in
// between the waiter's last check of its state and the start of its wait.
// `wait_until` and `wake_here` run on the executor only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace zornes::net_server {

class WakeSignal : public std::enable_shared_from_this<WakeSignal> {
public:
    using Clock = std::chrono::steady_clock;

    static std::shared_ptr<WakeSignal> create(boost::asio::any_io_executor executor);

    /// Wakes the waiter (now or, if none waits yet, the check before its next wait). Any thread.
    void notify();
    /// Waits until notified or until the deadline; true when woken. On the executor.
    boost::asio::awaitable<bool> wait_until(Clock::time_point deadline);
    /// Wakes the waiter from the executor itself.
    void wake_here() { m_timer.cancel(); }

    const boost::asio::any_io_executor& executor() const { return m_executor; }

private:
    explicit WakeSignal(boost::asio::any_io_executor executor);

    boost::asio::any_io_executor m_executor;
    boost::asio::steady_timer m_timer;
};

} // namespace zornes::net_server
