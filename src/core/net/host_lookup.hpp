#pragma once
// Looking a host name up: the system resolver, or a caller's lookup (tests,
// a resolver that never answers), awaited within a deadline. Core thread: on
// the awaiting coroutine's executor.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zornes::net {

/// The addresses a host name resolves to; a failed lookup throws boost::system::system_error.
using HostLookup =
    std::function<boost::asio::awaitable<std::vector<boost::asio::ip::address>>(std::string host, std::string port)>;

/// The system resolver's lookup; it ends when the awaiting operation is cancelled.
HostLookup systemHostLookup();

/// The addresses `lookup` finds for the host, or nothing when it has not answered by `until` (the lookup
/// is then cancelled). A failure of the lookup passes through as soon as it happens.
boost::asio::awaitable<std::optional<std::vector<boost::asio::ip::address>>>
lookUpHostUntil(const HostLookup& lookup, std::string host, std::string port, std::chrono::steady_clock::time_point until);

} // namespace zornes::net
