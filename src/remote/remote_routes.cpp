#include "remote/remote_routes.hpp"

#include "remote/relay_connection.hpp"
#include "remote/remote_handlers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace zornes::remote {

namespace asio = boost::asio;
using net_server::HttpSession;

namespace {

struct RemoteContext {
    std::shared_ptr<RemoteRelay> relay;
    std::function<std::optional<std::string>()> controller_page;
};

// On the request head alone, before any of the body is read: the pairing token on both routes (a
// page fetched without it would hand out nothing but would still say a remote is listening), then
// the relay's upgrade checks.
std::optional<HttpResponse> check_request_head(const RemoteContext& context, const HttpRequest& head)
{
    unsigned version = head.version();
    if (is_preflight(head))
        return std::nullopt;
    switch (route_remote_request(head.method(), head.target())) {
    case RemoteRoute::controller:
        return check_pairing_token(head.target(), context.relay->pairing_token, version);
    case RemoteRoute::relay:
        if (auto refused = check_pairing_token(head.target(), context.relay->pairing_token, version))
            return refused;
        return check_websocket_upgrade(head);
    case RemoteRoute::not_found:
        return net_server::empty_response(http::status::not_found, version);
    case RemoteRoute::method_not_allowed:
        break;
    }
    return net_server::empty_response(http::status::method_not_allowed, version);
}

// After the door checks: every request here passed `check_request_head`.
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
        // From here the socket is a WebSocket of the relay, not an HTTP connection of the server;
        // it keeps its place under the connection caps until it closes.
        net_server::ConnectionSlot slot = session.leave_server();
        asio::co_spawn(co_await asio::this_coro::executor,
                       relay_connection(std::move(session.stream()), std::move(request), context.relay,
                                        std::move(slot), session.limits().write_timeout),
                       asio::detached);
        co_return std::nullopt;
    }
    case RemoteRoute::not_found:
    case RemoteRoute::method_not_allowed:
        break;
    }
    co_return check_request_head(context, request);
}

} // namespace

std::shared_ptr<const net_server::HttpRoutes> make_remote_routes(std::shared_ptr<RemoteRelay> relay,
                                                                 std::function<std::optional<std::string>()> controller_page,
                                                                 net_server::ServerLimits limits)
{
    auto context = std::make_shared<const RemoteContext>(RemoteContext{std::move(relay), std::move(controller_page)});
    auto routes = std::make_shared<net_server::HttpRoutes>();
    routes->check = [context](const HttpRequest& head) { return check_request_head(*context, head); };
    routes->handle = [context](HttpRequest& request, HttpSession& session) {
        return handle_request(*context, request, session);
    };
    // Both routes are GET: a body is never needed.
    routes->body_limit = REMOTE_BODY_LIMIT;
    routes->too_large = [](unsigned version) {
        return net_server::plain_text_response(http::status::payload_too_large, "request body too large", version);
    };
    routes->busy = [] {
        return net_server::plain_text_response(http::status::service_unavailable,
                                               "too many open connections; retry in a moment", 11);
    };
    routes->decorate = apply_cross_origin_headers;
    limits.max_connections = net_server::within_descriptor_budget(limits.max_connections);
    limits.max_per_peer = std::min(limits.max_per_peer, limits.max_connections);
    routes->limits = limits;
    return routes;
}

} // namespace zornes::remote
