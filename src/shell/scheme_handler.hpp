#pragma once
// Serves the app's own scheme: "zornes://app/<path>" from the embedded user
// interface, "zornes://files/<id>" from the produced files the core keeps in
// the data folder, "zornes://preview/<id>" from the documents the page opened
// for its preview frames, and the page channels' large texts
// ("zornes://app/.channel/", page_transfer_requests.hpp), each with a policy of its own: sandboxed without the
// app's origin wherever it is shown, free to load what it names over http(s)
// and the produced files, never the app's own documents. It registers the scheme as secure and CORS-enabled, which the
// pages need for their storage, workers and crypto. Main thread; install it
// before any web view loads.

#include "core/artifacts/preview_documents.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/page_transfers.hpp"

#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zornes::shell {

inline constexpr const char* APP_SCHEME = "zornes";
inline constexpr const char* APP_ORIGIN = "zornes://app";

class SchemeHandler {
public:
    /// `generated_files`: the folder the core keeps produced files in.
    /// `previews`: the documents of the preview frames.
    /// `transfers`, `secret`: the page channels' large texts and this launch's page secret.
    SchemeHandler(const EmbeddedAssets& assets, std::filesystem::path generated_files,
                  std::shared_ptr<const artifacts::PreviewDocuments> previews,
                  std::shared_ptr<PageTransfers> transfers, std::string secret);

    void install(WebKitWebContext* context);

private:
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void serve(WebKitURISchemeRequest* request);
    /// Answers "zornes://files/<id>"; false when the address is not one.
    bool serve_generated_file(WebKitURISchemeRequest* request);
    /// Answers "zornes://preview/<id>"; false when the address is not one.
    bool serve_preview(WebKitURISchemeRequest* request);

    const EmbeddedAssets& m_assets;
    std::filesystem::path m_generated_files;
    std::shared_ptr<const artifacts::PreviewDocuments> m_previews;
    std::shared_ptr<PageTransfers> m_transfers;
    std::string m_secret;
};

} // namespace zornes::shell
