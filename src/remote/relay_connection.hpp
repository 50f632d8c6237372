#pragma once
// One WebSocket connection of the relay: the reading side sends every text
// frame it receives to the relay; the forwarder writes every other
// connection's frames to this socket. A lag or a failed write ends the
// forwarder only; the end of the reading side ends both. Both sides run on
// the connection's strand.

#include "agent_bridge/http_types.hpp"
#include "remote/relay_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>

namespace zornes::remote {

/// Completes the upgrade of `request` on `stream` and relays until the peer closes.
boost::asio::awaitable<void> relay_connection(boost::beast::tcp_stream stream, agent_bridge::HttpRequest request,
                                              std::shared_ptr<RemoteRelay> relay);

} // namespace zornes::remote
