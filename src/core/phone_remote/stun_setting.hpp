#pragma once
// The phone remote's STUN setting: the host of a public STUN server (port
// 19302) that both ends ask for their public address. Off (empty) by
// default: on one network the phone and the desktop need none, and nothing
// leaves the network. Read at the moment of each offer. Any thread.

#include "core/foundation/key_value_store.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zornes::phone_remote {

inline constexpr const char* REMOTE_STUN_HOST_KEY = "zornes-remote-stun-host";
inline constexpr int STUN_PORT = 19302;
inline constexpr std::string_view STUN_HOST_INVALID_TEXT =
    "The STUN server must be a host name or an IPv4 address (letters, digits, dots and hyphens), without a port.";

/// The host as stored ("" turns STUN off), or nothing when it is not a host name or an IPv4 address.
std::optional<std::string> checkedStunHost(std::string_view text);
/// The stored host; "" when none or unreadable.
std::string readStunHost(KeyValueStore& store);
/// "stun://host:19302", or "" for no host.
std::string stunServerUrl(std::string_view host);

} // namespace zornes::phone_remote
