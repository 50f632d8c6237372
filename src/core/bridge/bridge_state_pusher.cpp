/*
 * Decides whether a new client state is pushed now or waits for a shared timer. The last pushed
 * state is the baseline: a difference outside the call data goes out immediately, anything else
 * arms the timer once.
 */
#include "core/bridge/bridge_state_pusher.hpp"

namespace zornes::bridge {

namespace {

// Everything but the call counter and the last call.
bool sameApartFromCalls(const AgentBridgeClientState& a, const AgentBridgeClientState& b)
{
    return a.status == b.status && a.url == b.url && a.port == b.port && a.discoveryPath == b.discoveryPath &&
           a.error == b.error;
}

} // namespace

BridgeStatePusher::BridgeStatePusher(boost::asio::any_io_executor executor,
                                     std::function<void(const AgentBridgeClientState&)> push)
    : m_timer(std::move(executor)), m_push(std::move(push))
{
}

void BridgeStatePusher::changed(const AgentBridgeClientState& state)
{
    // Stored even while the timer is armed: changes 100 and 200 ms after arming give one push at
    // 250 ms, carrying the later state.
    m_latest = state;
    if (!m_pushed || !sameApartFromCalls(*m_pushed, state)) {
        m_timer.cancel(); // this push carries the newest counters too
        m_armed = false;
        pushLatest();
        return;
    }
    if (m_armed)
        return;
    m_armed = true;
    m_timer.expires_after(BRIDGE_COUNTER_COALESCE);
    m_timer.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto alive = weak.lock();
        // Cancelling cannot recall a handler already queued as successful, so the cleared flag
        // stops it from pushing again.
        if (error || !alive || !alive->m_armed)
            return;
        alive->m_armed = false;
        alive->pushLatest();
    });
}

void BridgeStatePusher::pushLatest()
{
    m_pushed = m_latest;
    m_push(m_latest);
}

} // namespace zornes::bridge
