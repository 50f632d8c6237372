#pragma once
// A broadcast cancellation source: one per run or capped piece of work, seen
// by every operation that work starts. A child source is cancelled with its
// parent (at once when the parent already is), never the other way round.
// `runCancellable` feeds a source into an Asio cancellation slot, so timers
// and sockets inside a coroutine stop when the source is cancelled.
// The callbacks live in a state shared by the source and its registrations,
// so a registration may outlive its source, and a source may be dropped from
// inside one of its callbacks. Registering, releasing and cancelling are safe
// from any thread (a small lock); callbacks run on the thread that cancels,
// which is the core thread for everything the core cancels.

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
#include <memory>
#include <string>

namespace zornes {

namespace detail {
struct CancelState;
}

class CancelSource : public std::enable_shared_from_this<CancelSource> {
public:
    using Callback = std::function<void(const std::string& reason)>;

    /// Removes its callback when destroyed or reset; movable, not copyable.
    /// Holds the source's callback state, never the source itself.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { reset(); }

        /// The callback will not run (unless it is running now); safe to call again.
        void reset() noexcept;

    private:
        friend class CancelSource;
        Registration(std::shared_ptr<detail::CancelState> state, uint64_t id) : m_state(std::move(state)), m_id(id) {}

        std::shared_ptr<detail::CancelState> m_state;
        uint64_t m_id = 0;
    };

    static std::shared_ptr<CancelSource> create() { return std::shared_ptr<CancelSource>(new CancelSource()); }
    ~CancelSource();

    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;

    /// A new source cancelled whenever this one is.
    std::shared_ptr<CancelSource> makeChild();

    bool cancelled() const;
    /// Why it was cancelled ("Aborted" unless the canceller said otherwise); empty before.
    std::string reason() const;

    /// Cancels once; later calls do nothing. Callbacks run in registration
    /// order; one released by an earlier callback does not run.
    void cancel(std::string reason = "Aborted");

    /// Calls `callback` on cancellation (at once when already cancelled).
    [[nodiscard]] Registration onCancel(Callback callback);

private:
    CancelSource();

    std::shared_ptr<detail::CancelState> m_state;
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
