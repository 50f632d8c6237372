/*
 * Builds the WebKit response or error that ends a scheme request. Bytes are wrapped in a memory
 * stream and take the same path as streams. Whatever is created here is released here once WebKit
 * has been handed it, while the caller keeps its own reference to the stream or bytes.
 */
#include "shell/scheme_response.hpp"

#include <libsoup/soup.h>

namespace zornes::shell {

// The status is always 200; failures go through finish_with_error() instead.
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        const std::string& content_type, const Headers& headers)
{
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    if (!headers.empty()) {
        SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // libsoup copies name and value, so the pointers in `headers` need to live only for this
        // call.
        for (const auto& [name, value] : headers)
            soup_message_headers_append(soup_headers, name, value);
        // The response takes the headers.
        webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& content_type,
                       const Headers& headers)
{
    // The stream takes its own reference to the bytes, so the caller may unref them right after
    // this returns.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_with_stream(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), content_type, headers);
    g_object_unref(stream);
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& what)
{
    GError* error = g_error_new_literal(G_IO_ERROR, code, what.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what)
{
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found: " + what);
}

} // namespace zornes::shell
