// Two ways to run model-written JavaScript, side by side: the sandboxed
// JavaScriptCore worker the application uses, and the hidden web view it
// used before (a web context, so a web process, of its own per run, set up
// as the shell set it up). For each: a cold run (start-up and the call), a
// warm call, and the resident memory of what runs the code. Needs a display
// for the web view (run under xvfb-run). Usage: js_sandbox_bench <worker> [runs]
#include "common/timing.hpp"
#include "core/tools/code/javascript_worker_sandbox.hpp"

#include "fakes/run_async.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace asio = boost::asio;
using zornes::bench::Clock;
using zornes::bench::median;
using zornes::bench::millisSince;
using namespace zornes::tools::code;
using zornes::Json;

namespace {

// Reads the second number of statm, the resident pages, and turns it into megabytes: 25,600 pages
// of 4096 bytes give 100. A process that has ended leaves both numbers at 0 and so adds nothing.
double residentMegabytes(pid_t pid)
{
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long long pages = 0;
    long long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident * sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// ---------------------------------------------------------------- the hidden web view

constexpr const char* POLICY = "default-src 'none'; script-src 'unsafe-eval'";
constexpr const char* PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";

// The state of one view's run, handed to the callbacks as their data pointer, so it must stay
// alive until the main loop has quit. `started` serves twice: first for the page load, then anew
// for each call.
struct ViewRun {
    WebKitWebView* view = nullptr;
    GMainLoop* loop = nullptr;
    Clock::time_point started;
    double loadedMs = 0;
    std::vector<double> calls;
    int callsLeft = 0;
};

// Declared ahead because callOnce and onCalled start each other: each finished call starts the
// next.
void callOnce(ViewRun& run);

// Ends one call and decides what follows. It runs inside the main loop that webViewRun started,
// and quitting that loop is what lets webViewRun go on.
void onCalled(GObject* source, GAsyncResult* result, gpointer data)
{
    auto& run = *static_cast<ViewRun*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::fprintf(stderr, "the web view's call failed: %s\n", error ? error->message : "?");
        std::exit(1);
    }
    // The finish function hands over a reference to the value, so it is released here; the
    // benchmark needs only the time.
    g_object_unref(value);
    // Recorded before the next call, which overwrites `started`.
    run.calls.push_back(millisSince(run.started));
    // With six calls, the first five callbacks start another and the sixth quits the loop.
    if (--run.callsLeft > 0)
        callOnce(run);
    else
        g_main_loop_quit(run.loop);
}

void callOnce(ViewRun& run)
{
    run.started = Clock::now();
    // The text is a function body, hence the `return`; -1 says that it ends at its null character.
    // The call returns at once and onCalled gets the result later.
    webkit_web_view_call_async_javascript_function(run.view, "return JSON.stringify({ success: true, result: 1 + 1 });",
                                                   -1, nullptr, nullptr, nullptr, nullptr, onCalled, &run);
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto& run = *static_cast<ViewRun*>(data);
    // The signal also reports earlier stages of the load; only the finished one starts the calls,
    // so the chain begins once.
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    // Must be read before callOnce, which restarts the clock.
    run.loadedMs = millisSince(run.started);
    callOnce(run);
}

/// One view as the shell made it per run: `calls` calls after its page loaded; the view's start-up, each call.
ViewRun webViewRun(int calls)
{
    ViewRun run;
    run.callsLeft = calls;
    run.loop = g_main_loop_new(nullptr, FALSE);
    // Started before the context, session and view exist, so the load time covers making them as
    // well as loading the page.
    run.started = Clock::now();
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, 512);
    // The memory settings can only be given while the context is being built, so it is made with
    // g_object_new and the property.
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
    webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    WebKitSettings* settings = webkit_settings_new_with_settings("enable-javascript", TRUE, "enable-page-cache", FALSE,
                                                                 "enable-webgl", FALSE, "enable-media", FALSE, nullptr);
    // A new widget has a floating reference; sinking it makes the reference ours, to be released
    // after the loop.
    run.view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
        "network-session", session, "settings", settings, "default-content-security-policy", POLICY, nullptr)));
    // Connected before the load begins, so the finished event cannot be missed.
    g_signal_connect(run.view, "load-changed", G_CALLBACK(onLoadChanged), &run);
    webkit_web_view_load_html(run.view, PAGE, nullptr);
    // Blocks until onCalled quits the loop after the last call; the load and all the calls happen
    // in here.
    g_main_loop_run(run.loop);
    // Ends this view's web process explicitly, so that the next run begins with a new one.
    webkit_web_view_terminate_web_process(run.view);
    g_object_unref(run.view);
    g_object_unref(settings);
    g_object_unref(session);
    g_object_unref(context);
    g_main_loop_unref(run.loop);
    return run;
}

/// The resident memory of `root`'s descendants (not `root` itself when `withRoot` is false), summed.
double treeMegabytes(pid_t root, bool withRoot)
{
    // Maps each process to its parent, from one pass over /proc, so the walk below needs no more
    // reads to find ancestors.
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Process folders have names of digits only; everything else in /proc is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        // A process that ended after the listing gives no lines and so gets no entry.
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0)
                parents[std::stoi(name)] = std::atoi(line.c_str() + 5);
    }
    double total = withRoot ? residentMegabytes(root) : 0;
    for (const auto& [pid, parent] : parents) {
        // Climbs from each process towards the top and counts it if `root` is on the way. With
        // root 100, child 200 and grandchild 300, the path 300, 200, 100 counts 300. The climb
        // starts at the parent, so `root` itself is never counted here. An unknown parent becomes
        // 0 and ends it; the count() check also keeps parents[up] from adding entries during the
        // loop.
        for (pid_t up = parent; up > 1; up = parents.count(up) ? parents[up] : 0) {
            if (up == root) {
                total += residentMegabytes(pid);
                break;
            }
        }
    }
    return total;
}

// ---------------------------------------------------------------- the worker

JavaScriptRun trivialRun()
{
    // The same sum as the web view's call, so the two columns compare equal work.
    return JavaScriptRun{"return 1 + 1;", Json::object(), std::chrono::milliseconds(30'000)};
}

struct WorkerTimes {
    double cold = 0;
    std::vector<double> warm;
    double residentMegabytes = 0;
};

/// A fresh sandbox: its first run (the worker's start included), then `warmCalls` runs on the kept worker.
WorkerTimes workerRuns(const JavaScriptWorkerConfig& config, int warmCalls)
{
    return zornes::fakes::runAsync([&](asio::io_context::executor_type) -> asio::awaitable<WorkerTimes> {
        JavaScriptWorkerSandbox sandbox(config);
        WorkerTimes times;
        // Runs warmCalls + 1 times: with 5, one cold run and five warm ones. The sandbox outlives
        // the loop, so later runs can use the worker that the first one started.
        for (int i = 0; i <= warmCalls; ++i) {
            auto started = Clock::now();
            auto running = sandbox.run(trivialRun(), nullptr);
            JavaScriptAnswer answer = co_await std::move(running);
            if (!answer.success) {
                std::fprintf(stderr, "the worker's run failed: %s\n", answer.error.c_str());
                std::exit(1);
            }
            (i == 0 ? times.cold : times.warm.emplace_back()) = millisSince(started);
        }
        // Measured while the sandbox still exists and its worker waits idle. The worker's own
        // memory is included along with its children's; with no idle worker the figure stays 0.
        if (auto idle = sandbox.idleWorkers(); !idle.empty())
            times.residentMegabytes = treeMegabytes(idle.front(), true);
        co_return times;
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path of kestrivel-js-worker> [runs]\n", argv[0]);
        return 2;
    }
    // At least three runs; text that is not a number reads as 0 and so also becomes 3.
    int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 10;
    JavaScriptWorkerConfig config;
    config.program = argv[1];

    std::vector<double> workerCold;
    std::vector<double> workerWarm;
    double workerResident = 0;
    // Each round makes a fresh sandbox, so each gives a true cold start: ten rounds yield 10 cold
    // and 50 warm times.
    for (int i = 0; i < runs; ++i) {
        WorkerTimes times = workerRuns(config, 5);
        workerCold.push_back(times.cold);
        workerWarm.insert(workerWarm.end(), times.warm.begin(), times.warm.end());
        // Keeps the largest figure of all rounds, not a median like the times.
        workerResident = std::max(workerResident, times.residentMegabytes);
    }

    // Has to come before any widget is made; the worker's half is already done and needs no
    // display.
    gtk_init();
    std::vector<double> viewCold;
    std::vector<double> viewLoaded;
    std::vector<double> viewWarm;
    double viewResident = 0;
    for (int i = 0; i < runs; ++i) {
        // Six calls: the first belongs to the cold run, which leaves five warm ones, as many as
        // the worker gets per round.
        ViewRun run = webViewRun(6);
        viewLoaded.push_back(run.loadedMs);
        // The clock restarts between load and first call, so the two parts add up: 180 ms to load
        // and 4 ms for the call make a cold run of 184 ms.
        viewCold.push_back(run.loadedMs + run.calls.front());
        viewWarm.insert(viewWarm.end(), run.calls.begin() + 1, run.calls.end());
    }
    {
        // The web process's memory while its view lives.
        ViewRun probe;
        probe.loop = g_main_loop_new(nullptr, FALSE);
        auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
        // The plus turns the lambda into a plain function pointer, which the G_CALLBACK cast
        // needs. It cannot capture, so the loop comes in as the signal's data.
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loop) {
            if (event == WEBKIT_LOAD_FINISHED)
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
        }), probe.loop);
        webkit_web_view_load_html(view, PAGE, nullptr);
        g_main_loop_run(probe.loop);
        // Taken after the load and before the web process is ended. Leaving out the root keeps
        // this benchmark's own memory out of the sum, which covers only its descendants.
        viewResident = treeMegabytes(getpid(), false);
        webkit_web_view_terminate_web_process(view);
        g_object_unref(view);
        g_main_loop_unref(probe.loop);
    }

    std::printf("runs: %d (medians, ms)\n", runs);
    std::printf("%-28s %12s %12s\n", "", "JSC worker", "web view");
    std::printf("%-28s %12.2f %12.2f\n", "cold run (start + call)", median(workerCold), median(viewCold));
    std::printf("%-28s %12s %12.2f\n", "  of which page loaded", "-", median(viewLoaded));
    std::printf("%-28s %12.3f %12.3f\n", "warm call", median(workerWarm), median(viewWarm));
    // Unlike the rows above, these are not medians: the worker's figure is the largest of its
    // rounds, the web view's a single measurement.
    std::printf("%-28s %12.1f %12.1f\n", "resident MB (its processes)", workerResident, viewResident);
    return 0;
}
