#pragma once
// The HTTP message types of both servers and the plain responses they share.
// Pure; any thread.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>

namespace zornes::net_server {

namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

/// A status with an empty body (404, 405, 403 of the relay).
inline HttpResponse empty_response(http::status status, unsigned version)
{
    HttpResponse response{status, version};
    response.prepare_payload();
    return response;
}

/// A status with a plain-text body.
inline HttpResponse plain_text_response(http::status status, std::string body, unsigned version)
{
    HttpResponse response{status, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

} // namespace zornes::net_server
