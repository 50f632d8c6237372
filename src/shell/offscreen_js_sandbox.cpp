#include "shell/offscreen_js_sandbox.hpp"

#include "core/foundation/bounded_json.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/hidden_web_view.hpp"
#include "shell/main_thread_job.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <memory>

namespace zornes::shell {

namespace {

using tools::code::JavaScriptAnswer;
using tools::code::JavaScriptRun;

/// Only evaluation of the run's own code; no script, style, image, font, frame or connection loads.
constexpr const char* JS_SANDBOX_POLICY = "default-src 'none'; script-src 'unsafe-eval'";
constexpr const char* JS_SANDBOX_PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
/// Where a request that got past the policy would go: a discard port nobody listens on.
constexpr const char* JS_SANDBOX_DEAD_PROXY = "http://127.0.0.1:9";
/// How long a failed evaluation waits for the web process's end, which explains it better (a memory kill).
constexpr guint JS_SANDBOX_TERMINATION_GRACE_MS = 500;
/// The body of the async function that runs the code: its arguments are `code`, `variables` (JSON text) and the
/// console's bounds `maxLines` and `maxLength`, its answer the outcome as JSON text. `console.log` and
/// `console.error` keep their lines up to the bounds and count the rest; the other console methods do nothing.
constexpr const char* JS_SANDBOX_RUNNER = R"js(
const values = JSON.parse(variables);
const names = Object.keys(values);
const lines = [];
let dropped = 0;
const show = (value) => {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
};
const writer = (level) => (...args) => {
  if (lines.length >= maxLines) {
    dropped += 1;
    return;
  }
  const text = args.map(show).join(" ");
  lines.push([level, text.length > maxLength ? text.slice(0, maxLength) + "…" : text]);
};
const forwarder = { log: writer("log"), error: writer("error"), warn() {}, info() {}, debug() {} };
const parameters = names.includes("console") ? names : ["console", ...names];
const given = parameters.map((name) => (name === "console" && !names.includes("console") ? forwarder : values[name]));
const answer = (outcome) => JSON.stringify({ ...outcome, console: lines, consoleDropped: dropped });
try {
  const AsyncFunction = (async () => {}).constructor;
  const body = new AsyncFunction(...parameters, '"use strict";\n' + code);
  const value = await body(...given);
  try {
    return answer({ success: true, result: value === undefined ? null : value });
  } catch {
    return answer({ success: true, result: String(value) });
  }
} catch (error) {
  return answer({ success: false, error: error instanceof Error ? error.message : String(error) });
}
)js";

using RunDone = std::function<void(JavaScriptAnswer)>;

JavaScriptAnswer sandboxFailure(std::string error)
{
    return JavaScriptAnswer{false, nullptr, std::move(error)};
}

/// The console lines of a run's answer, held to the bounds the runner was given.
void readConsole(const Json& outcome, JavaScriptAnswer& answer)
{
    auto lines = outcome.find("console");
    if (lines != outcome.end() && lines->is_array()) {
        for (const auto& line : *lines) {
            if (answer.console.size() >= tools::code::CONSOLE_LINES_KEPT) {
                ++answer.consoleDropped;
                continue;
            }
            if (line.is_array() && line.size() == 2 && line[0].is_string() && line[1].is_string())
                answer.console.push_back({line[0] == "error", line[1].get<std::string>()});
        }
    }
    auto dropped = outcome.find("consoleDropped");
    if (dropped != outcome.end() && dropped->is_number_unsigned())
        answer.consoleDropped += dropped->get<std::size_t>();
}

/// One hidden web view running one piece of code. Keeps itself alive until it has reported; every step
/// runs on the main thread.
class SandboxJob : public std::enable_shared_from_this<SandboxJob> {
public:
    SandboxJob(JavaScriptRun run, RunDone done) : m_run(std::move(run)), m_done(std::move(done)) {}

    ~SandboxJob()
    {
        if (m_timer)
            g_source_remove(m_timer);
        if (m_grace)
            g_source_remove(m_grace);
        g_cancellable_cancel(m_calling.get());
        if (m_view) {
            g_signal_handlers_disconnect_by_data(m_view.get(), this);
            webkit_web_view_terminate_web_process(m_view.get());
        }
    }

    void start()
    {
        m_self = shared_from_this();
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(memory, JS_SANDBOX_MEMORY_LIMIT_MB);
        webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
        webkit_memory_pressure_settings_set_poll_interval(memory, 0.5);
        auto context = GObjectPtr<WebKitWebContext>::adopt(
            WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr)));
        webkit_memory_pressure_settings_free(memory);
        auto session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(JS_SANDBOX_DEAD_PROXY, nullptr);
        webkit_network_session_set_proxy_settings(session.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
        auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new_with_settings(
            "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
            "enable-html5-local-storage", FALSE, "enable-html5-database", FALSE, "enable-page-cache", FALSE,
            "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-developer-extras", FALSE,
            "enable-dns-prefetching", FALSE, nullptr));
        m_view = make_hidden_web_view(context.get(), session.get(), settings.get(), JS_SANDBOX_POLICY,
                                      FramedDocuments::Refused);
        WebKitWebView* view = m_view.get();
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        m_timer = g_timeout_add(static_cast<guint>(m_run.timeout.count()), on_timeout, this);
        webkit_web_view_load_html(view, JS_SANDBOX_PAGE, nullptr);
    }

    /// Ends the job now; the awaiting side reports the cancellation.
    void cancel() { finish(sandboxFailure("Aborted")); }

private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<SandboxJob*>(data)->evaluate();
    }

    /// Runs the code once the blank page, with its policy, has loaded.
    void evaluate()
    {
        if (m_evaluating || m_finished)
            return;
        m_evaluating = true;
        gchar* code = g_utf8_make_valid(m_run.code.c_str(), static_cast<gssize>(m_run.code.size()));
        const std::string variables = m_run.variables.dump(-1, ' ', false, Json::error_handler_t::replace);
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "code", g_variant_new_take_string(code));
        g_variant_builder_add(&arguments, "{sv}", "variables", g_variant_new_string(variables.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "maxLines",
            g_variant_new_uint32(static_cast<guint32>(tools::code::CONSOLE_LINES_KEPT)));
        g_variant_builder_add(&arguments, "{sv}", "maxLength",
            g_variant_new_uint32(static_cast<guint32>(tools::code::CONSOLE_LINE_LENGTH)));
        m_calling = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
        webkit_web_view_call_async_javascript_function(m_view.get(), JS_SANDBOX_RUNNER, -1,
            g_variant_builder_end(&arguments), nullptr, "zornes-sandbox://run", m_calling.get(), on_evaluated,
            new std::weak_ptr<SandboxJob>(weak_from_this()));
    }

    static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<std::weak_ptr<SandboxJob>> held(static_cast<std::weak_ptr<SandboxJob>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        auto job = held->lock();
        JavaScriptAnswer answer;
        if (!value) {
            answer = sandboxFailure(error && error->message ? error->message : "The JavaScript run gave no answer.");
            if (error)
                g_error_free(error);
            if (job)
                job->finishAfterGrace(std::move(answer));
            return;
        } else {
            gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
            auto parsed = parseBoundedJson(text ? text : "");
            g_free(text);
            if (parsed && parsed->is_object()) {
                answer = JavaScriptAnswer{parsed->value("success", false), parsed->value("result", Json(nullptr)),
                    parsed->value("error", std::string())};
                readConsole(*parsed, answer);
            } else
                answer = sandboxFailure("The JavaScript run's answer could not be read.");
            g_object_unref(value);
        }
        if (error)
            g_error_free(error);
        if (job)
            job->finish(std::move(answer));
    }

    /// A call that failed because its process ended is reported with the process's reason instead.
    void finishAfterGrace(JavaScriptAnswer answer)
    {
        if (m_finished || m_grace)
            return;
        m_pending = std::move(answer);
        m_grace = g_timeout_add(JS_SANDBOX_TERMINATION_GRACE_MS, [](gpointer data) {
            auto* job = static_cast<SandboxJob*>(data);
            job->m_grace = 0;
            job->finish(std::move(job->m_pending));
            return G_SOURCE_REMOVE;
        }, this);
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
    {
        auto* job = static_cast<SandboxJob*>(data);
        if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
            job->finish(sandboxFailure("The JavaScript run was stopped: it used more than " +
                std::to_string(JS_SANDBOX_MEMORY_LIMIT_MB) + " MB of memory."));
        else
            job->finish(sandboxFailure("The JavaScript sandbox stopped unexpectedly."));
    }

    static gboolean on_timeout(gpointer data)
    {
        auto* job = static_cast<SandboxJob*>(data);
        job->m_timer = 0;
        job->finish(sandboxFailure("Execution timed out after " + std::to_string(job->m_run.timeout.count()) + "ms"));
        return G_SOURCE_REMOVE;
    }

    /// Reports once, then lets the job go once the signal that ended it has returned.
    void finish(JavaScriptAnswer answer)
    {
        if (m_finished)
            return;
        m_finished = true;
        auto done = std::move(m_done);
        done(std::move(answer));
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; },
            new std::shared_ptr<SandboxJob>(std::move(m_self)),
            [](gpointer self) { delete static_cast<std::shared_ptr<SandboxJob>*>(self); });
    }

    JavaScriptRun m_run;
    RunDone m_done;
    std::shared_ptr<SandboxJob> m_self;
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<GCancellable> m_calling;
    guint m_timer = 0;
    guint m_grace = 0;
    JavaScriptAnswer m_pending;
    bool m_evaluating = false;
    bool m_finished = false;
};

} // namespace

boost::asio::awaitable<JavaScriptAnswer> OffscreenJsSandbox::run(JavaScriptRun run, CancelSignal signal)
{
    std::function<std::shared_ptr<SandboxJob>(std::function<void(JavaScriptAnswer)>)> make =
        [run = std::move(run)](std::function<void(JavaScriptAnswer)> done) {
            auto job = std::make_shared<SandboxJob>(run, std::move(done));
            job->start();
            return job;
        };
    auto running = await_main_thread_job<JavaScriptAnswer>(std::move(make), std::move(signal));
    co_return co_await std::move(running);
}

} // namespace zornes::shell
