#pragma once
// Coroutine parameters here are values: a reference would outlive its temporary.
// (With GCC 12, keep co_await out of conditions: its result is stored first.)
// Waiting on the core thread: a sleep that a run's cancel source ends early
// (and a sleep group, when one is given, ends early together with its other
// sleeps), and a wait group that joins coroutines spawned by one phase. All use
// asio::steady_timer, so no wait outlives a cancelled run. Core thread only.

#include "core/foundation/cancel_source.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace zornes::engine {

/// The sleeps of several coroutines that one call cuts short; each sleeper then
/// looks again at what it waits for. It must outlive its sleeps.
class SleepGroup {
public:
    void wakeAll()
    {
        for (auto* timer : m_sleeping)
            timer->cancel();
    }

private:
    friend class SleepingIn;
    std::vector<boost::asio::steady_timer*> m_sleeping;
};

/// One timer's membership of a sleep group while it waits.
class SleepingIn {
public:
    SleepingIn(SleepGroup* group, boost::asio::steady_timer& timer) : m_group(group), m_timer(&timer)
    {
        if (m_group)
            m_group->m_sleeping.push_back(m_timer);
    }
    ~SleepingIn()
    {
        if (m_group)
            std::erase(m_group->m_sleeping, m_timer);
    }
    SleepingIn(const SleepingIn&) = delete;
    SleepingIn& operator=(const SleepingIn&) = delete;

private:
    SleepGroup* m_group;
    boost::asio::steady_timer* m_timer;
};

/// Sleeps `duration`, or less when `group` (if any) is woken; returns false when
/// `signal` was (or became) cancelled.
inline boost::asio::awaitable<bool> cancellableSleep(std::chrono::milliseconds duration, CancelSignal signal, SleepGroup* group = nullptr)
{
    if (signal && signal->cancelled())
        co_return false;
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor, duration);
    CancelSource::Registration registration;
    if (signal)
        registration = signal->onCancel([&timer](const std::string&) { timer.cancel(); });
    SleepingIn sleeping(group, timer);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !(signal && signal->cancelled());
}

/// Counts spawned coroutines and lets one waiter join them all.
class WaitGroup {
public:
    explicit WaitGroup(boost::asio::any_io_executor executor)
        : m_timer(std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max()))
    {
    }

    void add(int count = 1) { m_pending += count; }
    void done()
    {
        if (--m_pending == 0)
            m_timer->cancel();
    }
    /// Returns once every added coroutine called done().
    boost::asio::awaitable<void> wait()
    {
        while (m_pending > 0)
            co_await m_timer->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    int pending() const { return m_pending; }

private:
    std::shared_ptr<boost::asio::steady_timer> m_timer;
    int m_pending = 0;
};

} // namespace zornes::engine
