#pragma once
// One WebSocket connection of the relay: the reading side sends every text
// frame it receives (at most 64 KiB each) to the relay; the forwarder writes
// every other connection's frames to this socket, each write within the
// server's write deadline. A lag ends the forwarder and drops its
// subscription with everything queued for it; a failed or overdue write
// ends the connection; the end of the reading side ends both. The connection
// keeps its place under the server's connection caps until it closes. Both
// sides run on the connection's strand.

#include "net_server/connection_registry.hpp"
#include "net_server/http_types.hpp"
#include "remote/relay_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <memory>

namespace zornes::remote {

/// Completes the upgrade of `request` on `stream` and relays until the peer closes.
boost::asio::awaitable<void> relay_connection(boost::beast::tcp_stream stream, net_server::HttpRequest request,
                                              std::shared_ptr<RemoteRelay> relay, net_server::ConnectionSlot slot,
                                              std::chrono::milliseconds write_timeout);

} // namespace zornes::remote
