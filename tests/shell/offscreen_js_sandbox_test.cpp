// The sandbox of model-written JavaScript in a real GTK main loop (run under
// Xvfb): code runs with its variables in a hidden web view of its own; every
// way out to the network reaches nothing, the window's channels are absent,
// and a run that loops or eats memory is stopped while later runs go on.

#include "shell/main_thread.hpp"
#include "shell/offscreen_js_sandbox.hpp"
#include "loopback_witness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <thread>

namespace zornes::shell {
namespace {

namespace asio = boost::asio;
using tools::code::JavaScriptAnswer;
using tools::code::JavaScriptRun;

/// Longest a test waits for the main loop before it gives up.
constexpr guint SANDBOX_GUARD_MS = 90'000;

/// Runs the code in the sandbox on a core thread of its own while the main loop runs here.
JavaScriptAnswer runInSandbox(const std::string& code, Json variables = Json::object(),
    std::chrono::milliseconds timeout = std::chrono::milliseconds(20'000), CancelSignal signal = nullptr,
    std::exception_ptr* thrown = nullptr)
{
    OffscreenJsSandbox sandbox;
    asio::io_context core;
    auto guard = asio::make_work_guard(core);
    std::thread coreThread([&core] { core.run(); });
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    JavaScriptAnswer answer{false, nullptr, "the run never answered"};
    asio::co_spawn(core, sandbox.run(JavaScriptRun{code, std::move(variables), timeout}, signal),
        [&](std::exception_ptr failure, JavaScriptAnswer got) {
            if (thrown)
                *thrown = failure;
            answer = std::move(got);
            run_on_main([loop] { g_main_loop_quit(loop); });
        });
    // A run cancelled as soon as it is asked for never gets to run its code.
    if (signal)
        asio::post(core, [signal] { signal->cancel(); });
    guint timer = g_timeout_add(SANDBOX_GUARD_MS, [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_source_remove(timer);
    g_main_loop_unref(loop);
    guard.reset();
    coreThread.join();
    return answer;
}

TEST(OffscreenJsSandbox, CodeRunsWithItsVariablesAndItsFailureIsTheAnswer)
{
    JavaScriptAnswer product = runInSandbox("return { product: a * b, names: names.join('+') };",
        Json{{"a", 6}, {"b", 7}, {"names", {"x", "y"}}});
    EXPECT_TRUE(product.success) << product.error;
    EXPECT_EQ(product.result, (Json{{"product", 42}, {"names", "x+y"}}));

    JavaScriptAnswer awaited = runInSandbox("await new Promise((r) => setTimeout(r, 10)); console.log('hi'); return 'late';");
    EXPECT_TRUE(awaited.success) << awaited.error;
    EXPECT_EQ(awaited.result, "late");

    JavaScriptAnswer thrown = runInSandbox("throw new Error('broken on purpose');");
    EXPECT_FALSE(thrown.success);
    EXPECT_EQ(thrown.error, "broken on purpose");

    // The code is a strict-mode body: an undeclared name is an error, not a global.
    JavaScriptAnswer strict = runInSandbox("leaked = 1; return leaked;");
    EXPECT_FALSE(strict.success);
}

TEST(OffscreenJsSandbox, ConsoleLogAndErrorComeBackBoundedWithACountOfTheRest)
{
    using tools::code::CONSOLE_LINE_LENGTH;
    using tools::code::CONSOLE_LINES_KEPT;
    JavaScriptAnswer some = runInSandbox(
        "console.log('sum', 1 + 2, { a: [1] }); console.error('bad', null); console.warn('w'); return 'ok';");
    ASSERT_TRUE(some.success) << some.error;
    ASSERT_EQ(some.console.size(), 2u);
    EXPECT_FALSE(some.console[0].error);
    EXPECT_EQ(some.console[0].text, "sum 3 {\"a\":[1]}");
    EXPECT_TRUE(some.console[1].error);
    EXPECT_EQ(some.console[1].text, "bad null");
    EXPECT_EQ(some.consoleDropped, 0u);

    // A flood keeps the first lines, cuts a long one, and counts what it did not keep; so does a failed run.
    JavaScriptAnswer flood = runInSandbox(
        "console.log('x'.repeat(50000)); for (let i = 1; i < 100000; i++) console.log('line', i); "
        "throw new Error('after the flood');");
    EXPECT_FALSE(flood.success);
    EXPECT_EQ(flood.error, "after the flood");
    ASSERT_EQ(flood.console.size(), CONSOLE_LINES_KEPT);
    EXPECT_EQ(flood.console[0].text, std::string(CONSOLE_LINE_LENGTH, 'x') + "\u2026");
    EXPECT_EQ(flood.console[1].text, "line 1");
    EXPECT_EQ(flood.console.back().text, "line " + std::to_string(CONSOLE_LINES_KEPT - 1));
    EXPECT_EQ(flood.consoleDropped, 100000u - CONSOLE_LINES_KEPT);

    // A variable named console takes the forwarder's place.
    JavaScriptAnswer own = runInSandbox("console.log('mine'); return 1;", Json{{"console", Json::object()}});
    EXPECT_FALSE(own.success);
    EXPECT_TRUE(own.console.empty());
}

TEST(OffscreenJsSandbox, NothingTheCodeTriesReachesTheNetworkOrTheWindow)
{
    LoopbackWitness witness;
    const std::string probe = "http://127.0.0.1:" + std::to_string(witness.port());
    const std::string code =
        "const probe = " + Json(probe).dump() + ";\n"
        "const tries = {\n"
        "  import: () => import(probe + '/module.js'),\n"
        "  fetch: () => fetch(probe + '/fetch'),\n"
        "  xhr: () => new Promise((resolve, reject) => { const x = new XMLHttpRequest(); x.onload = resolve;"
        " x.onerror = () => reject(new Error('xhr refused')); x.open('GET', probe + '/xhr'); x.send(); }),\n"
        "  socket: () => new Promise((resolve, reject) => { const s = new WebSocket(probe.replace('http', 'ws'));"
        " s.onopen = resolve; s.onerror = () => reject(new Error('socket refused')); }),\n"
        "  image: () => new Promise((resolve, reject) => { const i = new Image(); i.onload = resolve;"
        " i.onerror = () => reject(new Error('image refused')); i.src = probe + '/picture.png'; }),\n"
        "  beacon: async () => { if (!navigator.sendBeacon(probe + '/beacon', 'x')) throw new Error('beacon refused'); },\n"
        "  frame: () => new Promise((resolve) => { const f = document.createElement('iframe'); f.src = probe + '/frame';"
        " document.body.appendChild(f); setTimeout(resolve, 300); }),\n"
        "};\n"
        "const outcome = {};\n"
        "for (const [name, attempt] of Object.entries(tries)) {\n"
        "  try { await attempt(); outcome[name] = 'reached'; } catch (error) { outcome[name] = 'refused'; }\n"
        "}\n"
        "outcome.channels = typeof window.webkit === 'undefined' ? 'none' : 'present';\n"
        "await new Promise((r) => setTimeout(r, 500));\n"
        "return outcome;";
    JavaScriptAnswer answer = runInSandbox(code);
    ASSERT_TRUE(answer.success) << answer.error;
    for (const char* name : {"import", "fetch", "xhr", "socket", "image"})
        EXPECT_EQ(answer.result[name], "refused") << name << " in " << answer.result.dump();
    EXPECT_EQ(answer.result["channels"], "none");
    EXPECT_FALSE(witness.contacted()) << answer.result.dump();
}

TEST(OffscreenJsSandbox, ALoopingMemoryHungryOrCancelledRunIsStoppedAndTheNextRunStillWorks)
{
    JavaScriptAnswer looping = runInSandbox("for (;;) {}", Json::object(), std::chrono::milliseconds(1500));
    EXPECT_FALSE(looping.success);
    EXPECT_EQ(looping.error, "Execution timed out after 1500ms");

    JavaScriptAnswer hungry = runInSandbox(
        "const kept = []; for (;;) { kept.push(new Float64Array(1 << 20).fill(kept.length)); "
        "if (kept.length % 16 === 0) await new Promise((r) => setTimeout(r, 0)); }",
        Json::object(), std::chrono::milliseconds(60'000));
    EXPECT_FALSE(hungry.success);
    EXPECT_NE(hungry.error.find("memory"), std::string::npos) << hungry.error;

    std::exception_ptr cancelled;
    runInSandbox("for (;;) {}", Json::object(), std::chrono::milliseconds(60'000), CancelSource::create(), &cancelled);
    ASSERT_TRUE(cancelled);
    EXPECT_THROW(std::rethrow_exception(cancelled), boost::system::system_error);

    JavaScriptAnswer after = runInSandbox("return 1 + 1;");
    EXPECT_TRUE(after.success) << after.error;
    EXPECT_EQ(after.result, 2);
}

} // namespace
} // namespace zornes::shell

int main(int argc, char** argv)
{
    gtk_init();
    zornes::shell::mark_main_thread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
