#pragma once
// A broadcast channel with lag detection: every subscriber has its own bounded
// queue; a send never waits, and a subscriber whose queue is full loses its
// oldest message and is marked lagged. A message sent while nobody is
// subscribed is dropped. An interrupted subscription is over for good: its
// queue is freed, it takes no more messages, and `recv` answers `interrupted`
// before anything still queued. `send`, `subscribe`, `close` and `interrupt`
// are safe from any thread; a subscription's `recv` runs on the executor it
// was made for. Hold large messages through a shared pointer, so that every
// queue shares one copy.

#include "net_server/wake_signal.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zornes::net_server {

enum class RecvStatus {
    message,     ///< `value` holds the next message
    lagged,      ///< older messages were lost; the next `recv` gives the oldest still held
    closed,      ///< the channel was closed and the queue is empty
    timed_out,   ///< the deadline passed without a message
    interrupted, ///< `interrupt` was called
};

template <class T>
struct Received {
    RecvStatus status;
    std::optional<T> value;
};

template <class T>
class BroadcastChannel {
public:
    class Subscription {
    public:
        using Clock = WakeSignal::Clock;

        Subscription(std::size_t capacity, boost::asio::any_io_executor executor)
            : m_capacity(capacity), m_wake(WakeSignal::create(std::move(executor)))
        {
        }

        /// The next message, or why there is none. On the subscription's executor.
        boost::asio::awaitable<Received<T>> recv(Clock::time_point deadline = Clock::time_point::max())
        {
            for (;;) {
                if (m_interrupted)
                    co_return Received<T>{RecvStatus::interrupted, std::nullopt};
                if (auto ready = take())
                    co_return std::move(*ready);
                bool woken = co_await m_wake->wait_until(deadline);
                if (!woken && Clock::now() >= deadline) {
                    if (m_interrupted)
                        co_return Received<T>{RecvStatus::interrupted, std::nullopt};
                    if (auto ready = take())
                        co_return std::move(*ready);
                    co_return Received<T>{RecvStatus::timed_out, std::nullopt};
                }
            }
        }

        /// Ends the subscription: a waiting and every later `recv` answer `interrupted`. Any thread.
        void interrupt()
        {
            {
                std::lock_guard lock(m_mutex);
                m_interrupted = true;
                std::deque<T>().swap(m_queue);
            }
            m_wake->notify();
        }

    private:
        friend class BroadcastChannel;

        std::optional<Received<T>> take()
        {
            std::lock_guard lock(m_mutex);
            if (m_lagged) {
                m_lagged = false;
                return Received<T>{RecvStatus::lagged, std::nullopt};
            }
            if (!m_queue.empty()) {
                Received<T> out{RecvStatus::message, std::move(m_queue.front())};
                m_queue.pop_front();
                return out;
            }
            if (m_closed)
                return Received<T>{RecvStatus::closed, std::nullopt};
            return std::nullopt;
        }

        bool push(const T& value)
        {
            {
                std::lock_guard lock(m_mutex);
                if (m_interrupted)
                    return false;
                if (m_queue.size() == m_capacity) {
                    m_queue.pop_front();
                    m_lagged = true;
                }
                m_queue.push_back(value);
            }
            m_wake->notify();
            return true;
        }

        void close()
        {
            {
                std::lock_guard lock(m_mutex);
                m_closed = true;
            }
            m_wake->notify();
        }

        const std::size_t m_capacity;
        std::shared_ptr<WakeSignal> m_wake;
        std::atomic<bool> m_interrupted{false}; // written under m_mutex
        std::mutex m_mutex;
        std::deque<T> m_queue;
        bool m_lagged = false;
        bool m_closed = false;
    };

    explicit BroadcastChannel(std::size_t capacity) : m_capacity(capacity) {}
    ~BroadcastChannel() { close(); }

    BroadcastChannel(const BroadcastChannel&) = delete;
    BroadcastChannel& operator=(const BroadcastChannel&) = delete;

    /// A new subscription that sees only messages sent from now on.
    std::shared_ptr<Subscription> subscribe(boost::asio::any_io_executor executor)
    {
        auto subscription = std::make_shared<Subscription>(m_capacity, std::move(executor));
        std::lock_guard lock(m_mutex);
        if (m_closed)
            subscription->close();
        m_subscribers.push_back(subscription);
        return subscription;
    }

    /// Queues the message for every live subscription; returns how many took it.
    std::size_t send(const T& value)
    {
        std::size_t taken = 0;
        for (auto& receiver : live())
            taken += receiver->push(value) ? 1 : 0;
        return taken;
    }

    /// Ends every subscription once its queue is read.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        for (auto& receiver : live())
            receiver->close();
    }

    std::size_t capacity() const { return m_capacity; }
    /// The subscriptions alive now.
    std::size_t subscriber_count() { return live().size(); }

private:
    std::vector<std::shared_ptr<Subscription>> live()
    {
        std::vector<std::shared_ptr<Subscription>> out;
        std::lock_guard lock(m_mutex);
        for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
            if (auto strong = it->lock()) {
                out.push_back(std::move(strong));
                ++it;
            } else {
                it = m_subscribers.erase(it);
            }
        }
        return out;
    }

    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::vector<std::weak_ptr<Subscription>> m_subscribers;
    bool m_closed = false;
};

} // namespace zornes::net_server
