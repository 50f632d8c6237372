#pragma once
// The remote server's routes on top of the shared HTTP session, wrapped in the
// cross-origin layer: both routes check the pairing token; "/controller" then
// serves the controller page and "/ws" joins the connection to the relay. The checks run on
// the request head, before any body is read. Handlers run on the session's
// strand.

#include "net_server/http_connection.hpp"
#include "net_server/server_limits.hpp"
#include "remote/relay_state.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zornes::remote {

/// Bodies the remote reads at most; its routes take none.
inline constexpr std::size_t REMOTE_BODY_LIMIT = 16 * 1024;

/// The routes; the limits' connection cap is further held to the descriptor budget.
std::shared_ptr<const net_server::HttpRoutes>
make_remote_routes(std::shared_ptr<RemoteRelay> relay, std::function<std::optional<std::string>()> controller_page,
                   net_server::ServerLimits limits);

} // namespace zornes::remote
