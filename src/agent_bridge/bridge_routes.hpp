#pragma once
// The bridge's three routes on top of the shared HTTP session: "/v1/health",
// "/v1/rpc" (handed to the core through the pending-call table, with a
// time-out) and "/v1/events". Door checks come first, on the request head
// before any of the body is read, in this order: declared body limit, loopback
// guard, bearer token. Handlers run on the session's strand.

#include "agent_bridge/agent_bridge_state.hpp"
#include "net_server/http_connection.hpp"

#include <memory>
#include <string>

namespace zornes::agent_bridge {

/// What every request handler of one start receives.
struct BridgeServerContext {
    std::shared_ptr<BridgeShared> shared;
    std::string token;
    std::string app_version;
    uint16_t port = 0;
    /// Which start serves: a call of a stopped start is no longer taken.
    uint64_t start = 0;
};

std::shared_ptr<const net_server::HttpRoutes> make_bridge_routes(BridgeServerContext context);

} // namespace zornes::agent_bridge
