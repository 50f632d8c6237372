#pragma once
// The remote server's routes on top of the shared HTTP session, wrapped in the
// cross-origin layer: "/controller" serves the controller page, "/ws" checks
// the pairing token and joins the connection to the relay. Handlers run on the
// session's strand.

#include "agent_bridge/http_connection.hpp"
#include "remote/relay_state.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zornes::remote {

std::shared_ptr<const agent_bridge::HttpRoutes>
make_remote_routes(std::shared_ptr<RemoteRelay> relay, std::function<std::optional<std::string>()> controller_page);

} // namespace zornes::remote
