#pragma once
// Pushes the bridge client's state to the page as "bridge.state". A change of
// status or address goes out at once; a change of the call counter alone (one
// per answered call, thousands a second under an agent's load) goes out at
// most once per `BRIDGE_COUNTER_COALESCE`, carrying the newest state, so the
// page is never behind by more than that. Core thread only.

#include "core/bridge/agent_bridge_client.hpp"
#include "core/foundation/event_bus.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zornes::bridge {

inline constexpr std::chrono::milliseconds BRIDGE_COUNTER_COALESCE{250};

class BridgeStatePusher : public std::enable_shared_from_this<BridgeStatePusher> {
public:
    /// `push` sends one state to the page; it is called on the core thread.
    BridgeStatePusher(boost::asio::any_io_executor executor, std::function<void(const AgentBridgeClientState&)> push);

    /// Takes the client's newest state.
    void changed(const AgentBridgeClientState& state);

private:
    void pushLatest();

    boost::asio::steady_timer m_timer;
    std::function<void(const AgentBridgeClientState&)> m_push;
    std::optional<AgentBridgeClientState> m_pushed;
    AgentBridgeClientState m_latest;
    bool m_armed = false;
};

} // namespace zornes::bridge
