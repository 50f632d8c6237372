#include "remote/lan_address.hpp"

#include <gtest/gtest.h>

namespace zornes::remote {
namespace {

const std::string ROUTE_HEADER =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string route_row(const std::string& iface, const std::string& destination, int metric)
{
    return iface + "\t" + destination + "\t0101A8C0\t0003\t0\t0\t" + std::to_string(metric) +
           "\t00000000\t0\t0\t0\n";
}

TEST(LanAddress, PicksTheFirstIpv4OfTheFirstListedAdapterWithADefaultRoute)
{
    const std::vector<NetworkAdapter> adapters = {
        {"lo", {{true, "127.0.0.1"}}},
        {"wlan0", {{false, "fe80::1"}, {true, "10.0.0.7"}, {true, "10.0.0.8"}}},
        {"eth0", {{true, "192.168.1.20"}}},
        {"v6only", {{false, "fd00::5"}}},
    };
    struct Case {
        const char* label;
        std::string table;
        std::string expected; // an address, or the error text
    };
    const std::vector<Case> cases = {
        {"one default route", ROUTE_HEADER + route_row("eth0", "00000000", 100) + route_row("eth0", "0001A8C0", 0),
         "192.168.1.20"},
        {"adapter order beats route order and metric",
         ROUTE_HEADER + route_row("eth0", "00000000", 1) + route_row("wlan0", "00000000", 600), "10.0.0.7"},
        {"no default route", ROUTE_HEADER + route_row("eth0", "0001A8C0", 0),
         "The Local IP Address wasn't available in the network interfaces list/table"},
        {"default route on an adapter without IPv4", ROUTE_HEADER + route_row("v6only", "00000000", 0),
         "The Local IP Address wasn't available in the network interfaces list/table"},
        {"empty table", "", "The Local IP Address wasn't available in the network interfaces list/table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NetworkSource source{[&] { return ok(c.table); }, [&] { return ok(adapters); }};
        auto found = detect_lan_ipv4(source);
        EXPECT_EQ(found ? *found : found.error().message, c.expected);
    }

    NetworkSource broken{[] { return Result<std::string>(makeError("io", "No such file or directory")); },
                         [&] { return ok(adapters); }};
    auto failed = detect_lan_ipv4(broken);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message,
              "An error occurred executing the underlying strategy error.\nNo such file or directory");
}

TEST(LanAddress, AVpnsAddressIsChosenOnlyWhenNoLanAdapterHasOneAndEveryAddressIsListed)
{
    const std::vector<NetworkAdapter> adapters = {
        {"lo", {{true, "127.0.0.1"}}},
        {"tun0", {{true, "10.8.0.2"}}},
        {"docker0", {{true, "172.17.0.1"}}},
        {"wlan0", {{true, "192.168.1.20"}}},
    };
    struct Case {
        const char* label;
        std::vector<std::string> defaults;
        std::vector<NetworkAdapter> adapters;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the VPN took the default route", {"tun0"}, adapters, "192.168.1.20"},
        {"both carry one, the VPN listed first", {"tun0", "wlan0"}, adapters, "192.168.1.20"},
        {"only the LAN carries one", {"wlan0"}, adapters, "192.168.1.20"},
        {"a VPN and a container bridge only", {"tun0"}, {adapters[1], adapters[2]}, "10.8.0.2"},
        {"no default route at all", {}, adapters, "The Local IP Address wasn't available in the network interfaces list/table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto found = pick_lan_ipv4(c.defaults, c.adapters);
        EXPECT_EQ(found ? *found : found.error().message, c.expected);
    }

    auto choices = lan_ipv4_choices({"tun0"}, adapters);
    Json listed = Json::array();
    for (const LanChoice& choice : choices)
        listed.push_back(choice.to_json());
    EXPECT_EQ(listed, Json::parse(R"([
        {"address":"10.8.0.2","interface":"tun0","defaultRoute":true,"vpn":true},
        {"address":"172.17.0.1","interface":"docker0","defaultRoute":false,"vpn":false},
        {"address":"192.168.1.20","interface":"wlan0","defaultRoute":false,"vpn":false}])"));
    for (const char* name : {"wg0", "ppp0", "tailscale0", "utun3", "tap1"})
        EXPECT_TRUE(looks_like_vpn(name)) << name;
    for (const char* name : {"eth0", "wlan0", "enp3s0", "wlp2s0", "zornes0"})
        EXPECT_FALSE(looks_like_vpn(name)) << name;
}

} // namespace
} // namespace zornes::remote
