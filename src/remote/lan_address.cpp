#include "remote/lan_address.hpp"

#include "core/foundation/cloexec_file.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>
#include <system_error>

namespace zornes::remote {

namespace {

constexpr const char* NO_LAN_ADDRESS_TEXT = "The Local IP Address wasn't available in the network interfaces list/table";
constexpr const char* STRATEGY_ERROR = "An error occurred executing the underlying strategy error.\n";

Result<std::string> read_proc_route()
{
    CloexecFile file("/proc/net/route", std::ios::in);
    if (!file)
        return makeError("lan_ip", std::generic_category().message(errno ? errno : ENOENT));
    std::stringstream text;
    text << file.rdbuf();
    return ok(text.str());
}

Result<std::vector<NetworkAdapter>> read_interface_addresses()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return makeError("lan_ip", std::generic_category().message(errno));
    std::vector<NetworkAdapter> adapters;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        auto adapter = std::find_if(adapters.begin(), adapters.end(),
                                    [&](const NetworkAdapter& known) { return known.name == entry->ifa_name; });
        if (adapter == adapters.end())
            adapter = adapters.insert(adapters.end(), NetworkAdapter{entry->ifa_name, {}});
        if (!entry->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            adapter->addresses.push_back({true, text});
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(entry->ifa_addr);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            adapter->addresses.push_back({false, text});
        }
    }
    ::freeifaddrs(list);
    return ok(std::move(adapters));
}

} // namespace

NetworkSource NetworkSource::system()
{
    return NetworkSource{read_proc_route, read_interface_addresses};
}

std::vector<std::string> default_route_interfaces(const std::string& route_table)
{
    std::vector<std::string> interfaces;
    std::istringstream lines(route_table);
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination;
        if (fields >> name >> destination && destination == "00000000")
            interfaces.push_back(name);
    }
    return interfaces;
}

Json LanChoice::to_json() const
{
    return Json{{"address", address}, {"interface", interface_name}, {"defaultRoute", default_route}, {"vpn", vpn}};
}

bool looks_like_vpn(const std::string& interface_name)
{
    static const std::vector<std::string> prefixes = {"tun", "tap", "wg", "ppp", "ipsec", "utun", "tailscale",
                                                      "zt", "nordlynx", "proton", "vpn"};
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return interface_name.rfind(prefix, 0) == 0; });
}

namespace {

/// Bridges of containers and virtual machines: no phone reaches them.
bool local_bridge(const std::string& interface_name)
{
    static const std::vector<std::string> prefixes = {"docker", "br-", "virbr", "veth", "lxc", "cni", "podman", "vmnet",
                                                      "vboxnet"};
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return interface_name.rfind(prefix, 0) == 0; });
}

} // namespace

std::vector<LanChoice> lan_ipv4_choices(const std::vector<std::string>& default_interfaces,
                                        const std::vector<NetworkAdapter>& adapters)
{
    std::vector<LanChoice> choices;
    for (const NetworkAdapter& adapter : adapters) {
        bool default_route =
            std::find(default_interfaces.begin(), default_interfaces.end(), adapter.name) != default_interfaces.end();
        for (const auto& address : adapter.addresses)
            if (address.ipv4 && address.text.rfind("127.", 0) != 0)
                choices.push_back(LanChoice{address.text, adapter.name, default_route, looks_like_vpn(adapter.name)});
    }
    return choices;
}

Result<std::string> pick_lan_ipv4(const std::vector<std::string>& interfaces,
                                  const std::vector<NetworkAdapter>& adapters)
{
    // Adapters in the system's order; the first IPv4 address of one with a default route wins, unless
    // that is a VPN's and a LAN adapter has an address: a phone on the Wi-Fi cannot reach a VPN's.
    std::optional<std::string> first;
    for (const NetworkAdapter& adapter : adapters) {
        if (std::find(interfaces.begin(), interfaces.end(), adapter.name) == interfaces.end())
            continue;
        for (const auto& address : adapter.addresses)
            if (address.ipv4) {
                if (!looks_like_vpn(adapter.name))
                    return ok(address.text);
                if (!first)
                    first = address.text;
                break;
            }
    }
    if (!first)
        return makeError("lan_ip", NO_LAN_ADDRESS_TEXT);
    for (const LanChoice& choice : lan_ipv4_choices(interfaces, adapters))
        if (!choice.vpn && !local_bridge(choice.interface_name))
            return ok(choice.address);
    return ok(*first);
}

Result<std::vector<LanChoice>> list_lan_ipv4(const NetworkSource& source)
{
    auto table = source.route_table();
    if (!table)
        return makeError("lan_ip", std::string(STRATEGY_ERROR) + table.error().message);
    auto adapters = source.adapters();
    if (!adapters)
        return makeError("lan_ip", std::string(STRATEGY_ERROR) + adapters.error().message);
    return ok(lan_ipv4_choices(default_route_interfaces(*table), *adapters));
}

Result<std::string> detect_lan_ipv4(const NetworkSource& source)
{
    auto table = source.route_table();
    if (!table)
        return makeError("lan_ip", std::string(STRATEGY_ERROR) + table.error().message);
    auto adapters = source.adapters();
    if (!adapters)
        return makeError("lan_ip", std::string(STRATEGY_ERROR) + adapters.error().message);
    return pick_lan_ipv4(default_route_interfaces(*table), *adapters);
}

} // namespace zornes::remote
