#pragma once
// How the app's scheme finishes a request: with a stream or bytes and their
// headers, or with an error. Main thread.

#include <webkit/webkit.h>

#include <string>
#include <utility>
#include <vector>

namespace zornes::shell {

using Headers = std::vector<std::pair<const char*, const char*>>;

void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                        const std::string& content_type, const Headers& headers = {});
void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& content_type,
                       const Headers& headers = {});
/// Fails the request with `code` (a G_IO_ERROR) and `what`.
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& what);
void finish_not_found(WebKitURISchemeRequest* request, const std::string& what);

} // namespace zornes::shell
