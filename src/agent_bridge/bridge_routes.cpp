#include "agent_bridge/bridge_routes.hpp"

#include "agent_bridge/bridge_handlers.hpp"
#include "agent_bridge/event_stream.hpp"
#include "agent_bridge/reply_channel.hpp"

#include <boost/asio/this_coro.hpp>

#include <unistd.h>

namespace zornes::agent_bridge {

namespace asio = boost::asio;

namespace {

// ---- /v1/rpc ----------------------------------------------------------------

asio::awaitable<HttpResponse> handle_rpc(const BridgeServerContext& context, const HttpRequest& request)
{
    unsigned version = request.version();
    auto parsed = parse_rpc_body(request.body(), context.shared->options().default_rpc_timeout, version);
    if (auto* refusal = std::get_if<HttpResponse>(&parsed))
        co_return std::move(*refusal);
    RpcCall call = std::get<RpcCall>(std::move(parsed));

    BridgeShared& shared = *context.shared;
    uint64_t id = shared.take_request_id();
    auto [sender, receiver] = make_reply_channel(co_await asio::this_coro::executor);
    shared.register_pending_request(id, std::move(sender));

    auto emitted = shared.emit_bridge_request(BridgeRequest{id, call.method, call.params});
    if (!emitted) {
        shared.take_pending_request(id);
        co_return bridge_error_response(http::status::service_unavailable, "webview_unavailable",
                                        "could not reach the app window: " + emitted.error().message, version);
    }

    auto waited = co_await receiver.wait_until(WakeSignal::Clock::now() + call.timeout);
    switch (waited.outcome) {
    case ReplyOutcome::value:
        co_return json_response(http::status::ok, waited.value, version);
    case ReplyOutcome::dropped:
        co_return bridge_error_response(http::status::service_unavailable, "webview_unavailable",
                                        "the app window dropped the request", version);
    case ReplyOutcome::timed_out:
        break;
    }
    shared.take_pending_request(id);
    // An answer that won the race against the time-out still counts.
    if (auto late = receiver.poll())
        co_return json_response(http::status::ok, *late, version);
    co_return bridge_error_response(http::status::gateway_timeout, "timeout",
                                    rpc_timeout_message(call.method, call.timeout), version);
}

// ---- /v1/events -------------------------------------------------------------

asio::awaitable<void> handle_events(const BridgeServerContext& context, const HttpRequest& request,
                                    HttpSession& session)
{
    // Subscribe before the response starts, so nothing emitted from here on is missed.
    auto subscription = context.shared->events().subscribe(co_await asio::this_coro::executor);
    session.enter_streaming([subscription] { subscription->interrupt(); });
    co_await bridge_event_stream(session.stream(), subscription, context.shared->options().keep_alive_interval,
                                 request.version(), request.method() == http::verb::head);
}

// ---- routing ----------------------------------------------------------------

asio::awaitable<std::optional<HttpResponse>> handle_request(const BridgeServerContext& context,
                                                            HttpRequest& request, HttpSession& session)
{
    unsigned version = request.version();
    switch (route_bridge_request(request.method(), request.target())) {
    case BridgeRoute::health:
        if (auto refused = check_loopback_request(request, context.port, version))
            co_return refused;
        co_return json_response(http::status::ok, health_body(context.app_version, ::getpid()), version);
    case BridgeRoute::rpc:
        if (auto refused = check_loopback_request(request, context.port, version))
            co_return refused;
        if (auto refused = check_bearer_token(request, context.token, version))
            co_return refused;
        co_return co_await handle_rpc(context, request);
    case BridgeRoute::events:
        if (auto refused = check_loopback_request(request, context.port, version))
            co_return refused;
        if (auto refused = check_bearer_token(request, context.token, version))
            co_return refused;
        co_await handle_events(context, request, session);
        co_return std::nullopt;
    case BridgeRoute::not_found:
        co_return empty_response(http::status::not_found, version);
    case BridgeRoute::method_not_allowed:
        break;
    }
    co_return empty_response(http::status::method_not_allowed, version);
}

} // namespace

std::shared_ptr<const HttpRoutes> make_bridge_routes(BridgeServerContext context)
{
    auto routes = std::make_shared<HttpRoutes>();
    auto shared_context = std::make_shared<const BridgeServerContext>(std::move(context));
    routes->handle = [shared_context](HttpRequest& request, HttpSession& session) {
        return handle_request(*shared_context, request, session);
    };
    routes->body_limit = RPC_BODY_LIMIT;
    routes->too_large = body_too_large_response;
    routes->body_failed = body_failed_response;
    return routes;
}

} // namespace zornes::agent_bridge
