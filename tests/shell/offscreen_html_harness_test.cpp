// The HTML fitness render host in a real GTK main loop (run under Xvfb): the
// core side awaits on its own thread while hidden web views render documents
// with the check's harness inserted (an assertion's "__proto__" key read as
// a key of its own, as JSON.parse reads it), and a document that never lets the
// harness run is given up after its time-out.

#include "core/fitness/html_fitness.hpp"
#include "shell/main_thread.hpp"
#include "shell/offscreen_html_harness.hpp"
#include "loopback_witness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

namespace zornes::shell {
namespace {

namespace asio = boost::asio;

/// Longest a test waits for the main loop before it gives up.
constexpr guint GUARD_MS = 60'000;

/// Renders `document` with the harness of `assertions` on a core thread of its own while the main loop runs here.
std::optional<Json> renderWithHarness(const std::string& document, const Json& assertions,
    std::chrono::milliseconds timeout = fitness::HTML_RENDER_TIMEOUT)
{
    const std::string token = "kz-fit-art-1-1700000000000";
    const std::string page = fitness::withHarness(document, fitness::harnessScript(assertions, token));
    OffscreenHtmlHarness host;
    asio::io_context core;
    auto guard = asio::make_work_guard(core);
    std::thread coreThread([&core] { core.run(); });
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<Json> message;
    asio::co_spawn(core, host.render(page, token, timeout, nullptr), [&](std::exception_ptr, std::optional<Json> got) {
        message = std::move(got);
        run_on_main([loop] { g_main_loop_quit(loop); });
    });
    guint timer = g_timeout_add(GUARD_MS, [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_source_remove(timer);
    g_main_loop_unref(loop);
    guard.reset();
    coreThread.join();
    return message;
}

TEST(OffscreenHtmlHarness, ChecksTheAssertionsInTheRenderedDocument)
{
    LoopbackWitness witness;
    const std::string probe = "http://127.0.0.1:" + std::to_string(witness.port());
    const std::string document = "<html><head><link rel=\"stylesheet\" href=\"" + probe + "/style.css\"></head><body>"
        "<h1>Suspension Bridges</h1><ul class=\"spans\"><li>Akashi</li><li>Yangsigang</li><li>Canakkale</li></ul>"
        "<img src=\"" + probe + "/picture.png\"><script>fetch(\"" + probe + "/beacon\").catch(function () {});</script>"
        "</body></html>";
    Json assertions = Json::parse(R"([
        {"name": "heading names the topic", "selector": "h1", "textIncludes": "suspension"},
        {"name": "three spans listed", "selector": "ul.spans li", "minCount": 3},
        {"name": "no table", "selector": "table", "exists": false},
        {"name": "mentions a missing span", "textIncludes": "Golden Gate"},
        {"selector": "li:nth-child(", "name": "bad selector"}
    ])");
    auto message = renderWithHarness(document, assertions);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->contains("uncaught")) << message->dump();
    const Json& results = (*message)["results"];
    ASSERT_EQ(results.size(), 5u) << message->dump();
    EXPECT_EQ(results[0], (Json{{"name", "heading names the topic"}, {"ok", true}}));
    EXPECT_EQ(results[1]["ok"], true);
    EXPECT_EQ(results[2]["ok"], true);
    EXPECT_EQ(results[3]["ok"], false);
    EXPECT_EQ(results[4]["ok"], false);
    EXPECT_TRUE(results[4].contains("error"));
    fitness::Verdict verdict = fitness::htmlVerdictFor(message);
    EXPECT_EQ(verdict.reason, "2/5 DOM assertion(s) failed: mentions a missing span, bad selector");
    // Nothing the document asked for left the view.
    EXPECT_FALSE(witness.contacted());
}

TEST(OffscreenHtmlHarness, AnAssertionsProtoKeyIsAKeyOfItsOwnNotWhatTheAssertionInherits)
{
    // Taken for the assertion's prototype, the key would hand it "exists": false.
    Json assertions = Json::parse(R"([{"name": "has a heading", "selector": "h1", "__proto__": {"exists": false}}])");
    auto message = renderWithHarness("<body><h1>Spans</h1></body>", assertions);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["results"], Json::parse(R"([{"name": "has a heading", "ok": true}])")) << message->dump();
}

TEST(OffscreenHtmlHarness, AnErrorWhileLoadingIsReportedAndALoopingPageTimesOut)
{
    Json assertions = Json::parse(R"([{"name": "has a paragraph", "selector": "p"}])");
    auto thrown = renderWithHarness("<body><p>x</p><script>missingFunction();</script></body>", assertions);
    ASSERT_TRUE(thrown);
    ASSERT_TRUE(thrown->contains("uncaught")) << thrown->dump();
    // WebKit masks the text of errors in an opaque-origin frame ("Script error."); the error itself is seen.
    EXPECT_FALSE((*thrown)["uncaught"].get<std::string>().empty()) << thrown->dump();
    EXPECT_EQ(fitness::htmlVerdictFor(thrown).status, "fail");

    auto looping = renderWithHarness("<body><script>for (;;) {}</script><p>x</p></body>", assertions,
        std::chrono::milliseconds(1500));
    EXPECT_FALSE(looping);

    // The host still renders after a terminated view.
    auto after = renderWithHarness("<body><p>x</p></body>", assertions);
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["results"][0]["ok"], true);
}

} // namespace
} // namespace zornes::shell
