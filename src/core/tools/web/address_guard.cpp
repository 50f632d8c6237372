/*
 * Sorts an IP address into a class and builds the predicates that decide from that class whether a
 * connection may be made. IPv4 addresses are looked up in a table of ranges, IPv6 addresses go
 * through a series of tests, and what matches none counts as public. The order matters in both,
 * because some ranges lie inside others.
 */
#include "core/tools/web/address_guard.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace zornes::tools::web {

namespace ip = boost::asio::ip;

namespace {

// The base must have no bits set beyond its prefix length, or the comparison can never match.
struct Range4 {
    uint32_t base;
    int bits;
    AddressClass kind;
};

constexpr uint32_t v4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

constexpr std::array<Range4, 16> V4_RANGES{{
    {v4(0, 0, 0, 0), 32, AddressClass::Unspecified},
    {v4(0, 0, 0, 0), 8, AddressClass::Reserved},
    {v4(10, 0, 0, 0), 8, AddressClass::Private},
    {v4(100, 64, 0, 0), 10, AddressClass::SharedCarrier},
    {v4(127, 0, 0, 0), 8, AddressClass::Loopback},
    {v4(169, 254, 0, 0), 16, AddressClass::LinkLocal},
    {v4(172, 16, 0, 0), 12, AddressClass::Private},
    {v4(192, 0, 0, 0), 24, AddressClass::Reserved},
    {v4(192, 0, 2, 0), 24, AddressClass::Reserved},
    {v4(192, 168, 0, 0), 16, AddressClass::Private},
    {v4(198, 18, 0, 0), 15, AddressClass::Reserved},
    {v4(198, 51, 100, 0), 24, AddressClass::Reserved},
    {v4(203, 0, 113, 0), 24, AddressClass::Reserved},
    {v4(224, 0, 0, 0), 4, AddressClass::Multicast},
    {v4(240, 0, 0, 0), 4, AddressClass::Reserved},
    {v4(255, 255, 255, 255), 32, AddressClass::Reserved},
}};

AddressClass classify4(const ip::address_v4& address)
{
    const uint32_t value = address.to_uint();
    for (const auto& range : V4_RANGES) {
        const uint32_t mask = range.bits == 0 ? 0 : ~uint32_t(0) << (32 - range.bits);
        if ((value & mask) == range.base)
            return range.kind;
    }
    return AddressClass::Public;
}

AddressClass classify6(const ip::address_v6& address)
{
    if (address.is_v4_mapped())
        return classify4(ip::make_address_v4(ip::v4_mapped, address));
    // This test and the next must precede the zero-prefix one, which would class :: and ::1 as
    // reserved.
    if (address.is_unspecified())
        return AddressClass::Unspecified;
    if (address.is_loopback())
        return AddressClass::Loopback;
    if (address.is_multicast())
        return AddressClass::Multicast;
    const auto bytes = address.to_bytes();
    if ((bytes[0] & 0xfe) == 0xfc)
        return AddressClass::Private;
    // Keeps the top two bits of the second byte, so fe80 to febf match.
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80)
        return AddressClass::LinkLocal;
    // The IPv4-compatible, NAT64 and documentation ranges can hide any address.
    const bool zeroPrefix = std::all_of(bytes.begin(), bytes.begin() + 12, [](unsigned char b) { return b == 0; });
    if (zeroPrefix || (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0d && bytes[3] == 0xb8) ||
        (bytes[0] == 0x00 && bytes[1] == 0x64 && bytes[2] == 0xff && bytes[3] == 0x9b))
        return AddressClass::Reserved;
    return AddressClass::Public;
}

} // namespace

AddressClass classifyAddress(const ip::address& address)
{
    return address.is_v4() ? classify4(address.to_v4()) : classify6(address.to_v6());
}

AddressGuard publicAddressesOnly()
{
    // Testing for the one allowed class means that a class added later is refused by default.
    return [](const ip::address& address) { return classifyAddress(address) == AddressClass::Public; };
}

AddressGuard publicAndLoopback()
{
    return [](const ip::address& address) {
        const AddressClass kind = classifyAddress(address);
        return kind == AddressClass::Public || kind == AddressClass::Loopback;
    };
}

} // namespace zornes::tools::web
