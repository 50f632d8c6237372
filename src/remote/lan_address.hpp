#pragma once
// Finding the machine's LAN IPv4 address: the address of the interface that
// carries the default route, unless that interface is a VPN's and a LAN
// adapter has an address of its own. Every IPv4 address of the machine is
// listed too, so the user can pick the one the phone reaches. The route table
// and the adapter list come from a source that tests replace; the choice
// itself is a pure function. Any thread.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zornes::remote {

/// One network adapter and its unicast addresses, in the system's order.
struct NetworkAdapter {
    std::string name;
    struct Address {
        bool ipv4 = true;
        std::string text;
    };
    std::vector<Address> addresses;
};

/// Where the finder reads the machine's network state; an error message is the system's.
struct NetworkSource {
    /// The text of the IPv4 route table in the form of /proc/net/route.
    std::function<Result<std::string>()> route_table;
    /// The adapters in the order the system lists them.
    std::function<Result<std::vector<NetworkAdapter>>()> adapters;

    /// /proc/net/route and getifaddrs.
    static NetworkSource system();
};

/// One IPv4 address the phone might reach the machine at.
struct LanChoice {
    std::string address;
    std::string interface_name;
    /// The interface carries a default route.
    bool default_route = false;
    /// The interface's name is a VPN's (tun, tap, wg, ppp, ...).
    bool vpn = false;

    /// {address, interface, defaultRoute, vpn}
    Json to_json() const;
};

/// Whether an interface name is one that VPN software gives its devices.
bool looks_like_vpn(const std::string& interface_name);

/// Every IPv4 address but loopback's, in the adapters' order.
std::vector<LanChoice> lan_ipv4_choices(const std::vector<std::string>& default_interfaces,
                                        const std::vector<NetworkAdapter>& adapters);

/// Every IPv4 address of the machine but loopback's, or the finder's error text as the message.
Result<std::vector<LanChoice>> list_lan_ipv4(const NetworkSource& source);

/// The interfaces of every default route (destination 0.0.0.0), in table order.
std::vector<std::string> default_route_interfaces(const std::string& route_table);

/// The first IPv4 address of the adapters, in their order, that carry a default route; when that is a
/// VPN's, the first address of an adapter that is not a VPN's goes first.
Result<std::string> pick_lan_ipv4(const std::vector<std::string>& interfaces,
                                  const std::vector<NetworkAdapter>& adapters);

/// The LAN address, or the finder's error text as the message.
Result<std::string> detect_lan_ipv4(const NetworkSource& source);

} // namespace zornes::remote
