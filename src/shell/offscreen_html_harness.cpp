#include "shell/offscreen_html_harness.hpp"

#include "core/fitness/html_fitness.hpp"
#include "core/foundation/bounded_json.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/hidden_web_view.hpp"
#include "shell/main_thread_job.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <memory>

namespace zornes::shell {

namespace {

/// Inline scripts and styles of the document run; nothing is fetched from anywhere.
constexpr const char* CONTENT_POLICY =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:";
/// The page title that carries the result, followed by the URI-encoded JSON.
constexpr std::string_view TITLE_PREFIX = "kz-fitness:";

/// The URI-encoded JSON the page titled itself with, or nothing.
using RenderDone = std::function<void(std::optional<std::string>)>;

/// One hidden web view rendering one document. Keeps itself alive until it has
/// reported; every step runs on the main thread.
class HarnessJob : public std::enable_shared_from_this<HarnessJob> {
public:
    HarnessJob(std::chrono::milliseconds timeout, RenderDone done) : m_timeout(timeout), m_done(std::move(done)) {}

    ~HarnessJob()
    {
        if (m_timer)
            g_source_remove(m_timer);
        if (m_view) {
            g_signal_handlers_disconnect_by_data(m_view.get(), this);
            webkit_web_view_terminate_web_process(m_view.get());
        }
    }

    void start(const std::string& page)
    {
        m_self = shared_from_this();
        auto context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
        auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
        auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new_with_settings(
            "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
            "enable-html5-local-storage", FALSE, "enable-html5-database", FALSE, "enable-page-cache", FALSE,
            "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-developer-extras", FALSE,
            nullptr));
        // The page itself and its framed document load; nothing navigates elsewhere.
        m_view = make_hidden_web_view(context.get(), session.get(), settings.get(), CONTENT_POLICY,
                                      FramedDocuments::Allowed);
        WebKitWebView* view = m_view.get();
        g_signal_connect(view, "notify::title", G_CALLBACK(on_title), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        m_timer = g_timeout_add(static_cast<guint>(m_timeout.count()), on_timeout, this);
        webkit_web_view_load_html(view, page.c_str(), nullptr);
    }

    /// Ends the job now, reporting no result.
    void cancel() { finish(std::nullopt); }

private:
    static void on_title(WebKitWebView* view, GParamSpec*, gpointer data)
    {
        const char* title = webkit_web_view_get_title(view);
        std::string_view text = title ? title : "";
        if (!text.starts_with(TITLE_PREFIX))
            return;
        // Decoded and parsed off this thread: the document decides how large it is.
        static_cast<HarnessJob*>(data)->finish(std::string(text.substr(TITLE_PREFIX.size())));
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
    {
        static_cast<HarnessJob*>(data)->finish(std::nullopt);
    }

    static gboolean on_timeout(gpointer data)
    {
        auto* job = static_cast<HarnessJob*>(data);
        job->m_timer = 0;
        job->finish(std::nullopt);
        return G_SOURCE_REMOVE;
    }

    /// Reports once, then lets the job go once the signal that ended it has returned.
    void finish(std::optional<std::string> message)
    {
        if (m_finished)
            return;
        m_finished = true;
        auto done = std::move(m_done);
        done(std::move(message));
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; },
            new std::shared_ptr<HarnessJob>(std::move(m_self)),
            [](gpointer self) { delete static_cast<std::shared_ptr<HarnessJob>*>(self); });
    }

    std::chrono::milliseconds m_timeout;
    RenderDone m_done;
    std::shared_ptr<HarnessJob> m_self;
    GObjectPtr<WebKitWebView> m_view;
    guint m_timer = 0;
    bool m_finished = false;
};

std::optional<Json> read_result(const std::string& encoded)
{
    gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
    auto parsed = parseBoundedJson(decoded ? decoded : "");
    g_free(decoded);
    return parsed && parsed->is_object() ? std::optional<Json>(std::move(*parsed)) : std::nullopt;
}

} // namespace

std::string harness_page(const std::string& document, const std::string& token)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>(function () {\n"
           "  var TOKEN = " + fitness::inlineScriptJson(token) + ";\n"
           "  var frame = document.createElement(\"iframe\");\n"
           "  frame.setAttribute(\"sandbox\", \"allow-scripts\");\n"
           "  frame.setAttribute(\"aria-hidden\", \"true\");\n"
           "  frame.tabIndex = -1;\n"
           "  frame.style.cssText = \"position:absolute;left:-10000px;top:0;width:1024px;height:768px;border:0\";\n"
           "  var done = false;\n"
           "  window.addEventListener(\"message\", function (event) {\n"
           "    var data = event.data;\n"
           "    if (done || event.source !== frame.contentWindow || !data || data.type !== \"" +
        std::string(fitness::HTML_RESULT_TYPE) + "\" || data.token !== TOKEN) return;\n"
           "    done = true;\n"
           "    var out = { type: data.type, token: data.token, results: Array.isArray(data.results) ? data.results : [] };\n"
           "    if (data.uncaught !== undefined) out.uncaught = String(data.uncaught);\n"
           "    frame.remove();\n"
           "    document.title = \"" + std::string(TITLE_PREFIX) + "\" + encodeURIComponent(JSON.stringify(out));\n"
           "  });\n"
           "  frame.srcdoc = " + fitness::inlineScriptJson(document) + ";\n"
           "  document.body.appendChild(frame);\n"
           "})();</script></body></html>";
}

boost::asio::awaitable<std::optional<Json>> OffscreenHtmlHarness::render(std::string document, std::string token,
    std::chrono::milliseconds timeout, CancelSignal signal)
{
    std::function<std::shared_ptr<HarnessJob>(RenderDone)> make = [timeout, page = harness_page(document, token)](
                                                                      RenderDone done) {
        auto job = std::make_shared<HarnessJob>(timeout, std::move(done));
        job->start(page);
        return job;
    };
    auto rendering = await_main_thread_job<std::optional<std::string>>(std::move(make), std::move(signal));
    std::optional<std::string> encoded = co_await std::move(rendering);
    if (!encoded)
        co_return std::nullopt;
    auto reading = m_reader.run([encoded = std::move(*encoded)] { return read_result(encoded); });
    co_return co_await std::move(reading);
}

} // namespace zornes::shell
