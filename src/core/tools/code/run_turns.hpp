#pragma once
// Places for runs that share workers: at most `places` runs hold one at a
// time, the rest wait in arrival order, and a waiting run that is cancelled
// leaves the line and throws operation_aborted. Core thread only.

#include "core/foundation/cancel_source.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>

namespace zornes::tools::code {

class RunTurns {
public:
    /// One run's place; passed to the next waiting run when destroyed.
    class [[nodiscard]] Turn {
    public:
        explicit Turn(RunTurns* owner) : m_owner(owner) {}
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        RunTurns* m_owner;
    };

    explicit RunTurns(std::size_t places) : m_places(places) {}

    /// Waits for a place (on the caller's executor); a cancel before it comes throws.
    boost::asio::awaitable<Turn> take(CancelSignal signal);

private:
    struct Waiter;
    void pass();

    std::size_t m_places;
    std::size_t m_taken = 0;
    std::deque<std::shared_ptr<Waiter>> m_waiting;
};

} // namespace zornes::tools::code
