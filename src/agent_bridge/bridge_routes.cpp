/*
 * Connects the bridge to the HTTP server by filling in its routes: a check on the request head, a
 * handler for the full request, and the limits and refusals the server needs. A call is entered in
 * the pending table, handed to the app, and then waits for its answer, its deadline and the
 * client's departure at once. Every way out of that wait leaves no entry behind. An event request
 * instead subscribes to the event channel and turns its session into a stream. The closures share
 * one constant context.
 */
#include "agent_bridge/bridge_routes.hpp"

#include "agent_bridge/bridge_commands.hpp"
#include "agent_bridge/bridge_handlers.hpp"
#include "agent_bridge/event_stream.hpp"
#include "agent_bridge/reply_channel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <unistd.h>

namespace zornes::agent_bridge {

namespace asio = boost::asio;
using net_server::HttpSession;

namespace {

constexpr std::string_view BUSY_MESSAGE =
    "the agent bridge has too many open connections; close idle ones and retry";

// ---- door checks --------------------------------------------------------------

// On the request head alone, before any of the body is read.
std::optional<HttpResponse> check_request_head(const BridgeServerContext& context, const HttpRequest& head)
{
    unsigned version = head.version();
    switch (route_bridge_request(head.method(), head.target())) {
    case BridgeRoute::health:
        // Health asks for no token, but the Origin and Host rules still hold.
        return check_loopback_request(head, context.port, version);
    case BridgeRoute::rpc:
    case BridgeRoute::events:
        // The loopback guard goes first, so a request with both a wrong Host and a wrong token
        // gets 403, not 401.
        if (auto refused = check_loopback_request(head, context.port, version))
            return refused;
        return check_bearer_token(head, context.token, version);
    case BridgeRoute::not_found:
        return empty_response(http::status::not_found, version);
    case BridgeRoute::method_not_allowed:
        break;
    }
    return empty_response(http::status::method_not_allowed, version);
}

// ---- /v1/rpc ----------------------------------------------------------------

// The answer, or nothing when the client went away while the call waited.
asio::awaitable<std::optional<HttpResponse>> handle_rpc(const BridgeServerContext& context,
                                                        const HttpRequest& request, HttpSession& session)
{
    using namespace asio::experimental::awaitable_operators;
    unsigned version = request.version();
    auto parsed = parse_rpc_body(request.body(), context.shared->options().default_rpc_timeout, version);
    if (auto* refusal = std::get_if<HttpResponse>(&parsed))
        co_return std::move(*refusal);
    RpcCall call = std::get<RpcCall>(std::move(parsed));

    BridgeShared& shared = *context.shared;
    // The id is taken once the body has parsed, so a refused body uses none up.
    uint64_t id = shared.take_request_id();
    // The sender goes into the pending table for whoever answers, while the receiver stays in this
    // coroutine.
    auto [sender, receiver] = make_reply_channel(co_await asio::this_coro::executor);
    // A stop may have come between the door checks and here: then the call is not taken at all.
    if (!shared.register_pending_request(id, std::move(sender), context.start))
        co_return json_response(http::status::ok, bridge_stopped_body(), version);

    // The call is registered before it is handed over, so even an answer given from inside the
    // handler finds its entry. The method is copied because the time-out message needs it later;
    // the params are not needed again and are moved.
    auto emitted = shared.emit_bridge_request(BridgeRequest{id, call.method, std::move(call.params)});
    if (!emitted) {
        // The call was not taken, so no answer will come; without this the entry would stay in the
        // table until the bridge stops.
        shared.take_pending_request(id);
        co_return bridge_error_response(http::status::service_unavailable, "webview_unavailable",
                                        "could not reach the app window: " + emitted.error().message, version);
    }

    // The answer, the time-out, or the client going away, whichever comes first.
    auto outcome = co_await (receiver.wait_until(WakeSignal::Clock::now() + call.timeout) || session.until_peer_gone());
    // The index follows the order of the operands: 0 is the reply channel with its deadline, 1 is
    // the client going away.
    if (outcome.index() == 1) {
        shared.take_pending_request(id); // abandoned: whoever answers calls no longer runs it
        co_return std::nullopt;
    }
    ReplyWait waited = std::get<0>(std::move(outcome));
    switch (waited.outcome) {
    case ReplyOutcome::value:
        co_return json_response(http::status::ok, waited.value, version);
    case ReplyOutcome::dropped:
        co_return bridge_error_response(http::status::service_unavailable, "webview_unavailable",
                                        "the app window dropped the request", version);
    case ReplyOutcome::timed_out:
        break;
    }
    // Removing the entry comes before the last look at the channel. From here nobody else can take
    // the sender, so the poll below finds an answer that was sent just before.
    shared.take_pending_request(id);
    // An answer that won the race against the time-out still counts.
    if (auto late = receiver.poll())
        co_return json_response(http::status::ok, *late, version);
    // The message names the time-out after clamping, so a caller that asked for 50 ms reads 1000
    // ms.
    co_return bridge_error_response(http::status::gateway_timeout, "timeout",
                                    rpc_timeout_message(call.method, call.timeout), version);
}

// ---- /v1/events -------------------------------------------------------------

asio::awaitable<void> handle_events(const BridgeServerContext& context, const HttpRequest& request,
                                    HttpSession& session)
{
    // Subscribe before the response starts, so nothing emitted from here on is missed.
    auto subscription = context.shared->events().subscribe(co_await asio::this_coro::executor);
    // The callback copies the subscription handle instead of referring to this coroutine's local
    // variable, so it does not depend on that variable's lifetime.
    session.enter_streaming([subscription] { subscription->interrupt(); });
    // HEAD shares the route with GET, so the stream has to be told which of the two it is
    // answering.
    co_await bridge_event_stream(session, subscription, context.shared->options().keep_alive_interval,
                                 request.version(), request.method() == http::verb::head);
}

// ---- routing ----------------------------------------------------------------

// After the door checks and the body: every request here passed `check_request_head`.
asio::awaitable<std::optional<HttpResponse>> handle_request(const BridgeServerContext& context,
                                                            HttpRequest& request, HttpSession& session)
{
    unsigned version = request.version();
    // The route is worked out again because the head check passes on only a refusal or nothing,
    // not the route it found.
    switch (route_bridge_request(request.method(), request.target())) {
    case BridgeRoute::health:
        co_return json_response(http::status::ok, health_body(context.app_version, ::getpid()), version);
    case BridgeRoute::rpc:
        co_return co_await handle_rpc(context, request, session);
    case BridgeRoute::events:
        co_await handle_events(context, request, session);
        // The stream has done its own writing on the session, so there is no response left to
        // return.
        co_return std::nullopt;
    case BridgeRoute::not_found:
    case BridgeRoute::method_not_allowed:
        break;
    }
    // For the two routes that get here the check has no passing result: it gives 404 or 405.
    co_return check_request_head(context, request);
}

} // namespace

std::shared_ptr<const net_server::HttpRoutes> make_bridge_routes(BridgeServerContext context)
{
    auto routes = std::make_shared<net_server::HttpRoutes>();
    // This is a copy, since the options are constant, and it is read before the context is moved
    // away below.
    auto limits = context.shared->options().limits;
    // The cap is worked out anew each time routes are made, so each start applies the descriptor
    // budget afresh.
    limits.max_connections = net_server::within_descriptor_budget(limits.max_connections);
    auto shared_context = std::make_shared<const BridgeServerContext>(std::move(context));
    routes->check = [shared_context](const HttpRequest& head) { return check_request_head(*shared_context, head); };
    routes->handle = [shared_context](HttpRequest& request, HttpSession& session) {
        // The coroutine takes the context by reference, and only these closures own it, so the
        // routes must stay alive until each running request has finished.
        return handle_request(*shared_context, request, session);
    };
    routes->body_limit = RPC_BODY_LIMIT;
    routes->too_large = body_too_large_response;
    routes->body_failed = body_failed_response;
    routes->busy = [] {
        // Beast writes HTTP/1.1 as 11. It is fixed here because this callback receives no request
        // to take a version from.
        return bridge_error_response(http::status::service_unavailable, "busy", BUSY_MESSAGE, 11);
    };
    routes->limits = limits;
    return routes;
}

} // namespace zornes::agent_bridge
