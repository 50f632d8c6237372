#include "shell/scheme_handler.hpp"

#include "core/foundation/logger.hpp"

#include <string>

namespace zornes::shell {

SchemeHandler::SchemeHandler(const EmbeddedAssets& assets) : m_assets(assets) {}

void SchemeHandler::install(WebKitWebContext* context)
{
    webkit_web_context_register_uri_scheme(context, APP_SCHEME, on_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, APP_SCHEME);
}

void SchemeHandler::on_request(WebKitURISchemeRequest* request, gpointer self)
{
    try {
        static_cast<SchemeHandler*>(self)->serve(request);
    } catch (const std::exception& e) {
        log::error("[shell]", "serving {} failed: {}", webkit_uri_scheme_request_get_uri(request), e.what());
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

void SchemeHandler::serve(WebKitURISchemeRequest* request)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    auto file = m_assets.find(path);
    if (!file) {
        log::warn("[shell]", "no embedded file for {}", path);
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    gsize size = g_bytes_get_size(file->bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(file->bytes);
    g_bytes_unref(file->bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    std::string type(file->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace zornes::shell
