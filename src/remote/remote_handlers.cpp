#include "remote/remote_handlers.hpp"

#include "net_server/constant_time.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace zornes::remote {

namespace {

constexpr std::string_view VARY = "origin, access-control-request-method, access-control-request-headers";

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// True when the comma-separated header holds the token, ignoring case.
bool header_lists(const HttpRequest& request, http::field field, std::string_view token)
{
    auto it = request.find(field);
    if (it == request.end())
        return false;
    std::string value = lower(it->value());
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        std::string_view item = std::string_view(value).substr(start, end == std::string::npos ? end : end - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (item == token)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

HttpResponse upgrade_refusal(http::status status, std::string reason, unsigned version)
{
    return net_server::plain_text_response(status, std::move(reason), version);
}

} // namespace

RemoteRoute route_remote_request(http::verb method, std::string_view target)
{
    std::string_view path = target.substr(0, target.find('?'));
    if (path != "/controller" && path != "/ws")
        return RemoteRoute::not_found;
    if (method != http::verb::get && method != http::verb::head)
        return RemoteRoute::method_not_allowed;
    return path == "/ws" ? RemoteRoute::relay : RemoteRoute::controller;
}

bool is_preflight(const HttpRequest& request)
{
    return request.method() == http::verb::options && request.find(http::field::origin) != request.end() &&
           request.find(http::field::access_control_request_method) != request.end();
}

HttpResponse preflight_response(unsigned version)
{
    HttpResponse response = net_server::empty_response(http::status::ok, version);
    response.set(http::field::access_control_allow_origin, "*");
    response.set(http::field::access_control_allow_methods, "*");
    response.set(http::field::access_control_allow_headers, "*");
    response.set(http::field::vary, VARY);
    return response;
}

void apply_cross_origin_headers(HttpResponse& response)
{
    if (response.find(http::field::access_control_allow_methods) != response.end())
        return; // a preflight answer carries its own
    response.set(http::field::access_control_allow_origin, "*");
    response.set(http::field::access_control_expose_headers, "*");
    response.set(http::field::vary, VARY);
}

std::optional<HttpResponse> check_pairing_token(std::string_view target, std::string_view pairing_token,
                                              unsigned version)
{
    auto url = boost::urls::parse_origin_form(target);
    if (url) {
        auto params = url->params();
        auto found = params.find("token");
        if (found != params.end() && (*found).has_value &&
            net_server::constant_time_equal((*found).value, pairing_token))
            return std::nullopt;
    }
    return net_server::empty_response(http::status::forbidden, version);
}

std::optional<HttpResponse> check_websocket_upgrade(const HttpRequest& request)
{
    unsigned version = request.version();
    if (request.method() != http::verb::get)
        return upgrade_refusal(http::status::method_not_allowed, "WebSocket requests must use GET", version);
    if (!header_lists(request, http::field::connection, "upgrade"))
        return upgrade_refusal(http::status::bad_request, "the Connection header does not name upgrade", version);
    if (!header_lists(request, http::field::upgrade, "websocket"))
        return upgrade_refusal(http::status::bad_request, "the Upgrade header does not name websocket", version);
    auto key_version = request.find(http::field::sec_websocket_version);
    if (key_version == request.end() || key_version->value() != "13")
        return upgrade_refusal(http::status::bad_request, "the Sec-WebSocket-Version header is not 13", version);
    if (request.find(http::field::sec_websocket_key) == request.end())
        return upgrade_refusal(http::status::bad_request, "the Sec-WebSocket-Key header is missing", version);
    if (version < 11)
        return upgrade_refusal(http::status::upgrade_required, "this connection cannot be upgraded", version);
    return std::nullopt;
}

HttpResponse controller_response(const std::optional<std::string>& page, unsigned version)
{
    if (!page)
        return net_server::empty_response(http::status::not_found, version);
    HttpResponse response{http::status::ok, version};
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.body() = *page;
    response.prepare_payload();
    return response;
}

} // namespace zornes::remote
