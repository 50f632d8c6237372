/*
 * Passes one JSON value through a mutex-guarded slot shared by sender and receiver. The sender
 * stores the value or marks itself gone, then notifies; the receiver looks at the slot again after
 * each wake, so the slot and not the signal decides the outcome.
 */
#include "agent_bridge/reply_channel.hpp"

namespace zornes::agent_bridge {

namespace asio = boost::asio;

ReplySender::~ReplySender()
{
    // The slot is empty after a send or a move, so only a sender dropped unanswered reports itself
    // gone.
    if (!m_slot)
        return;
    {
        std::lock_guard lock(m_slot->mutex);
        m_slot->sender_gone = true;
    }
    m_slot->wake->notify();
}

void ReplySender::send(SortedJson value) &&
{
    // Taking the slot out keeps the destructor from signalling again and makes a second send do
    // nothing.
    auto slot = std::move(m_slot);
    if (!slot)
        return;
    {
        std::lock_guard lock(slot->mutex);
        slot->value = std::move(value);
        slot->sender_gone = true;
    }
    slot->wake->notify();
}

std::optional<ReplyWait> ReplyReceiver::ready()
{
    std::lock_guard lock(m_slot->mutex);
    // The value is checked first because send sets both fields; the other order would report an
    // answered call as dropped.
    if (m_slot->value)
        return ReplyWait{ReplyOutcome::value, std::move(*m_slot->value)};
    if (m_slot->sender_gone)
        return ReplyWait{ReplyOutcome::dropped, nullptr};
    return std::nullopt;
}

asio::awaitable<ReplyWait> ReplyReceiver::wait_until(WakeSignal::Clock::time_point deadline)
{
    for (;;) {
        if (auto done = ready())
            co_return std::move(*done);
        bool woken = co_await m_slot->wake->wait_until(deadline);
        if (!woken && WakeSignal::Clock::now() >= deadline) {
            // A value that arrived just as the time ran out still wins over the time-out.
            if (auto done = ready())
                co_return std::move(*done);
            co_return ReplyWait{ReplyOutcome::timed_out, nullptr};
        }
    }
}

std::optional<SortedJson> ReplyReceiver::poll()
{
    std::lock_guard lock(m_slot->mutex);
    // The exchange empties the slot, so a second poll returns nothing.
    return std::exchange(m_slot->value, std::nullopt);
}

std::pair<ReplySender, ReplyReceiver> make_reply_channel(asio::any_io_executor executor)
{
    auto slot = std::make_shared<ReplySlot>();
    slot->wake = WakeSignal::create(std::move(executor));
    return {ReplySender(slot), ReplyReceiver(slot)};
}

} // namespace zornes::agent_bridge
