#pragma once
// Turns at something that serves at most `places` holders at once (one
// interpreter, a few worker processes): a coroutine waits for its turn
// without blocking its thread, in arrival order, and a wait whose signal is
// cancelled leaves the queue and throws operation_aborted. A turn is passed
// on when its holder drops it. Core thread only.

#include "core/foundation/cancel_source.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

namespace zornes {

class TurnQueue {
public:
    /// Holds one place until destroyed.
    class [[nodiscard]] Turn {
    public:
        explicit Turn(TurnQueue* owner) : m_owner(owner) {}
        Turn(Turn&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn()
        {
            if (m_owner)
                m_owner->release();
        }

    private:
        TurnQueue* m_owner;
    };

    TurnQueue(boost::asio::any_io_executor executor, std::size_t places)
        : m_executor(std::move(executor)), m_places(std::max<std::size_t>(places, 1))
    {
    }
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    /// Waits for a free place and takes it; throws operation_aborted when `signal` is (or gets) cancelled first.
    boost::asio::awaitable<Turn> take(CancelSignal signal)
    {
        if (signal && signal->cancelled())
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        if (m_taken < m_places) {
            ++m_taken;
            co_return Turn(this);
        }
        auto waiter = std::make_shared<Waiter>(m_executor);
        m_waiting.push_back(waiter);
        CancelSource::Registration registration;
        if (signal)
            registration = signal->onCancel([waiter](const std::string&) { waiter->timer.cancel(); });
        while (!waiter->granted) {
            boost::system::error_code ec;
            co_await waiter->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (!waiter->granted && signal && signal->cancelled()) {
                std::erase(m_waiting, waiter);
                throw boost::system::system_error(boost::asio::error::operation_aborted);
            }
        }
        co_return Turn(this);
    }

private:
    struct Waiter {
        explicit Waiter(const boost::asio::any_io_executor& executor)
            : timer(executor, boost::asio::steady_timer::time_point::max())
        {
        }
        boost::asio::steady_timer timer;
        bool granted = false;
    };

    void release()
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

    boost::asio::any_io_executor m_executor;
    std::size_t m_places;
    std::size_t m_taken = 0;
    std::deque<std::shared_ptr<Waiter>> m_waiting;
};

} // namespace zornes
