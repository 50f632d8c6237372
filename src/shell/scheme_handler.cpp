#include "shell/scheme_handler.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/slice_watchdog.hpp"
#include "core/tools/generated_file_store.hpp"
#include "shell/generated_file_stream.hpp"

#include <libsoup/soup.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zornes::shell {

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what)
{
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", what.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

/// A preview is a sandbox of its own even when shown outside a sandboxed frame: no origin, so no
/// storage, cookies or reads of the app; scripts, forms, pop-ups and dialogs at most (a frame's
/// own sandbox narrows that). It loads what its page names over http(s), inline and data
/// resources and the produced files, but no document of the app.
constexpr const char* PREVIEW_POLICY =
    "sandbox allow-scripts allow-forms allow-popups allow-modals; "
    "default-src http: https: data: blob: zornes://files 'unsafe-inline' 'unsafe-eval'";

using Headers = std::vector<std::pair<const char*, const char*>>;

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        const std::string& content_type, const Headers& headers = {})
{
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    if (!headers.empty()) {
        SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers)
            soup_message_headers_append(soup_headers, name, value);
        // The response takes the headers.
        webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& content_type,
                       const Headers& headers = {})
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_with_stream(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), content_type, headers);
    g_object_unref(stream);
}

} // namespace

SchemeHandler::SchemeHandler(const EmbeddedAssets& assets, std::filesystem::path generated_files,
                             std::shared_ptr<const artifacts::PreviewDocuments> previews)
    : m_assets(assets), m_generated_files(std::move(generated_files)), m_previews(std::move(previews))
{
    if (!m_previews)
        throw std::logic_error("the scheme needs the preview documents");
}

bool SchemeHandler::serve_preview(WebKitURISchemeRequest* request)
{
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(artifacts::PREVIEW_ORIGIN))
        return false;
    auto html = m_previews->find(uri);
    if (!html) {
        finish_not_found(request, "preview");
        return true;
    }
    // The bytes stay with the shared document until the response is done with them.
    auto* held = new std::shared_ptr<const std::string>(html);
    GBytes* bytes = g_bytes_new_with_free_func(
        html->data(), html->size(), [](gpointer owned) { delete static_cast<std::shared_ptr<const std::string>*>(owned); },
        held);
    // The page that opened the document may read it back; a preview, having no origin, may not.
    // The page's text is UTF-8, as the string it was in; a page that names no charset reads as one.
    finish_with_bytes(request, bytes, "text/html; charset=utf-8",
                      {{"Content-Security-Policy", PREVIEW_POLICY},
                       {"Access-Control-Allow-Origin", APP_ORIGIN},
                       {"Cache-Control", "no-store"}});
    g_bytes_unref(bytes);
    return true;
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
    core::watchdog::SliceLabel named("scheme", webkit_uri_scheme_request_get_path(request));
    if (serve_generated_file(request) || serve_preview(request))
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
