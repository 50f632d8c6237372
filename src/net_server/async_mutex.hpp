#pragma once
// An asynchronous lock with one holder: a coroutine waits for it without
// blocking its thread, and may hold it across its own awaits. Waiters are
// served in arrival order and resumed on their own executors. Any thread.

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <mutex>

namespace zornes::net_server {

class AsyncMutex {
public:
    /// Holds the lock until destroyed.
    class [[nodiscard]] Guard {
    public:
        explicit Guard(AsyncMutex* owner) : m_owner(owner) {}
        Guard(Guard&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard()
        {
            if (m_owner)
                m_owner->unlock();
        }

    private:
        AsyncMutex* m_owner;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    /// Waits until the lock is free and takes it.
    boost::asio::awaitable<Guard> lock();

private:
    void unlock();

    std::mutex m_mutex;
    bool m_locked = false;
    std::deque<std::function<void()>> m_waiters;
};

} // namespace zornes::net_server
