#include "shell/http_client.hpp"

#include <memory>

namespace zornes::shell {

namespace {

struct Exchange {
    SoupMessage* message;
    HttpDone done;
};

zornes::Error http_error(std::string text)
{
    return zornes::Error{"http", std::move(text)};
}

} // namespace

HttpClient::HttpClient() : m_session(soup_session_new()) {}

HttpClient::~HttpClient()
{
    soup_session_abort(m_session);
    g_object_unref(m_session);
}

void HttpClient::send(const HttpRequest& request, GCancellable* cancellable, HttpDone done)
{
    if (!is_http_url(request.url, false)) {
        done(http_error("not an http or https address: " + request.url));
        return;
    }
    SoupMessage* message = soup_message_new(request.method.c_str(), request.url.c_str());
    if (!message) {
        done(http_error("invalid address: " + request.url));
        return;
    }
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    for (const auto& [name, value] : request.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (request.has_body) {
        GBytes* body = g_bytes_new(request.body.data(), request.body.size());
        const char* type = soup_message_headers_get_content_type(headers, nullptr);
        soup_message_set_request_body_from_bytes(message, type ? nullptr : "text/plain;charset=UTF-8", body);
        g_bytes_unref(body);
    }
    auto* exchange = new Exchange{message, std::move(done)};
    soup_session_send_and_read_async(m_session, message, G_PRIORITY_DEFAULT, cancellable, on_finished, exchange);
}

void HttpClient::on_finished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(data));
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (!body) {
        std::string text = error ? error->message : "request failed";
        bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error)
            g_error_free(error);
        g_object_unref(exchange->message);
        exchange->done(http_error(cancelled ? "request cancelled" : text));
        return;
    }
    HttpResponse response;
    response.status = soup_message_get_status(exchange->message);
    const char* reason = soup_message_get_reason_phrase(exchange->message);
    response.status_text = reason ? reason : "";
    char* final_url = g_uri_to_string(soup_message_get_uri(exchange->message));
    response.url = final_url ? final_url : "";
    g_free(final_url);
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(exchange->message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        response.headers.emplace_back(name, value);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
    response.body.assign(bytes ? bytes : "", size);
    g_bytes_unref(body);
    g_object_unref(exchange->message);
    exchange->done(ok(std::move(response)));
}

} // namespace zornes::shell
