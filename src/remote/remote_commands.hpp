#pragma once
// The phone remote's three server commands: start (find the LAN address,
// listen on every IPv4 interface at a new free port with a new pairing token
// and relay), stop and status. They serialise on the state's asynchronous
// lock and run as tasks of the server pool.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"
#include "remote/remote_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zornes::remote {

/// `RemoteServerStatus`, or the start's error text as the message.
boost::asio::awaitable<Result<Json>> remote_server_start(RemoteState& state, boost::asio::any_io_executor runtime);
/// Stops the server (open relay connections go on); null.
boost::asio::awaitable<Json> remote_server_stop(RemoteState& state);
/// The running server's `RemoteServerStatus`, or null.
boost::asio::awaitable<Json> remote_server_status(RemoteState& state);
/// The machine's IPv4 addresses the QR code may carry: {addresses: [LanChoice...], chosen: the running
/// server's address or null}.
boost::asio::awaitable<Result<Json>> remote_server_addresses(RemoteState& state);
/// Puts `address` (one of the machine's) into the running server's URLs; the port, token and relay stay.
/// Answers the new `RemoteServerStatus`.
boost::asio::awaitable<Result<Json>> remote_server_use_address(RemoteState& state, std::string address);

} // namespace zornes::remote
