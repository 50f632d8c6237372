#pragma once
// The core methods through which the page reads and drives the agent bridge:
// "bridge.getState" (the client state with the enable flag) and
// "bridge.setEnabled" (store the flag, then start or stop), and the core event
// "bridge.state" pushed on every change of the client state (a change of the
// call counter alone coalesced, see bridge_state_pusher.hpp). The token never
// leaves the bridge: the page sees only whether the bridge listens and where.
// Core thread only.

#include "core/bridge/agent_bridge_client.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/method_registry.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace zornes::bridge {

inline constexpr const char* BRIDGE_STATE_EVENT = "bridge.state";

/// The state the page shows: the client state and `enabled`, the stored flag.
Json bridgeViewState(const AgentBridgeClientState& state, bool enabled);

/// Registers the two methods and pushes "bridge.state" for as long as the client
/// lives; `events` must outlive it. The methods answer "unavailable" once the
/// client is gone. `executor` is the core's, for the coalescing timer.
void installBridgeMethods(core::MethodRegistry& methods, core::EventBus& events,
                          const std::shared_ptr<AgentBridge>& client, boost::asio::any_io_executor executor);

} // namespace zornes::bridge
