#pragma once
// The bridge's request handling without sockets: routing, the door checks
// (loopback guard, bearer token), the bodies of health and of every refusal,
// and the reading of a call's body. Pure functions; any thread.

#include "net_server/http_types.hpp"
#include "core/foundation/json.hpp"

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zornes::agent_bridge {

namespace http = boost::beast::http;
using net_server::empty_response;
using net_server::HttpRequest;
using net_server::HttpResponse;
using net_server::plain_text_response;

inline constexpr std::size_t RPC_BODY_LIMIT = 2 * 1024 * 1024;
inline constexpr std::chrono::milliseconds MIN_RPC_TIMEOUT{1'000};
inline constexpr std::chrono::milliseconds MAX_RPC_TIMEOUT{600'000};
inline constexpr int BRIDGE_PROTOCOL = 1;

enum class BridgeRoute { health, rpc, events, not_found, method_not_allowed };

/// The route of a request; HEAD counts as GET on the GET routes.
BridgeRoute route_bridge_request(http::verb method, std::string_view target);

/// A compact JSON response with sorted keys.
HttpResponse json_response(http::status status, const SortedJson& body, unsigned version);
/// {"error":{"code","message"},"ok":false} with its status.
HttpResponse bridge_error_response(http::status status, std::string_view code, std::string_view message,
                                   unsigned version);
/// 413 with the plain-text body-limit text.
HttpResponse body_too_large_response(unsigned version);
/// 400 with the plain-text text of a body that failed to arrive.
HttpResponse body_failed_response(std::string_view cause, unsigned version);

/// Refuses any `Origin` header, then a `Host` that is not a loopback name with the bound port.
std::optional<HttpResponse> check_loopback_request(const http::fields& headers, uint16_t port, unsigned version);
/// Refuses a missing or wrong "Bearer <token>" `Authorization` header.
std::optional<HttpResponse> check_bearer_token(const http::fields& headers, std::string_view token,
                                               unsigned version);

SortedJson health_body(std::string_view app_version, int64_t pid);

/// A call read out of a "/v1/rpc" body.
struct RpcCall {
    std::string method;
    SortedJson params;
    std::chrono::milliseconds timeout;
};

/// The call, or the 400 refusal of a body that is not JSON or has no string `method`.
std::variant<RpcCall, HttpResponse> parse_rpc_body(const std::string& body, std::chrono::milliseconds default_timeout,
                                                   unsigned version);

/// "`<method>` got no answer from the app within <ms> ms (is the main window still loading?)".
std::string rpc_timeout_message(std::string_view method, std::chrono::milliseconds timeout);

} // namespace zornes::agent_bridge
