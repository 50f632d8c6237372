#include "remote/remote_commands.hpp"

#include "net_server/http_server.hpp"
#include "net_server/listener.hpp"
#include "core/foundation/sources.hpp"
#include "remote/remote_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <atomic>

namespace zornes::remote {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::atomic<uint64_t> g_next_instance{1};

// A server whose listening socket failed: forget it, so the next start binds again, and say why.
asio::awaitable<void> forget_failed_remote(RemoteState& state, uint64_t instance, std::string cause)
{
    auto guard = co_await state.lock().lock();
    auto& running = state.running();
    if (!running || running->instance != instance)
        co_return;
    running.reset();
    state.report_failure("The pairing server stopped listening: " + cause);
}

/// The addresses the user may choose from; without a lister, the running server's own.
Result<Json> address_choices(const RemoteState& state, const std::optional<RunningRemote>& running)
{
    if (state.options().list_lan_ipv4)
        return state.options().list_lan_ipv4();
    Json list = Json::array();
    if (running)
        list.push_back(Json{{"address", running->lan_ip}, {"interface", ""}, {"defaultRoute", true}, {"vpn", false}});
    return ok(std::move(list));
}

void set_urls(RunningRemote& running, const std::string& lan_ip, const std::string& token)
{
    running.lan_ip = lan_ip;
    running.url = "http://" + lan_ip + ":" + std::to_string(running.port);
    running.controller_url = running.url + "/controller?token=" + token;
    running.ws_url = "ws://" + lan_ip + ":" + std::to_string(running.port) + "/ws?token=" + token;
}

} // namespace

asio::awaitable<Result<Json>> remote_server_start(RemoteState& state, asio::any_io_executor runtime)
{
    auto guard = co_await state.lock().lock();
    if (state.running())
        co_return ok(state.running()->status());

    auto lan_ip = state.options().detect_lan_ipv4 ? state.options().detect_lan_ipv4()
                                                   : Result<std::string>(makeError("lan_ip", "no finder"));
    if (!lan_ip)
        co_return makeError("start_failed", "could not detect LAN IP: " + lan_ip.error().message);

    // Every IPv4 interface, a port the system chooses.
    auto acceptor = net_server::bind_listener(runtime, tcp::endpoint(asio::ip::address_v4::any(), 0));
    if (!acceptor)
        co_return makeError("start_failed", "bind failed: " + acceptor.error().message);
    boost::system::error_code ec;
    uint16_t port = acceptor->local_endpoint(ec).port();
    if (ec)
        co_return makeError("start_failed", ec.message());

    std::string token = secureRandomHex(32);
    auto relay = std::make_shared<RemoteRelay>(token);
    auto routes = make_remote_routes(relay, state.options().controller_page, state.options().limits);
    uint64_t instance = g_next_instance.fetch_add(1);
    auto on_failed = [&state, runtime, instance](const std::string& cause) {
        asio::co_spawn(runtime, forget_failed_remote(state, instance, cause), asio::detached);
    };
    auto server =
        net_server::HttpServer::start(std::move(*acceptor), runtime, std::move(routes), "[remote]", std::move(on_failed));

    RunningRemote running;
    running.port = port;
    running.token = token;
    set_urls(running, *lan_ip, token);
    running.stop_signal = net_server::StopSignal([server] { server->begin_shutdown(); });
    running.server = server;
    running.instance = instance;
    state.running() = std::move(running);
    co_return ok(state.running()->status());
}

asio::awaitable<Json> remote_server_stop(RemoteState& state)
{
    auto guard = co_await state.lock().lock();
    std::optional<RunningRemote> running = std::exchange(state.running(), std::nullopt);
    if (running) {
        co_await running->server->shutdown();
        running->stop_signal.send();
    }
    co_return Json(nullptr);
}

asio::awaitable<Json> remote_server_status(RemoteState& state)
{
    auto guard = co_await state.lock().lock();
    if (!state.running())
        co_return Json(nullptr);
    co_return state.running()->status();
}

asio::awaitable<Result<Json>> remote_server_addresses(RemoteState& state)
{
    auto guard = co_await state.lock().lock();
    auto choices = address_choices(state, state.running());
    if (!choices)
        co_return choices.error();
    co_return ok(Json{{"addresses", *choices},
                      {"chosen", state.running() ? Json(state.running()->lan_ip) : Json(nullptr)}});
}

asio::awaitable<Result<Json>> remote_server_use_address(RemoteState& state, std::string address)
{
    auto guard = co_await state.lock().lock();
    auto& running = state.running();
    if (!running)
        co_return makeError("remote_off", "The pairing server is off; start it first.");
    auto choices = address_choices(state, running);
    if (!choices)
        co_return choices.error();
    bool known = std::any_of(choices->begin(), choices->end(),
                             [&](const Json& choice) { return choice.value("address", "") == address; });
    if (!known)
        co_return makeError("bad_request", address + " is not an IPv4 address of this machine.");
    set_urls(*running, address, running->token);
    co_return ok(running->status());
}

} // namespace zornes::remote
