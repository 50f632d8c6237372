/*
 * Runs start, stop and status as coroutines that hold running_lock from beginning to end, so they
 * cannot overlap even while one waits on the network. A start binds a loopback port, opens the
 * call table under a fresh instance number, starts the server, writes the discovery files and only
 * then records the bridge as running. A stop takes that record out, shuts the server down and
 * answers the calls still waiting. If the listener fails by itself, a spawned task clears the
 * record instead.
 */
#include "agent_bridge/bridge_commands.hpp"

#include "agent_bridge/bridge_routes.hpp"
#include "net_server/http_server.hpp"
#include "net_server/listener.hpp"
#include "agent_bridge/discovery_files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>

namespace zornes::agent_bridge {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t MIN_TOKEN_BYTES = 32;

// Counting begins at 1 because BridgeShared uses 0 for having no open start.
std::atomic<uint64_t> g_next_instance{1};

Json status_of(const RunningBridge& running)
{
    return Json{{"url", running.url}, {"port", running.port}, {"discovery_path", running.discovery_path}};
}

// No call is taken any more; every waiting one is answered "bridge_stopped".
void answer_waiting_calls(AgentBridgeState& state)
{
    // The table is closed and emptied before the first reply goes out, so no new call can slip in
    // while the loop runs.
    for (ReplySender& sender : state.shared()->close_calls_and_drain())
        AgentBridgeState::send_rpc_reply(std::move(sender), bridge_stopped_body());
}

// A server whose listening socket failed: forget it, so the next start binds again, and say why.
asio::awaitable<void> forget_failed_bridge(AgentBridgeState& state, uint64_t instance, std::string cause)
{
    auto guard = co_await state.running_lock().lock();
    auto& running = state.running();
    // While this task waited for the lock, the bridge may have been stopped or started again. A
    // failure of instance 3 must leave the record of instance 4 alone.
    if (!running || running->instance != instance)
        co_return;
    running.reset();
    state.remove_discovery_file();
    answer_waiting_calls(state);
    state.shared()->report_failure("agent bridge stopped listening: " + cause);
}

} // namespace

SortedJson bridge_stopped_body()
{
    return SortedJson{
        {"error", {{"code", "bridge_stopped"}, {"message", "The agent bridge was turned off in the app."}}},
        {"ok", false}};
}

asio::awaitable<Result<Json>> agent_bridge_start(AgentBridgeState& state, asio::any_io_executor runtime,
                                                 std::string token, std::string app_version)
{
    auto guard = co_await state.running_lock().lock();
    // Starting twice is not an error: the second caller gets the status of the running bridge, and
    // its own token and version go unused.
    if (state.running())
        co_return ok(status_of(*state.running()));
    if (token.size() < MIN_TOKEN_BYTES)
        co_return makeError("start_failed", "agent bridge token too short");

    // Bind the preferred port, else any free one.
    auto acceptor = net_server::bind_listener(runtime, tcp::endpoint(asio::ip::address_v4::loopback(), state.options().preferred_port));
    if (!acceptor) {
        // Port 0 asks the system for a free port, which is why the real number is read back from
        // the socket below.
        acceptor = net_server::bind_listener(runtime, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        if (!acceptor)
            co_return makeError("start_failed", "agent bridge bind failed: " + acceptor.error().message);
    }
    boost::system::error_code ec;
    uint16_t port = acceptor->local_endpoint(ec).port();
    if (ec)
        co_return makeError("start_failed", ec.message());
    std::string url = "http://127.0.0.1:" + std::to_string(port);

    // Serve from here on.
    uint64_t instance = g_next_instance.fetch_add(1);
    // The table must be open before the server starts, or a call on its first connection would be
    // answered as stopped.
    state.shared()->open_calls(instance);
    auto routes = make_bridge_routes(BridgeServerContext{state.shared(), token, app_version, port, instance});
    // The callback only spawns the clean-up, which then waits for running_lock; this start still
    // holds it, so a very early failure is handled after the start has finished. The state is
    // captured by reference and must outlive the server.
    auto on_failed = [&state, runtime, instance](const std::string& cause) {
        asio::co_spawn(runtime, forget_failed_bridge(state, instance, cause), asio::detached);
    };
    auto server = net_server::HttpServer::start(std::move(*acceptor), runtime, std::move(routes), "[agent-bridge]",
                                    std::move(on_failed));
    net_server::StopSignal stop_signal([server] { server->begin_shutdown(); });

    // Publish how to reach it; a failure here shuts the new server down again.
    auto discovery = write_discovery_files(state.options(), port, url, token, app_version);
    if (!discovery) {
        co_await server->shutdown();
        // The server was already reachable while the files were being written, so calls may be
        // waiting even though the start failed.
        answer_waiting_calls(state);
        co_return discovery.error();
    }
    state.set_discovery_file(*discovery, token);

    state.running() = RunningBridge{url, discovery->string(), port, std::move(stop_signal), instance, server};
    co_return ok(status_of(*state.running()));
}

asio::awaitable<Json> agent_bridge_stop(AgentBridgeState& state)
{
    auto guard = co_await state.running_lock().lock();
    // The lock stays held across the shutdown below, so a new start or a status query waits until
    // the old server is done.
    std::optional<RunningBridge> running = std::exchange(state.running(), std::nullopt);
    if (running) {
        co_await running->server->shutdown();
        running->stop_signal.send();
        running.reset();
    }
    // These two steps also run when no bridge was running; they then find no recorded file and no
    // waiting call.
    state.remove_discovery_file();
    answer_waiting_calls(state);
    co_return Json(nullptr);
}

asio::awaitable<Json> agent_bridge_status(AgentBridgeState& state)
{
    auto guard = co_await state.running_lock().lock();
    if (!state.running())
        co_return Json(nullptr);
    co_return status_of(*state.running());
}

} // namespace zornes::agent_bridge
