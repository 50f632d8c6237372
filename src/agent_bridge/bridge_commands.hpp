#pragma once
// The bridge's three server commands: start (bind, serve, publish the
// discovery files), stop and status. They serialise on the state's
// asynchronous lock and run as tasks of the server pool.

#include "agent_bridge/agent_bridge_state.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>

namespace zornes::agent_bridge {

/// `AgentBridgeStatus` (url, port, discovery_path), or the start's error text as the message.
boost::asio::awaitable<Result<Json>> agent_bridge_start(AgentBridgeState& state,
                                                        boost::asio::any_io_executor runtime, std::string token,
                                                        std::string app_version);
/// Stops the server, removes the discovery file, answers every waiting call "bridge_stopped"; null.
boost::asio::awaitable<Json> agent_bridge_stop(AgentBridgeState& state);
/// The running bridge's `AgentBridgeStatus`, or null.
boost::asio::awaitable<Json> agent_bridge_status(AgentBridgeState& state);

/// The body every waiting call gets when the bridge stops.
SortedJson bridge_stopped_body();

} // namespace zornes::agent_bridge
