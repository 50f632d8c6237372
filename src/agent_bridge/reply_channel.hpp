#pragma once
// The one-shot channel that carries the answer of one bridge call from
// whoever answers it (the core, a stop's drain) to the waiting HTTP request.
// The sender may be completed or dropped from any thread; the receiver waits
// on the executor it was made for. A value sent after the waiter has gone is
// dropped silently.

#include "net_server/wake_signal.hpp"
#include "core/foundation/json.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zornes::agent_bridge {

using net_server::WakeSignal;

struct ReplySlot {
    std::mutex mutex;
    std::optional<SortedJson> value;
    bool sender_gone = false;
    std::shared_ptr<WakeSignal> wake;
};

/// Completes the waiting call once; dropping it unanswered tells the waiter so.
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<ReplySlot> slot) : m_slot(std::move(slot)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept = default;
    ~ReplySender();

    /// Hands the value to the waiter. Any thread.
    void send(SortedJson value) &&;

private:
    std::shared_ptr<ReplySlot> m_slot;
};

enum class ReplyOutcome { value, dropped, timed_out };

struct ReplyWait {
    ReplyOutcome outcome;
    SortedJson value;
};

class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<ReplySlot> slot) : m_slot(std::move(slot)) {}

    /// Waits for the value, the sender's drop or the deadline. On the receiver's executor.
    boost::asio::awaitable<ReplyWait> wait_until(WakeSignal::Clock::time_point deadline);
    /// The value if it has arrived, without waiting.
    std::optional<SortedJson> poll();

private:
    std::optional<ReplyWait> ready();

    std::shared_ptr<ReplySlot> m_slot;
};

std::pair<ReplySender, ReplyReceiver> make_reply_channel(boost::asio::any_io_executor executor);

} // namespace zornes::agent_bridge
