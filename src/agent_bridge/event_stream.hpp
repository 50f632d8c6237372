#pragma once
// "/v1/events": the server-sent event stream of one connection. Each message
// of the event channel goes out as "data: <message>\n\n", a ":\n\n" comment
// whenever the keep-alive interval passes without one; a lag skips the lost
// messages silently. Every write has the server's write deadline, so a
// client that stops reading is cut off. The stream ends when its
// subscription is interrupted (the bridge stops: the socket closes at once
// then, whatever the client has not read is dropped), the channel closes, the
// client goes away or a write fails. Runs on the connection's strand.

#include "agent_bridge/agent_bridge_state.hpp"

#include "net_server/http_connection.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace zornes::agent_bridge {

/// One server-sent event carrying the message.
std::string sse_event_text(std::string_view message);

/// Writes the 200 head and then streams until the stream ends; HEAD gets the head only.
boost::asio::awaitable<void> bridge_event_stream(net_server::HttpSession& session,
                                                 std::shared_ptr<EventChannel::Subscription> subscription,
                                                 std::chrono::milliseconds keep_alive, unsigned version,
                                                 bool head_only);

} // namespace zornes::agent_bridge
