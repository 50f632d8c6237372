#pragma once
// A broadcast cancellation source: one per run or capped piece of work, seen
// by every operation that work starts. A child source is cancelled with its
// parent (at once when the parent already is), never the other way round.
// `runCancellable` feeds a source into an Asio cancellation slot, so timers
// and sockets inside a coroutine stop when the source is cancelled.
// Core thread only: no locks.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace zornes {

class CancelSource : public std::enable_shared_from_this<CancelSource> {
public:
    using Callback = std::function<void(const std::string& reason)>;

    /// Removes its callback when destroyed; movable, not copyable.
    class Registration {
    public:
        Registration() = default;
        Registration(std::weak_ptr<CancelSource> source, uint64_t id) : m_source(std::move(source)), m_id(id) {}
        Registration(Registration&& other) noexcept { *this = std::move(other); }
        Registration& operator=(Registration&& other) noexcept
        {
            if (this != &other) {
                reset();
                m_source = std::move(other.m_source);
                m_id = std::exchange(other.m_id, 0);
            }
            return *this;
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { reset(); }

        void reset()
        {
            if (auto source = m_source.lock(); source && m_id != 0)
                source->m_callbacks.erase(m_id);
            m_source.reset();
            m_id = 0;
        }

    private:
        std::weak_ptr<CancelSource> m_source;
        uint64_t m_id = 0;
    };

    static std::shared_ptr<CancelSource> create() { return std::shared_ptr<CancelSource>(new CancelSource()); }

    /// A new source cancelled whenever this one is.
    std::shared_ptr<CancelSource> makeChild()
    {
        auto child = create();
        if (m_cancelled) {
            child->cancel(m_reason);
            return child;
        }
        std::weak_ptr<CancelSource> weakChild = child;
        child->m_parentLink = onCancel([weakChild](const std::string& reason) {
            if (auto alive = weakChild.lock())
                alive->cancel(reason);
        });
        return child;
    }

    bool cancelled() const { return m_cancelled; }
    /// Why it was cancelled ("Aborted" unless the canceller said otherwise).
    const std::string& reason() const { return m_reason; }

    /// Cancels once; later calls do nothing. Callbacks run in registration order.
    void cancel(std::string reason = "Aborted")
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        m_reason = std::move(reason);
        auto callbacks = std::exchange(m_callbacks, {});
        for (auto& [id, callback] : callbacks)
            callback(m_reason);
    }

    /// Calls `callback` on cancellation (at once when already cancelled).
    [[nodiscard]] Registration onCancel(Callback callback)
    {
        if (m_cancelled) {
            callback(m_reason);
            return {};
        }
        uint64_t id = m_nextId++;
        m_callbacks.emplace(id, std::move(callback));
        return Registration(weak_from_this(), id);
    }

private:
    CancelSource() = default;

    bool m_cancelled = false;
    std::string m_reason;
    std::map<uint64_t, Callback> m_callbacks;
    uint64_t m_nextId = 1;
    Registration m_parentLink;
};

/// A shared handle to a cancellation source; null means "never cancelled".
using CancelSignal = std::shared_ptr<CancelSource>;

/// Runs `operation` so that cancelling `signal` cancels its pending Asio waits.
/// Whatever the operation throws passes through (an already cancelled signal
/// throws operation_aborted); callers test `signal->cancelled()` to tell a
/// cancellation apart.
template <class T>
boost::asio::awaitable<T> runCancellable(CancelSignal signal, boost::asio::awaitable<T> operation)
{
    if (!signal)
        co_return co_await std::move(operation);
    if (signal->cancelled())
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    auto executor = co_await boost::asio::this_coro::executor;
    auto emitter = std::make_shared<boost::asio::cancellation_signal>();
    auto registration = signal->onCancel([emitter](const std::string&) {
        emitter->emit(boost::asio::cancellation_type::terminal);
    });
    co_return co_await boost::asio::co_spawn(executor, std::move(operation),
                                             boost::asio::bind_cancellation_slot(emitter->slot(),
                                                                                 boost::asio::use_awaitable));
}

} // namespace zornes
