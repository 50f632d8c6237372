#pragma once
// Serves the app's own scheme, "zornes://app/<path>", from the embedded user
// interface, and registers the scheme as secure and CORS-enabled, which the
// pages need for their storage, workers and crypto. Main thread; install it
// before any web view loads.

#include "shell/embedded_assets.hpp"

#include <webkit/webkit.h>

namespace zornes::shell {

inline constexpr const char* APP_SCHEME = "zornes";
inline constexpr const char* APP_ORIGIN = "zornes://app";

class SchemeHandler {
public:
    explicit SchemeHandler(const EmbeddedAssets& assets);

    void install(WebKitWebContext* context);

private:
    static void on_request(WebKitURISchemeRequest* request, gpointer self);
    void serve(WebKitURISchemeRequest* request);

    const EmbeddedAssets& m_assets;
};

} // namespace zornes::shell
