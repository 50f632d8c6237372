#pragma once
// `agentBridge`: the core's side of the agent bridge. It owns the client
// state ("off", "starting", "on", "error"), the enable flag
// "kestrivel_agent_bridge_enabled_v1", the table of bridge methods, and the
// answering of every call the server accepted; it starts and stops the native
// server and pushes events while "on". Core thread only; the native server
// reaches it through `startAgentBridgeAtLaunch`'s request hook.

#include "agent_bridge/agent_bridge_state.hpp"
#include "net_server/async_mutex.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/sources.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zornes::core {
class CoreRuntime;
}

namespace zornes::bridge {

inline constexpr const char* AGENT_BRIDGE_ENABLED_KEY = "kestrivel_agent_bridge_enabled_v1";
inline constexpr int AGENT_BRIDGE_PROTOCOL = 1;

/// The client's observable state; replaced on every change.
struct AgentBridgeClientState {
    std::string status = "off";
    int64_t calls = 0;
    std::optional<std::string> lastMethod;
    std::optional<int64_t> lastCallAt;
    std::optional<std::string> url;
    std::optional<int64_t> port;
    std::optional<std::string> discoveryPath;
    std::optional<std::string> error;

    Json toJson() const;
};

/// A bridge method: params object in, result out; throws AgentBridgeError to refuse.
using BridgeMethod = std::function<boost::asio::awaitable<Json>(Json params)>;

class AgentBridge {
public:
    using Listener = std::function<void(const AgentBridgeClientState&)>;

    AgentBridge(agent_bridge::AgentBridgeState& native, boost::asio::any_io_executor serverPool, KeyValueStore& store,
                std::string appVersion, Sources sources = Sources::system());

    /// Adds a method; the returned function removes it only while it still holds this handler.
    std::function<void()> registerMethod(const std::string& name, BridgeMethod handler);
    /// Adds every method; the returned function removes them all.
    std::function<void()> registerAll(const std::map<std::string, BridgeMethod>& handlers);
    /// The registered names, sorted.
    std::vector<std::string> methods() const;

    /// Runs a method and gives its `BridgeReply`; never throws.
    boost::asio::awaitable<Json> dispatch(const std::string& method, Json params);
    /// Answers one accepted call through the pending-call table and counts it; a call no longer waiting is not run.
    boost::asio::awaitable<void> handleRequest(agent_bridge::BridgeRequest request);

    bool isEnabled();
    /// Stores the flag, then starts or stops.
    boost::asio::awaitable<void> setEnabled(bool enabled);
    /// Starts the native bridge with a new token; never throws.
    boost::asio::awaitable<void> start();
    /// Stops the native bridge; never throws.
    boost::asio::awaitable<void> stop();
    /// The native server's listener failed and the bridge is off again: "error" with the cause.
    void serverFailed(const std::string& message);
    /// Pushes an event to the event streams, only while "on".
    void emit(const std::string& event, const Json& data);

    const AgentBridgeClientState& getState() const { return m_state; }
    /// Calls the listener now and on every change; returns the unsubscribe function.
    std::function<void()> subscribe(Listener listener);
    /// Changes the state and tells every listener.
    void setState(const std::function<void(AgentBridgeClientState&)>& change);

private:
    struct Entry {
        uint64_t registration;
        BridgeMethod handler;
    };

    agent_bridge::AgentBridgeState& m_native;
    boost::asio::any_io_executor m_serverPool;
    KeyValueStore& m_store;
    std::string m_appVersion;
    Sources m_sources;
    AgentBridgeClientState m_state;
    std::map<std::string, Entry> m_methods;
    uint64_t m_nextRegistration = 1;
    std::map<uint64_t, std::shared_ptr<Listener>> m_listeners;
    uint64_t m_nextListener = 1;
    /// Start and stop take turns, so the state ends as the last of them left the server.
    net_server::AsyncMutex m_turn;
};

/// 32 bytes of the cryptographic random source as 64 lower-case hex characters.
std::string generateBridgeToken();

/// Creates the core's bridge client, hands every accepted call to it on the core
/// thread, and starts the bridge when the enable flag allows. Call from any thread
/// but the core's, after the core has started; the client lives as long as the result.
std::shared_ptr<AgentBridge> startAgentBridgeAtLaunch(core::CoreRuntime& core, agent_bridge::AgentBridgeState& native,
                                                      boost::asio::any_io_executor serverPool, KeyValueStore& store,
                                                      std::string appVersion);

} // namespace zornes::bridge
