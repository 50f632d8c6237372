#include "shell/scheme_handler.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/slice_watchdog.hpp"
#include "core/tools/generated_file_store.hpp"
#include "shell/generated_file_stream.hpp"
#include "shell/page_transfer_requests.hpp"
#include "shell/scheme_response.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zornes::shell {

namespace {

/// A preview is a sandbox of its own even when shown outside a sandboxed frame: no origin, so no
/// storage, cookies or reads of the app; scripts, forms, pop-ups and dialogs at most (a frame's
/// own sandbox narrows that). It loads what its page names over http(s), inline and data
/// resources and the produced files, but no document of the app.
constexpr const char* PREVIEW_POLICY =
    "sandbox allow-scripts allow-forms allow-popups allow-modals; "
    "default-src http: https: data: blob: zornes://files 'unsafe-inline' 'unsafe-eval'";

} // namespace

SchemeHandler::SchemeHandler(const EmbeddedAssets& assets, std::filesystem::path generated_files,
                             std::shared_ptr<const artifacts::PreviewDocuments> previews,
                             std::shared_ptr<PageTransfers> transfers, std::string secret)
    : m_assets(assets), m_generated_files(std::move(generated_files)), m_previews(std::move(previews)),
      m_transfers(std::move(transfers)), m_secret(std::move(secret))
{
    if (!m_previews || !m_transfers)
        throw std::logic_error("the scheme needs the preview documents and the page transfers");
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
        finish_with_error(request, G_IO_ERROR_FAILED, "internal error");
    }
}

void SchemeHandler::serve(WebKitURISchemeRequest* request)
{
    core::watchdog::SliceLabel named("scheme", webkit_uri_scheme_request_get_path(request));
    if (serve_page_transfer(request, m_transfers, m_secret) || serve_generated_file(request) || serve_preview(request))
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
