#pragma once
// The limits one server holds its connections to: how many may be open (in
// all and per peer address), how long a request head, a body and a write may
// take, and how long a connection may sit idle between requests. Kept well
// below the process's descriptor limit. A plain value; any thread.

#include <chrono>
#include <cstddef>

namespace zornes::net_server {

struct ServerLimits {
    /// Open connections of the server, WebSocket connections included.
    std::size_t max_connections = 256;
    /// Open connections from one peer address; 0 for no such cap.
    std::size_t max_per_peer = 0;
    /// From the start of a request (or the end of the previous answer) to the end of its head.
    std::chrono::milliseconds header_timeout{10'000};
    /// For the whole body once the head passed its checks.
    std::chrono::milliseconds body_timeout{10'000};
    /// For one write to the client (an answer, an event, a relayed message).
    std::chrono::milliseconds write_timeout{10'000};
};

/// The soft descriptor limit of the process.
std::size_t descriptor_limit();
/// Raises the soft descriptor limit to the hard one; the limit in force afterwards. Call once at start-up.
std::size_t raise_descriptor_limit();
/// `wanted` connections, or fewer so that the server keeps to an eighth of the descriptor limit.
std::size_t within_descriptor_budget(std::size_t wanted);

} // namespace zornes::net_server
