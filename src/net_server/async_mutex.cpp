/*
 * Builds a coroutine lock from a flag and a queue of resume callbacks, both guarded by a briefly
 * held std::mutex. lock() takes the free flag or queues its callback, and the Guard it returns
 * calls unlock() on destruction.
 */
#include "net_server/async_mutex.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace zornes::net_server {

namespace asio = boost::asio;

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock()
{
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            // The handler is move-only; the waiter queue holds it through a shared pointer.
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [held] {
                auto executor = asio::get_associated_executor(*held);
                // Posting keeps the coroutine from resuming inside lock() or unlock().
                asio::post(executor, std::move(*held));
            };
            std::unique_lock lock(m_mutex);
            if (!m_locked) {
                m_locked = true;
                lock.unlock();
                resume();
                return;
            }
            m_waiters.push_back(std::move(resume));
        },
        asio::use_awaitable);
    co_return Guard(this);
}

void AsyncMutex::unlock()
{
    std::function<void()> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // The lock passes straight to the first waiter.
        next = std::move(m_waiters.front());
        // m_locked stays true during the handover, so a newcomer queues instead of overtaking this
        // waiter.
        m_waiters.pop_front();
    }
    // Called after m_mutex is released.
    next();
}

} // namespace zornes::net_server
