#pragma once
// The relay of one running remote server: a broadcast channel of text frames
// (capacity 64) shared by every WebSocket connection of that server, and the
// pairing token that "/ws" checks. Each frame is held once and shared by
// every queue it waits in. Owned by the routes and by every open relay
// connection, so it outlives a stop while connections remain. Any thread.

#include "net_server/broadcast_channel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zornes::remote {

inline constexpr std::size_t RELAY_CHANNEL_CAPACITY = 64;
/// The largest WebSocket message the relay takes; a larger one ends its connection.
inline constexpr std::size_t RELAY_MESSAGE_LIMIT = 64 * 1024;

/// What the relay sends the other clients when a connection ends; the only frame it writes itself.
inline constexpr std::string_view PEER_LEFT_TEXT = R"({"type":"peer-left"})";

struct RelayMessage {
    std::string text;
    uint64_t from = 0;
};

using SharedRelayMessage = std::shared_ptr<const RelayMessage>;

struct RemoteRelay {
    explicit RemoteRelay(std::string token) : pairing_token(std::move(token)) {}

    net_server::BroadcastChannel<SharedRelayMessage> channel{RELAY_CHANNEL_CAPACITY};
    const std::string pairing_token;
};

/// Takes the next relay connection id: 1, 2, 3 ... for the life of the process.
uint64_t take_connection_id();

} // namespace zornes::remote
