#pragma once
// One HTTP session (libsoup) for the shell's facilities: http and https only,
// certificates checked against the system's trust store, redirects followed.
// Main thread: requests start and finish on the GTK loop.

#include "core/foundation/result.hpp"
#include "shell/http_url.hpp"

#include <libsoup/soup.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zornes::shell {

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool has_body = false;
};

struct HttpResponse {
    unsigned status = 0;
    std::string status_text;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

using HttpDone = std::function<void(zornes::Result<HttpResponse>)>;

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Sends the request; `done` runs on the main thread once. `cancellable` may be null.
    void send(const HttpRequest& request, GCancellable* cancellable, HttpDone done);

private:
    static void on_finished(GObject* source, GAsyncResult* result, gpointer data);

    SoupSession* m_session;
};

} // namespace zornes::shell
