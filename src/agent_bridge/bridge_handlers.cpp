/*
 * Decides from plain values how a bridge request is treated: which route it names, whether its
 * headers let it in, and what its JSON body asks for. The two header checks return nullopt to let
 * a request pass and a finished refusal otherwise, so the caller can send the result as it is.
 * They read values through header_text, whose empty result for a missing or malformed header
 * matches no accepted host or scheme. Refusals are JSON, except for bodies that are too large or
 * fail to arrive, which get plain text.
 */
#include "agent_bridge/bridge_handlers.hpp"

#include "core/foundation/bounded_json.hpp"
#include "net_server/constant_time.hpp"

#include <boost/beast/http/field.hpp>

#include <algorithm>
#include <cctype>

namespace zornes::agent_bridge {

namespace {

constexpr std::string_view UNAUTHORIZED_MESSAGE =
    "missing or stale bearer token \xE2\x80\x94 re-read ~/.kestrivel-zornes/agent-bridge.json";

// A header's text, or empty when missing or holding a byte outside visible ASCII and tab.
std::string header_text(const http::fields& headers, http::field name)
{
    auto it = headers.find(name);
    if (it == headers.end())
        return {};
    std::string_view value = it->value();
    bool visible = std::all_of(value.begin(), value.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Space to tilde and tab pass. One other byte empties the whole value instead of being cut
        // out, so a damaged header cannot shrink into an accepted one.
        return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
    });
    return visible ? std::string(value) : std::string();
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, because std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts are needed because std::tolower is undefined for negative char values.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

BridgeRoute route_bridge_request(http::verb method, std::string_view target)
{
    // Without a question mark, find gives npos and substr keeps the whole target. So
    // /v1/events?x=1 matches the events route, while /v1/events/ with a trailing slash does not.
    std::string_view path = target.substr(0, target.find('?'));
    bool get = method == http::verb::get || method == http::verb::head;
    if (path == "/v1/health")
        return get ? BridgeRoute::health : BridgeRoute::method_not_allowed;
    if (path == "/v1/events")
        return get ? BridgeRoute::events : BridgeRoute::method_not_allowed;
    // A known path with the wrong verb is told apart from an unknown path: DELETE on /v1/rpc ends
    // as 405, DELETE on /v1/other as 404.
    if (path == "/v1/rpc")
        return method == http::verb::post ? BridgeRoute::rpc : BridgeRoute::method_not_allowed;
    return BridgeRoute::not_found;
}

HttpResponse json_response(http::status status, const SortedJson& body, unsigned version)
{
    HttpResponse response{status, version};
    response.set(http::field::content_type, "application/json");
    response.body() = dumpJson(body);
    // This sets Content-Length from the body, so it has to come after the body is filled in.
    response.prepare_payload();
    return response;
}

HttpResponse bridge_error_response(http::status status, std::string_view code, std::string_view message,
                                   unsigned version)
{
    SortedJson body{{"error", {{"code", code}, {"message", message}}}, {"ok", false}};
    return json_response(status, body, version);
}

HttpResponse body_too_large_response(unsigned version)
{
    return plain_text_response(http::status::payload_too_large,
                          "Failed to buffer the request body: length limit exceeded", version);
}

HttpResponse body_failed_response(std::string_view cause, unsigned version)
{
    return plain_text_response(http::status::bad_request, "Failed to buffer the request body: " + std::string(cause),
                          version);
}

std::optional<HttpResponse> check_loopback_request(const http::fields& headers, uint16_t port, unsigned version)
{
    // Presence alone refuses the request, even with an empty value. header_text could not be used
    // here, since it returns the same for an empty and a missing header.
    if (headers.find(http::field::origin) != headers.end())
        return bridge_error_response(http::status::forbidden, "forbidden",
                                     "browser-originated requests are not accepted", version);
    std::string host = header_text(headers, http::field::host);
    // The port is part of the match. With port 47821, LOCALHOST:47821 passes, while localhost
    // alone or localhost:80 is refused.
    std::string suffix = ":" + std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"})
        if (equals_ignoring_ascii_case(host, std::string(name) + suffix))
            return std::nullopt;
    return bridge_error_response(http::status::forbidden, "forbidden", "Host must be a loopback address", version);
}

std::optional<HttpResponse> check_bearer_token(const http::fields& headers, std::string_view token,
                                               unsigned version)
{
    constexpr std::string_view SCHEME = "Bearer ";
    std::string value = header_text(headers, http::field::authorization);
    // The prefix test comes first so that substr starts inside the value. It is case-sensitive and
    // includes the space, so a lower-case bearer is refused.
    if (value.starts_with(SCHEME) && net_server::constant_time_equal(std::string_view(value).substr(SCHEME.size()), token))
        return std::nullopt;
    return bridge_error_response(http::status::unauthorized, "unauthorized", UNAUTHORIZED_MESSAGE, version);
}

SortedJson health_body(std::string_view app_version, int64_t pid)
{
    return SortedJson{{"app", "kestrivel-zornes-taveo"},
                      {"appVersion", app_version},
                      {"ok", true},
                      {"pid", pid},
                      {"protocol", BRIDGE_PROTOCOL}};
}

std::variant<RpcCall, HttpResponse> parse_rpc_body(const std::string& body, std::chrono::milliseconds default_timeout,
                                                   unsigned version)
{
    // Nesting is limited while parsing: a deeply nested body is refused before anything copies it.
    auto read = parseBoundedSortedJson(body);
    if (!read)
        return bridge_error_response(http::status::bad_request, "bad_request", "invalid JSON: " + read.error().message,
                                     version);
    SortedJson parsed = std::move(*read);
    // The order matters: the lookups are valid only on an object, and the string test keeps the
    // later get from throwing.
    if (!parsed.is_object() || !parsed.contains("method") || !parsed["method"].is_string())
        return bridge_error_response(http::status::bad_request, "bad_request", "missing string field `method`",
                                     version);

    RpcCall call;
    call.method = parsed["method"].get<std::string>();
    auto params = parsed.find("params");
    // Missing params become an empty object, but an explicit null is passed on as null.
    call.params = params != parsed.end() ? std::move(*params) : SortedJson::object();
    // The default is used as configured; the clamp below applies only to a value the caller sent.
    call.timeout = default_timeout;
    auto timeout = parsed.find("timeoutMs");
    // Only whole numbers from 0 up count. A timeoutMs of -5, 1.5 or "5000" is not refused but
    // leaves the default in place.
    if (timeout != parsed.end() && (timeout->is_number_unsigned() ||
                                    (timeout->is_number_integer() && timeout->get<int64_t>() >= 0))) {
        uint64_t asked = timeout->get<uint64_t>();
        // With limits of 1000 and 600000, 50 becomes 1000, 90000 stays, and 10000000 becomes
        // 600000. Working unsigned keeps values beyond the int64_t range from turning negative
        // before the clamp.
        uint64_t clamped = std::clamp<uint64_t>(asked, MIN_RPC_TIMEOUT.count(), MAX_RPC_TIMEOUT.count());
        call.timeout = std::chrono::milliseconds(clamped);
    }
    return call;
}

std::string rpc_timeout_message(std::string_view method, std::chrono::milliseconds timeout)
{
    std::string message = "`";
    message.append(method).append("` got no answer from the app within ");
    message.append(std::to_string(timeout.count())).append(" ms (is the main window still loading?)");
    return message;
}

} // namespace zornes::agent_bridge
