// The page channels on a real web view in a real GTK main loop (run under
// Xvfb), with a core thread and a router of their own: the window's thread
// keeps running its sources while a large message waits to be read and while
// its answer waits to be written; messages reach the core, and answers and
// events the page, in their order; a message that cannot be read is answered
// with what was wrong; an event's data reaches the page as JSON.parse reads
// its JSON, "__proto__" keys included; large answers are fetched from the app's scheme once,
// and large messages uploaded to it (through the boot script's channels) keep their place. The
// reader and writer threads are held shut by a gate where a test needs work to stay pending on them.

#include "core/foundation/core_runtime.hpp"
#include "shell/boot_script.hpp"
#include "shell/main_loop_reaches.hpp"
#include "shell/page_channels.hpp"
#include "shell/page_transfer_requests.hpp"
#include "shell/scheme_response.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zornes::shell {
namespace {

constexpr const char* SECRET = "0123456789abcdef";

/// The page's helpers: `send(channel, body)` posts the body as JSON text (with the secret unless
/// `body.secret` is given) and logs "reply:<tag>" when answered, keeping the answer under `answers[tag]`;
/// events are logged as "event:<event>:<data.n>", except the data of "value" events, kept in `values`,
/// and large events, fetched into `fetched["event<n>"]`;
/// `same(a, b)` compares two values with their own keys, in order, and their prototypes.
/// `call(tag, channel, name, args)` calls through the boot script's channels, marking `accepted[tag]`
/// once the shell holds the message; `fetchText(tag, address, init)` keeps a fetch's text (or
/// "failed") under `fetched[tag]`, and `fetchAnswer(tag)` fetches the large answer `answers[tag]` names.
const char* PAGE = R"(<!doctype html><html><body><script>
window.log = [];
window.answers = {};
window.values = [];
window.accepted = {};
window.fetched = {};
window.channels = window.__zornesTakeChannels();
window.call = (tag, channel, name, args) => {
  channels[channel](name, args, () => { accepted[tag] = true; }).then(
    (answer) => { answers[tag] = answer; log.push("reply:" + tag); },
    (error) => { answers[tag] = "failed: " + error.message; log.push("reply:" + tag); });
  return true;
};
window.fetchText = (tag, address, init) => {
  fetch(address, init).then((response) => response.text()).then((text) => { fetched[tag] = text; }, () => { fetched[tag] = "failed"; });
  return true;
};
window.fetchAnswer = (tag) => fetchText(tag, "zornes://app/.channel/answer/" + JSON.parse(answers[tag]).large);
window.largeEvents = 0;
window.__zornesDispatch = (e) => e.large ? fetchText("event" + ++largeEvents, "zornes://app/.channel/answer/" + e.large)
  : e.event === "value" ? window.values.push(e.data) : window.log.push("event:" + e.event + ":" + e.data.n);
window.same = (a, b) => {
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return Object.is(a, b);
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
  const keys = Object.getOwnPropertyNames(a);
  return JSON.stringify(keys) === JSON.stringify(Object.getOwnPropertyNames(b)) && keys.every((k) => same(a[k], b[k]));
};
window.send = (channel, tag, body) => {
  const text = typeof body === "string" ? body : JSON.stringify(Object.assign({secret: "0123456789abcdef"}, body));
  window.webkit.messageHandlers[channel].postMessage(text).then((answer) => {
    window.answers[tag] = answer;
    window.log.push("reply:" + tag);
  });
  return true;
};
// Text a page sends: every kind of character JSON escapes, and some no ASCII holds.
window.large = (units) => {
  const piece = "quote \" backslash \\ line\n tab\t nul\u0000 sep\u2028 é € 😀 ";
  return {text: piece.repeat(Math.ceil(units / piece.length)), list: Array.from({length: 1000}, (_, i) => ({i, s: "x" + i}))};
};
</script></body></html>)";

/// A gate that holds one of the channels' threads until it is opened.
class Gate {
public:
    explicit Gate(const boost::asio::any_io_executor& executor)
    {
        boost::asio::post(executor, [this] { m_opened.get_future().wait(); });
    }
    ~Gate() { open(); }
    void open()
    {
        if (!m_open) {
            m_open = true;
            m_opened.set_value();
        }
    }

private:
    std::promise<void> m_opened;
    bool m_open = false;
};

/// The transfers every test's channels keep, served on the default web context's app scheme as the
/// shell serves them (the scheme is registered once a process).
std::shared_ptr<PageTransfers> served_transfers()
{
    static auto transfers = [] {
        auto kept = std::make_shared<PageTransfers>();
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(
            context, "zornes",
            +[](WebKitURISchemeRequest* request, gpointer data) {
                if (!serve_page_transfer(request, *static_cast<std::shared_ptr<PageTransfers>*>(data), SECRET))
                    finish_not_found(request, webkit_uri_scheme_request_get_uri(request));
            },
            new std::shared_ptr<PageTransfers>(kept), nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "zornes");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zornes");
        return kept;
    }();
    return transfers;
}

class PageChannelsTest : public testing::Test {
protected:
    PageChannelsTest()
        : m_router(m_access, m_facilities, [this](std::string_view name, std::optional<nlohmann::json> args, Reply& reply) {
              if (name != "echo")
                  return false;
              ++m_commands;
              reply(zornes::ok(args ? *args : nlohmann::json()));
              return true;
          })
    {
        // Echoes its params; numbered calls are recorded in the order they come and push an event first.
        m_core.methods().add("test.echo", [this](Json params) -> boost::asio::awaitable<Json> {
            ++m_echoes;
            if (params.contains("n")) {
                std::lock_guard lock(m_mutex);
                m_order.push_back(params["n"].get<int>());
                m_channels->push_event("recorded", Json{{"n", params["n"]}});
            }
            co_return params;
        });
        m_core.methods().add("test.mark", [](Json) -> boost::asio::awaitable<Json> { co_return Json::object(); });
        m_core.start();
        m_manager = webkit_user_content_manager_new();
        // Connected before the channels' handler, so it runs first in the same emission.
        g_signal_connect(m_manager, "script-message-with-reply-received::core",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self) -> gboolean {
                             ++static_cast<PageChannelsTest*>(self)->m_arrived;
                             return FALSE;
                         }), this);
        WebKitUserScript* boot = webkit_user_script_new(build_boot_script(SECRET, std::nullopt).c_str(),
                                                        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_manager, boot);
        webkit_user_script_unref(boot);
        m_view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_manager, nullptr)));
        m_transfers->clear();
        m_channels.emplace(SECRET, m_router, m_core, m_threads, m_transfers);
        m_channels->attach(m_manager, m_view);
        m_channels->set_event_view(m_view);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
            if (event == WEBKIT_LOAD_FINISHED)
                static_cast<PageChannelsTest*>(self)->m_loaded = true;
        }), this);
        webkit_web_view_load_html(m_view, PAGE, "zornes://app/channels.html");
    }

    ~PageChannelsTest() override
    {
        m_core.stop();
        m_channels.reset();
        g_object_unref(m_view);
        g_object_unref(m_manager);
    }

    void SetUp() override { ASSERT_TRUE(mainLoopReaches([&] { return m_loaded; })); }

    /// Runs `script` in the page and gives its value as JSON text.
    std::string evaluate(const std::string& script)
    {
        // Shared with the callback, which may come after a wait that gave up.
        auto pending = std::make_shared<std::optional<std::string>>();
        webkit_web_view_evaluate_javascript(
            m_view, ("JSON.stringify((() => " + script + ")())").c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::optional<std::string>>> pending(
                    static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                if (!value) {
                    **pending = std::string("error: ") + error->message;
                    g_error_free(error);
                    return;
                }
                char* text = jsc_value_to_string(value);
                **pending = text;
                g_free(text);
                g_object_unref(value);
            },
            new std::shared_ptr<std::optional<std::string>>(pending));
        EXPECT_TRUE(mainLoopReaches([&] { return pending->has_value(); }));
        return pending->value_or("");
    }

    /// Runs the main loop until the page's fetch under `tag` ended; gives its text, or "failed".
    std::string fetched(const std::string& tag)
    {
        EXPECT_TRUE(mainLoopReaches([&] { return evaluate("'" + tag + "' in fetched") == "true"; }));
        return evaluate("fetched['" + tag + "']");
    }

    /// Runs the main loop until a core call made now is answered: whatever was handed to the core
    /// before it has started by then.
    void coreCatchesUp()
    {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        m_core.invoke("test.mark", Json::object(), [answered](Result<Json>) { *answered = true; });
        EXPECT_TRUE(mainLoopReaches([&] { return answered->load(); }));
    }

    /// Runs the main loop until an idle source of its own has run `times` more times.
    void idleRuns(int times)
    {
        int ran = 0;
        guint source = g_idle_add(+[](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        }, &ran);
        EXPECT_TRUE(mainLoopReaches([&] { return ran >= times; }));
        g_source_remove(source);
    }

    AccessControl m_access{std::vector<std::string>{}};
    FacilityRegistry m_facilities;
    CommandRouter m_router;
    std::atomic<int> m_commands{0};
    core::CoreRuntime m_core;
    std::atomic<int> m_echoes{0};
    std::mutex m_mutex;
    std::vector<int> m_order;
    std::shared_ptr<PageTextThreads> m_threads = std::make_shared<PageTextThreads>();
    std::shared_ptr<PageTransfers> m_transfers = served_transfers();
    std::optional<PageChannels> m_channels;
    WebKitUserContentManager* m_manager = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_loaded = false;
    int m_arrived = 0;
};

TEST_F(PageChannelsTest, TheWindowsThreadRunsWhileALargeMessageWaitsToBeReadAndItsAnswerToBeWritten)
{
    Gate reading(m_threads->reader());
    Gate writing(m_threads->writer());
    ASSERT_EQ(evaluate("send('core', 'big', {method: 'test.echo', params: large(4 << 20)})"), "true");
    ASSERT_TRUE(mainLoopReaches([&] { return m_arrived == 1; }));

    // The message was handed over; while nothing reads it, the window's thread goes on.
    idleRuns(3);
    coreCatchesUp();
    EXPECT_EQ(m_echoes, 0) << "the message was read on the window's thread";

    reading.open();
    ASSERT_TRUE(mainLoopReaches([&] { return m_echoes == 1; }));
    // The core answered; while nothing writes the answer, the window's thread goes on.
    coreCatchesUp();
    idleRuns(3);
    EXPECT_EQ(evaluate("window.log"), "[]") << "the answer was written on the window's thread";
    EXPECT_EQ(evaluate("window.log"), "[]") << "the answer was written on the window's thread";

    writing.open();
    ASSERT_TRUE(mainLoopReaches([&] { return evaluate("window.log") == R"(["reply:big"])"; }));
    // The answer is too large to be handed over as a value: the page fetches it, once.
    EXPECT_EQ(evaluate("typeof JSON.parse(answers.big).large"), R"("string")");
    ASSERT_EQ(evaluate("fetchAnswer('big')"), "true");
    fetched("big");
    EXPECT_EQ(evaluate("JSON.stringify(JSON.parse(fetched.big)) === JSON.stringify({ok: true, value: large(4 << 20)})"),
              "true");
    ASSERT_EQ(evaluate("fetchAnswer('big') && delete fetched.big"), "true");
    EXPECT_EQ(fetched("big"), R"("failed")") << "an answer's token served twice";
}

TEST_F(PageChannelsTest, ALargeMessageIsUploadedAndTheMessagesAfterItAreHandledInTheOrderSent)
{
    ASSERT_EQ(evaluate("call('1', 'core', 'test.echo', Object.assign({n: 1}, large(2 << 20)))"), "true");
    ASSERT_TRUE(mainLoopReaches([&] { return evaluate("accepted['1'] === true") == "true"; }));
    // The page sends what comes after once the shell holds the upload.
    ASSERT_EQ(evaluate("call('2', 'core', 'test.echo', {n: 2})"), "true");
    ASSERT_EQ(evaluate("call('3', 'invoke', 'echo', Object.assign({n: 3}, large(1 << 20)))"), "true");
    ASSERT_TRUE(mainLoopReaches([&] { return evaluate("log.filter((e) => e.startsWith('reply:')).length") == "3"; }));
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_order, (std::vector<int>{1, 2}));
    }
    EXPECT_EQ(m_commands, 1);
    EXPECT_EQ(m_transfers->uploads.size(), 0u) << "an upload was kept after its message took it";
    EXPECT_EQ(evaluate("JSON.parse(answers['2'])"), R"({"ok":true,"value":{"n":2}})");
    // Both large calls came whole to their handlers and back (a command's answer has its keys sorted).
    const std::pair<const char*, const char*> large[] = {
        {"1", "Object.assign({n: 1}, large(2 << 20))"},
        {"3", "(({text, list}) => ({list, n: 3, text}))(large(1 << 20))"}};
    for (const auto& [tag, made] : large) {
        SCOPED_TRACE(tag);
        ASSERT_EQ(evaluate("fetchAnswer('" + std::string(tag) + "')"), "true");
        fetched(tag);
        EXPECT_EQ(evaluate("JSON.stringify(JSON.parse(fetched['" + std::string(tag) + "']).value) === JSON.stringify(" + made + ")"),
                  "true");
    }
}

TEST_F(PageChannelsTest, AnUploadOrATokenTheShellDidNotGiveForThisPageIsRefused)
{
    // A large answer kept, and the page gone before it fetched it.
    ASSERT_EQ(evaluate("send('core', 'gone', {method: 'test.echo', params: large(1 << 20)})"), "true");
    ASSERT_TRUE(mainLoopReaches([&] { return evaluate("'gone' in answers") == "true"; }));
    m_channels->page_gone();
    ASSERT_EQ(evaluate("fetchAnswer('gone')"), "true");
    EXPECT_EQ(fetched("gone"), R"("failed")");

    const std::string upload = "zornes://app/.channel/upload";
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"a wrong secret", R"(JSON.stringify({secret: "fedcba9876543210", method: "test.echo", params: large(1 << 19)}))"},
        {"no secret", R"(JSON.stringify({method: "test.echo", params: {secret: "0123456789abcdef"}}))"},
        {"the secret later", R"(JSON.stringify({method: "test.echo", secret: "0123456789abcdef"}))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(evaluate("fetchText('" + std::string(c.what) + "', '" + upload + "', {method: 'POST', body: " + c.body + "})"),
                  "true");
        EXPECT_EQ(fetched(c.what), R"("failed")");
    }
    EXPECT_EQ(m_transfers->uploads.size(), 0u);

    // An upload is taken once: a message naming it again is refused.
    ASSERT_EQ(evaluate("fetchText('kept', '" + upload + "', {method: 'POST', body: JSON.stringify({secret: '0123456789abcdef', method: 'test.echo', params: {n: 7}})})"),
              "true");
    const std::string token = nlohmann::json::parse(nlohmann::json::parse(fetched("kept")).get<std::string>())["upload"];
    for (const char* tag : {"first", "again"}) {
        ASSERT_EQ(evaluate("send('core', '" + std::string(tag) + "', {upload: '" + token + "'})"), "true");
        ASSERT_TRUE(mainLoopReaches([&] { return evaluate("'" + std::string(tag) + "' in answers") == "true"; }));
    }
    EXPECT_EQ(evaluate("JSON.parse(answers.first)"), R"({"ok":true,"value":{"n":7}})");
    EXPECT_EQ(evaluate("JSON.parse(answers.again)"), R"({"ok":false,"error":{"code":"refused","message":"refused"}})");
    EXPECT_EQ(m_echoes, 2) << "the large answer's call and the upload's first message";
}

TEST_F(PageChannelsTest, MessagesReachTheCoreAndAnswersAndEventsThePageInTheirOrder)
{
    Gate reading(m_threads->reader());
    Gate writing(m_threads->writer());
    // A large message first, then a small one, then a command.
    ASSERT_EQ(evaluate("send('core', '1', {method: 'test.echo', params: Object.assign({n: 1}, large(2 << 20))})"), "true");
    ASSERT_EQ(evaluate("send('core', '2', {method: 'test.echo', params: {n: 2}})"), "true");
    ASSERT_EQ(evaluate("send('invoke', 'command', {cmd: 'echo', args: {n: 3}})"), "true");
    ASSERT_TRUE(mainLoopReaches([&] { return m_arrived == 2; }));
    idleRuns(3);

    reading.open();
    ASSERT_TRUE(mainLoopReaches([&] { return m_echoes == 2 && m_commands == 1; }));
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_order, (std::vector<int>{1, 2}));
    }
    writing.open();
    ASSERT_TRUE(mainLoopReaches([&] { return evaluate("window.log.length") == "5"; }));
    // WebKit runs an event's script and resolves an answer's promise by ways of its own, so each kind keeps
    // its order here; the command's answer comes from the main thread, apart from the core's.
    EXPECT_EQ(evaluate("window.log.filter((entry) => entry.startsWith('event:'))"),
              R"(["event:recorded:1","event:recorded:2"])");
    EXPECT_EQ(evaluate("window.log.filter((entry) => entry === 'reply:1' || entry === 'reply:2')"),
              R"(["reply:1","reply:2"])");
    EXPECT_EQ(evaluate("answers.command"), R"("{\"ok\":true,\"value\":{\"n\":3}}")");
    EXPECT_EQ(evaluate("JSON.parse(answers['2'])"), R"({"ok":true,"value":{"n":2}})");
}

TEST_F(PageChannelsTest, AMessageThatCannotBeReadIsAnsweredWithWhatWasWrong)
{
    struct Case {
        const char* channel;
        const char* body;
        const char* answer;
    };
    const Case cases[] = {
        {"core", R"({"secret":"wrong","method":"test.echo"})", R"({"ok":false,"error":{"code":"refused","message":"refused"}})"},
        {"core", R"({"secret":"0123456789abcdef","method":)",
         R"({"ok":false,"error":{"code":"invalid_message","message":"the message is not JSON"}})"},
        {"core", R"({"secret":"0123456789abcdef"})",
         R"({"ok":false,"error":{"code":"invalid_message","message":"the message names no method"}})"},
        {"invoke", R"({"cmd":"echo"})", R"({"ok":false,"error":"refused"})"},
        {"invoke", R"({"secret":"0123456789abcdef","cmd":"nothing"})", R"({"ok":false,"error":"Command nothing not found"})"},
    };
    int sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string tag = "case" + std::to_string(sent++);
        nlohmann::json body = c.body;
        ASSERT_EQ(evaluate("send('" + std::string(c.channel) + "', '" + tag + "', " + body.dump() + ")"), "true");
        ASSERT_TRUE(mainLoopReaches([&] { return evaluate("'" + tag + "' in answers") == "true"; }));
        EXPECT_EQ(evaluate("answers['" + tag + "']"), nlohmann::json(c.answer).dump());
    }
    EXPECT_EQ(m_echoes, 0);
    EXPECT_EQ(m_commands, 0);
}

TEST_F(PageChannelsTest, AnEventsDataReachesThePageAsJsonParseReadsItsJson)
{
    const std::vector<std::string> payloads = {
        R"({"__proto__":{"polluted":true},"kept":1})",
        R"({"a":{"b":{"__proto__":null}}})",
        R"([{"__proto__":[1,2]},{"__proto__":"s"},{"name":"__proto__"}])",
        R"({"\u005f_proto__":{"toString":1}})",
        R"({"text":"{\"__proto__\":{\"x\":1}}","__proto__x":2})",
    };
    for (const auto& payload : payloads)
        m_channels->push_event("value", Json::parse(payload));
    const std::string count = std::to_string(payloads.size());
    ASSERT_TRUE(mainLoopReaches([&] { return evaluate("values.length") == count; }));
    for (size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(payloads[i]);
        EXPECT_EQ(evaluate("same(values[" + std::to_string(i) + "], JSON.parse(" + nlohmann::json(payloads[i]).dump() + "))"),
                  "true");
    }
}

TEST_F(PageChannelsTest, ALargeEventIsDispatchedAsATokenAndFetched)
{
    const std::string text(LARGE_TEXT, 'x');
    m_channels->push_event("value", Json{{"text", text + "\u2028\"\\"}, {"__proto__", {{"kept", 1}}}});
    const std::string event = fetched("event1");
    EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(event).get<std::string>()),
              nlohmann::json({{"event", "value"}, {"data", {{"text", text + "\u2028\"\\"}, {"__proto__", {{"kept", 1}}}}}}));
    EXPECT_EQ(evaluate("values.length"), "0");
    EXPECT_EQ(m_transfers->fetches.size(), 0u);
}

} // namespace
} // namespace zornes::shell
