#pragma once
// The remote server's request handling without sockets: routing, the
// cross-origin layer, the pairing-token check, the relay's upgrade checks, and the
// controller page response. Pure functions; any thread.

#include "net_server/http_types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zornes::remote {

using net_server::HttpRequest;
using net_server::HttpResponse;
namespace http = boost::beast::http;

enum class RemoteRoute { controller, relay, not_found, method_not_allowed };

/// The route of a request; HEAD counts as GET.
RemoteRoute route_remote_request(http::verb method, std::string_view target);

/// A browser's preflight: OPTIONS with `Origin` and `Access-Control-Request-Method`.
bool is_preflight(const HttpRequest& request);
/// The cross-origin layer's own answer to a preflight: any origin, method and header.
HttpResponse preflight_response(unsigned version);
/// The headers the cross-origin layer adds to every other response.
void apply_cross_origin_headers(HttpResponse& response);

/// 403 with an empty body unless the query's `token` equals the pairing token; both routes ask it.
std::optional<HttpResponse> check_pairing_token(std::string_view target, std::string_view pairing_token,
                                              unsigned version);
/// The WebSocket upgrade checks: 405 for another method, 400 for a missing or wrong header, 426 below HTTP/1.1.
std::optional<HttpResponse> check_websocket_upgrade(const HttpRequest& request);

/// The controller page as HTML, or 404 when the application holds none.
HttpResponse controller_response(const std::optional<std::string>& page, unsigned version);

} // namespace zornes::remote
