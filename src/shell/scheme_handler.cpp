#include "shell/scheme_handler.hpp"

#include "core/foundation/logger.hpp"
#include "core/tools/generated_file_store.hpp"
#include "shell/generated_file_stream.hpp"

#include <string>

namespace zornes::shell {

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what)
{
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", what.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        const std::string& content_type)
{
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& content_type)
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_with_stream(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), content_type);
    g_object_unref(stream);
}

} // namespace

SchemeHandler::SchemeHandler(const EmbeddedAssets& assets, std::filesystem::path generated_files)
    : m_assets(assets), m_generated_files(std::move(generated_files))
{
}

bool SchemeHandler::serve_generated_file(WebKitURISchemeRequest* request)
{
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(tools::GENERATED_FILES_ORIGIN))
        return false;
    std::string_view id = uri.substr(tools::GENERATED_FILES_ORIGIN.size());
    id = id.substr(0, id.find_first_of("?#"));
    auto file = openGeneratedFile(m_generated_files, id);
    if (!file) {
        finish_not_found(request, std::string(id));
        return true;
    }
    finish_with_stream(request, file->stream.get(), file->length, file->contentType);
    return true;
}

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
    if (serve_generated_file(request))
        return;
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    auto file = m_assets.find(path);
    if (!file) {
        log::warn("[shell]", "no embedded file for {}", path);
        finish_not_found(request, path);
        return;
    }
    finish_with_bytes(request, file->bytes, std::string(file->content_type));
    g_bytes_unref(file->bytes);
}

} // namespace zornes::shell
