#pragma once
// The agent bridge's application state, created once at start-up and alive
// until the process ends. It owns the event channel (capacity 256), the table
// of calls waiting for an answer, the request-id counter, the recorded
// discovery-file path, the hook that hands accepted calls to the core, and,
// behind an asynchronous lock, the running server.
// Every member is safe from any thread; `running()` only while holding
// `running_lock()`.

#include "net_server/async_mutex.hpp"
#include "net_server/broadcast_channel.hpp"
#include "net_server/server_limits.hpp"
#include "agent_bridge/bridge_request.hpp"
#include "agent_bridge/reply_channel.hpp"
#include "net_server/stop_signal.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zornes::net_server {
class HttpServer;
}

namespace zornes::agent_bridge {

inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 256;
inline constexpr uint16_t PREFERRED_BRIDGE_PORT = 47821;

using EventChannel = net_server::BroadcastChannel<std::string>;

/// Hands an accepted call to whoever answers it; an error means it was not taken.
using RequestHandler = std::function<Result<void>(BridgeRequest)>;

/// Where the bridge looks for things; tests replace each of them.
struct BridgeOptions {
    uint16_t preferred_port = PREFERRED_BRIDGE_PORT;
    /// The user's home folder, or the reason it cannot be found.
    std::function<Result<std::filesystem::path>()> home_folder;
    /// The running executable's full path, when it can be found.
    std::function<std::optional<std::filesystem::path>()> executable_path;
    std::chrono::milliseconds default_rpc_timeout{60'000};
    std::chrono::milliseconds keep_alive_interval{15'000};
    /// Connection caps and deadlines; the cap is further held to the descriptor budget at each start.
    net_server::ServerLimits limits{.max_connections = 512};

    /// $HOME (else the password database) and /proc/self/exe.
    static BridgeOptions system();
};

/// The part of the state that the server's handlers hold on to.
class BridgeShared {
public:
    explicit BridgeShared(BridgeOptions options) : m_options(std::move(options)) {}

    EventChannel& events() { return m_events; }
    const BridgeOptions& options() const { return m_options; }

    /// Takes the next request id (the first is 1; never reused).
    uint64_t take_request_id() { return m_next_request_id.fetch_add(1); }

    /// Waits for the call's answer, unless the server of `start` has stopped (false: the sender is dropped).
    bool register_pending_request(uint64_t id, ReplySender sender, uint64_t start);
    std::optional<ReplySender> take_pending_request(uint64_t id);
    /// True while the call still waits for its answer: not timed out, abandoned or drained by a stop.
    bool request_waiting(uint64_t id);
    /// Calls of the server of `start` are taken from now on.
    void open_calls(uint64_t start);
    /// Takes no more calls and removes every waiting one at once.
    std::vector<ReplySender> close_calls_and_drain();

    void set_request_handler(RequestHandler handler);
    /// Who hears that a running server's listener failed and the bridge is off again (the client).
    void set_failure_handler(std::function<void(const std::string& message)> handler);
    /// Tells the failure handler, if any.
    void report_failure(const std::string& message);
    /// Hands the call to the request handler.
    Result<void> emit_bridge_request(BridgeRequest request);

private:
    EventChannel m_events{EVENT_CHANNEL_CAPACITY};
    std::mutex m_pending_mutex;
    std::map<uint64_t, ReplySender> m_pending;
    uint64_t m_open_start = 0; // the start whose calls are taken; 0 while stopped
    std::atomic<uint64_t> m_next_request_id{1};
    std::mutex m_handler_mutex;
    RequestHandler m_handler;
    std::function<void(const std::string&)> m_failure_handler;
    const BridgeOptions m_options;
};

/// The running server as the commands see it.
struct RunningBridge {
    std::string url;
    std::string discovery_path;
    uint16_t port = 0;
    net_server::StopSignal stop_signal;
    /// Which start made it, so that a failing server clears only its own record.
    uint64_t instance = 0;
    std::shared_ptr<net_server::HttpServer> server;
};

class AgentBridgeState {
public:
    explicit AgentBridgeState(BridgeOptions options = BridgeOptions::system());

    AgentBridgeState(const AgentBridgeState&) = delete;
    AgentBridgeState& operator=(const AgentBridgeState&) = delete;

    const std::shared_ptr<BridgeShared>& shared() const { return m_shared; }
    EventChannel& events() { return m_shared->events(); }
    const BridgeOptions& options() const { return m_shared->options(); }

    std::optional<ReplySender> take_pending_request(uint64_t id) { return m_shared->take_pending_request(id); }
    /// True while the call still waits for its answer; whoever answers calls checks it before running one.
    bool request_waiting(uint64_t id) { return m_shared->request_waiting(id); }
    /// Completes a waiting call; a reply for a call that has gone is dropped.
    static void send_rpc_reply(ReplySender sender, SortedJson value) { std::move(sender).send(std::move(value)); }

    /// Sets the hook that hands accepted calls to the core (empty: calls are refused with 503).
    void set_request_handler(RequestHandler handler) { m_shared->set_request_handler(std::move(handler)); }
    void set_failure_handler(std::function<void(const std::string&)> handler)
    {
        m_shared->set_failure_handler(std::move(handler));
    }

    /// Records the discovery file of a successful start and the token it holds.
    void set_discovery_file(std::filesystem::path path, std::string token);
    /// Takes the recorded path out and deletes that file, ignoring errors, unless it no longer
    /// holds this start's token (another copy of the application wrote it since); again does nothing.
    void remove_discovery_file();

    net_server::AsyncMutex& running_lock() { return m_running_lock; }
    /// The running server; only while holding `running_lock()`.
    std::optional<RunningBridge>& running() { return m_running; }

private:
    std::shared_ptr<BridgeShared> m_shared;
    std::mutex m_discovery_mutex;
    std::optional<std::filesystem::path> m_discovery_file;
    std::string m_discovery_token;
    net_server::AsyncMutex m_running_lock;
    std::optional<RunningBridge> m_running;
};

/// Wall-clock Unix milliseconds; 0 before 1970.
uint64_t now_millis();

/// The compact, key-sorted {"data","event","ts"} text of one pushed event.
std::string bridge_event_message(std::string_view event, const SortedJson& data, uint64_t ts);

/// Publishes an event to every open event stream; dropped when none is open.
void publish_bridge_event(AgentBridgeState& state, std::string_view event, const SortedJson& data);

/// Answers the waiting call `id` with `payload`; nothing happens when none waits.
void respond_to_request(AgentBridgeState& state, uint64_t id, SortedJson payload);

} // namespace zornes::agent_bridge
