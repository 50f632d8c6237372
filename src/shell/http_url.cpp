#include "shell/http_url.hpp"

#include <glib.h>

namespace zornes::shell {

bool is_http_url(const std::string& url, bool https_only)
{
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    const char* host = g_uri_get_host(uri);
    bool ok = host && *host && (scheme == "https" || (!https_only && scheme == "http"));
    g_uri_unref(uri);
    return ok;
}

} // namespace zornes::shell
