#pragma once
// The phone remote's application state, created once at start-up and alive
// until the process ends: an asynchronous lock around the running server
// (none at first), and the sources the server needs (the LAN-address finder,
// the controller page). `running()` only while holding `lock()`; the rest is
// safe from any thread.

#include "net_server/async_mutex.hpp"
#include "net_server/server_limits.hpp"
#include "net_server/stop_signal.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zornes::net_server {
class HttpServer;
}

namespace zornes::remote {

/// What the remote server reads from the machine and the application; tests replace them.
struct RemoteOptions {
    /// The LAN IPv4 address in dotted form, or the finder's error text as the message.
    std::function<Result<std::string>()> detect_lan_ipv4;
    /// The controller page's bytes, or nothing when the application holds none.
    std::function<std::optional<std::string>()> controller_page;
    /// Connection caps (in all and per peer address) and deadlines; the cap is held to the descriptor budget.
    net_server::ServerLimits limits{.max_connections = 256, .max_per_peer = 32};
    /// Every IPv4 address the user may put into the QR code (`LanChoice` records), or the finder's error
    /// text; none: only the detected address.
    std::function<Result<Json>()> list_lan_ipv4;

    /// The route-table finder and no controller page.
    static RemoteOptions system();
};

/// The running server as the commands see it.
struct RunningRemote {
    std::string url;
    std::string controller_url;
    std::string ws_url;
    std::string lan_ip;
    uint16_t port = 0;
    /// The pairing token inside both URLs.
    std::string token;
    net_server::StopSignal stop_signal;
    std::shared_ptr<net_server::HttpServer> server;
    /// Which start made it, so that a failing server clears only its own record.
    uint64_t instance = 0;

    /// `RemoteServerStatus`: url, controller_url, ws_url, lan_ip, port, in that order.
    Json status() const;
};

class RemoteState {
public:
    explicit RemoteState(RemoteOptions options = RemoteOptions::system()) : m_options(std::move(options)) {}

    RemoteState(const RemoteState&) = delete;
    RemoteState& operator=(const RemoteState&) = delete;

    const RemoteOptions& options() const { return m_options; }
    net_server::AsyncMutex& lock() { return m_lock; }
    /// The running server; only while holding `lock()`.
    std::optional<RunningRemote>& running() { return m_running; }

    /// Who hears that the running server's listener failed and the remote is off again. Any thread.
    void set_failure_handler(std::function<void(const std::string& message)> handler)
    {
        std::lock_guard guard(m_handler_mutex);
        m_failure_handler = std::move(handler);
    }
    /// Tells the failure handler, if any. Any thread.
    void report_failure(const std::string& message)
    {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard guard(m_handler_mutex);
            handler = m_failure_handler;
        }
        if (handler)
            handler(message);
    }

private:
    const RemoteOptions m_options;
    std::mutex m_handler_mutex;
    std::function<void(const std::string&)> m_failure_handler;
    net_server::AsyncMutex m_lock;
    std::optional<RunningRemote> m_running;
};

} // namespace zornes::remote
