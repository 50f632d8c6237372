#pragma once
// Turns at something that serves at most `places` holders at once (one
// interpreter, a few worker processes): a coroutine waits for its turn
// without blocking its thread, in arrival order, on its own executor, and a
// wait whose signal is cancelled leaves the queue and throws
// operation_aborted. A turn is passed on when its holder drops it. Core
// thread only.

#include "core/foundation/cancel_source.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>

namespace zornes {

class TurnQueue {
public:
    /// Holds one place until destroyed.
    class [[nodiscard]] Turn {
    public:
        explicit Turn(TurnQueue* owner) : m_owner(owner) {}
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        TurnQueue* m_owner;
    };

    /// At least one place.
    explicit TurnQueue(std::size_t places);
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    /// Waits for a free place and takes it; throws operation_aborted when `signal` is (or gets) cancelled first.
    boost::asio::awaitable<Turn> take(CancelSignal signal);

private:
    struct Waiter;
    void release();

    std::size_t m_places;
    std::size_t m_taken = 0;
    std::deque<std::shared_ptr<Waiter>> m_waiting;
};

} // namespace zornes
