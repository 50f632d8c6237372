#include "remote/remote_routes.hpp"

#include "remote/relay_connection.hpp"
#include "remote/remote_handlers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace zornes::remote {

namespace asio = boost::asio;
using agent_bridge::HttpSession;

namespace {

struct RemoteContext {
    std::shared_ptr<RemoteRelay> relay;
    std::function<std::optional<std::string>()> controller_page;
};

asio::awaitable<std::optional<HttpResponse>> handle_request(const RemoteContext& context, HttpRequest& request,
                                                            HttpSession& session)
{
    unsigned version = request.version();
    if (is_preflight(request))
        co_return preflight_response(version);
    switch (route_remote_request(request.method(), request.target())) {
    case RemoteRoute::controller:
        co_return controller_response(context.controller_page ? context.controller_page() : std::nullopt, version);
    case RemoteRoute::relay: {
        if (auto refused = check_relay_token(request.target(), context.relay->pairing_token, version))
            co_return refused;
        if (auto refused = check_websocket_upgrade(request))
            co_return refused;
        // From here the socket is a WebSocket of the relay, not an HTTP connection of the server.
        session.leave_server();
        asio::co_spawn(co_await asio::this_coro::executor,
                       relay_connection(std::move(session.stream()), std::move(request), context.relay),
                       asio::detached);
        co_return std::nullopt;
    }
    case RemoteRoute::not_found:
        co_return agent_bridge::empty_response(http::status::not_found, version);
    case RemoteRoute::method_not_allowed:
        break;
    }
    co_return agent_bridge::empty_response(http::status::method_not_allowed, version);
}

} // namespace

std::shared_ptr<const agent_bridge::HttpRoutes>
make_remote_routes(std::shared_ptr<RemoteRelay> relay, std::function<std::optional<std::string>()> controller_page)
{
    auto context = std::make_shared<const RemoteContext>(RemoteContext{std::move(relay), std::move(controller_page)});
    auto routes = std::make_shared<agent_bridge::HttpRoutes>();
    routes->handle = [context](HttpRequest& request, HttpSession& session) {
        return handle_request(*context, request, session);
    };
    routes->decorate = apply_cross_origin_headers;
    return routes;
}

} // namespace zornes::remote
