#pragma once
// Which network addresses web reading may connect to. Pages are public: a
// link, a redirect or a model's URL must never reach this machine, the local
// network, link-local or metadata addresses, or other reserved ranges. The
// guard is a value, so tests on loopback allow 127.0.0.1 explicitly. Pure.

#include <boost/asio/ip/address.hpp>

#include <functional>
#include <string_view>

namespace zornes::tools::web {

enum class AddressClass {
    Public,
    Loopback,
    /// 10/8, 172.16/12, 192.168/16, fc00::/7.
    Private,
    /// 169.254/16 (metadata services), fe80::/10.
    LinkLocal,
    /// 100.64/10.
    SharedCarrier,
    Multicast,
    Unspecified,
    /// 0/8, 192.0.0/24, test nets, 198.18/15, 240/4, broadcast, documentation.
    Reserved,
};

/// The class of an address; an IPv4-mapped IPv6 address is judged as its IPv4 address.
AddressClass classifyAddress(const boost::asio::ip::address& address);

/// Whether a resolved address may be connected to.
using AddressGuard = std::function<bool(const boost::asio::ip::address&)>;

/// Public addresses only (the product's guard).
AddressGuard publicAddressesOnly();
/// Public and loopback addresses (tests and the end-to-end fake web).
AddressGuard publicAndLoopback();

/// The error of a capture refused by the guard.
inline constexpr std::string_view PRIVATE_ADDRESS_ERROR = "blocked target (private address)";

} // namespace zornes::tools::web
