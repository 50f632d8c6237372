/*
 * Checks the text that passes between a page and the shell without opening a web view. Messages
 * are read from JSON text, answers are written to it, and the boot script that composes messages
 * runs in a bare JavaScriptCore context. The same SECRET is built into the script and handed to
 * the readers, so what the script posts can be given straight to read_core_message. Answers are
 * mostly compared as exact text, so key order and escapes count. Each run_boot call makes its own
 * context, and no state passes from one test to another.
 */
#include "shell/boot_script.hpp"
#include "shell/page_message.hpp"
#include "shell/reply.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>
#include <vector>

namespace zornes::shell {
namespace {

// The parentheses matter: with braces, 64 would be taken as a character and the string would be
// just "@a". A single repeated letter makes near misses easy to build: another letter, one
// character fewer, one more.
const std::string SECRET(64, 'a');

// A refusal has two texts: `error().message` gives the exact reason, and refusal_text what the
// page is told. They differ for the secret cases, where the page reads just "refused" whether the
// secret was wrong or absent. Form errors, such as text that is not JSON, are told in full.
TEST(PageMessageTest, OnlyMessagesWithThisLaunchsSecretGetThroughAndTheOthersAreToldWhatWasWrong)
{
    struct Case {
        std::string text;
        std::optional<std::string> refusal; // nothing: accepted
        std::string shown = "refused";      // what the page is told
    };
    // As long as SECRET, so this case differs by content alone; the cases made from SECRET itself
    // cover a length of 63 and of 65.
    const std::string wrong(64, 'b');
    // An unfinished object ending in a comma; each case adds its remaining members and the closing
    // brace.
    const std::string with = R"({"secret":")" + SECRET + R"(",)";
    // The rows also fix the order of the checks. A wrong secret with no command reports the
    // secret, while the right secret with no command reports the command. A null secret counts as
    // none, not as a wrong one.
    const Case cases[] = {
        {with + R"("cmd":"intro_finished","args":{}})", std::nullopt, ""},
        {R"({"secret":")" + wrong + R"(","cmd":"intro_finished","args":{}})", "wrong page secret"},
        {R"({"secret":")" + SECRET.substr(1) + R"(","cmd":"intro_finished"})", "wrong page secret"},
        {R"({"secret":")" + SECRET + R"(x","cmd":"intro_finished"})", "wrong page secret"},
        {R"({"cmd":"intro_finished","args":{}})", "no page secret"},
        {R"({"secret":null,"cmd":"intro_finished"})", "no page secret"},
        // Without the secret, a readable message learns nothing more.
        {R"({"secret":")" + wrong + R"("})", "wrong page secret"},
        {R"({"secret":")" + SECRET + R"("})", "the message names no command", "the message names no command"},
        {R"(["intro_finished"])", "the message is not a JSON object", "the message is not a JSON object"},
        {"not json", "the message is not JSON", "the message is not JSON"},
        // JSON.stringify writes a lone surrogate as an escape; bytes that are not UTF-8 never come from it.
        {with + R"("cmd":"x","args":{"prompt":"a\ud800b"}})", INVALID_CHARACTER_TEXT, INVALID_CHARACTER_TEXT},
        {with + R"("cmd":"x","args":{"prompt":"\udc00"}})", INVALID_CHARACTER_TEXT, INVALID_CHARACTER_TEXT},
        {with + "\"cmd\":\"x\",\"args\":{\"prompt\":\"\xff\"}}", INVALID_CHARACTER_TEXT, INVALID_CHARACTER_TEXT},
        // Nesting that would exhaust the stack of a recursive copy is refused before it is built.
        {with + R"("cmd":"x","args":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}",
         "the message is nested deeper than 128 levels", "the message is nested deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto message = read_invoke_message(c.text, SECRET);
        // The failed ASSERT ends the whole test, so `error()` is not reached on a message that was
        // accepted.
        if (c.refusal) {
            ASSERT_FALSE(message);
            EXPECT_EQ(message.error().message, *c.refusal);
            EXPECT_EQ(refusal_text(message.error()), c.shown);
        } else {
            ASSERT_TRUE(message) << message.error().message;
        }
    }
    // Both sides are empty here, so a plain comparison would find them equal; an empty secret has
    // to be refused on its own.
    EXPECT_FALSE(read_invoke_message(R"({"secret":"","cmd":"x"})", "")) << "an empty secret never matches";
    auto surrogate = read_core_message(with + R"("method":"runs.send","params":{"prompt":"\ud83d"}})", SECRET);
    ASSERT_FALSE(surrogate);
    EXPECT_EQ(refusal_text(surrogate.error()), INVALID_CHARACTER_TEXT);
    auto nameless = read_core_message(with + R"("params":{}})", SECRET);
    ASSERT_FALSE(nameless);
    EXPECT_EQ(refusal_text(nameless.error()), "the message names no method");
}

// The two functions look at the text differently. opens_with_secret compares the opening
// characters, so the unfinished `with` alone passes and one space after the brace fails.
// upload_token needs a complete JSON object, but accepts its two members in either order.
TEST(PageMessageTest, AnUploadOpensWithThisLaunchsSecretAndOnlyAMessageOfTheSecretAndAnUploadStandsForOne)
{
    const std::string with = R"({"secret":")" + SECRET + R"(",)";
    // An opening includes the comma after the secret, so an object holding nothing but the secret
    // does not count. The row built with `substr(1)` and a final "b" has the right length and
    // differs at the last character, so the comparison must run to the end.
    const std::pair<std::string, bool> openings[] = {
        {with + R"("method":"runs.send","params":{}})", true},
        {with, true},
        {R"({"secret":")" + SECRET + R"("})", false},
        {R"({"secret":")" + SECRET.substr(1) + R"(b",)", false},
        {R"({"secret":")" + std::string(64, 'b') + R"(",)", false},
        {R"({ "secret":")" + SECRET + R"(",)", false},
        {R"({"method":"runs.send","secret":")" + SECRET + R"("})", false},
        {"", false},
    };
    for (const auto& [text, opens] : openings)
        EXPECT_EQ(opens_with_secret(text, SECRET), opens) << text;
    EXPECT_FALSE(opens_with_secret(R"({"secret":"",)", ""));

    // A token comes back just when the object holds the right secret and a string `upload` and
    // nothing else. A further `method`, a number, a missing closing brace or a token of 2000
    // characters each give nothing, as does an `upload` nested in `params`.
    const std::pair<std::string, std::optional<std::string>> references[] = {
        {with + R"("upload":"t1"})", "t1"},
        {R"({"upload":"t1","secret":")" + SECRET + R"("})", "t1"},
        {R"({"secret":")" + std::string(64, 'b') + R"(","upload":"t1"})", std::nullopt},
        {with + R"("upload":7})", std::nullopt},
        {with + R"("method":"runs.send","upload":"t1"})", std::nullopt},
        {with + R"("method":"runs.send","params":{"upload":"t1"}})", std::nullopt},
        {with + R"("upload":"t1")", std::nullopt},
        {with + R"("upload":")" + std::string(2000, 'x') + R"("})", std::nullopt},
    };
    for (const auto& [text, token] : references)
        EXPECT_EQ(upload_token(text, SECRET), token) << text;
}

TEST(PageMessageTest, ArgumentsAndParameters)
{
    // Unlike the prefix strings of the tests above, this closes the object, so `rest` must be
    // whole members without a trailing comma or brace.
    auto with = [](const std::string& rest) { return R"({"secret":")" + SECRET + R"(",)" + rest + "}"; };
    auto plain = read_invoke_message(with(R"("cmd":"agent_bridge_emit","args":{"event":"e","data":null})"), SECRET);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->cmd, "agent_bridge_emit");
    EXPECT_EQ(plain->args, (nlohmann::json{{"event", "e"}, {"data", nullptr}}));
    // Left-out arguments become an empty object, so a command without any can be read like one
    // with some.
    auto missing = read_invoke_message(with(R"("cmd":"intro_finished")"), SECRET);
    EXPECT_EQ(missing->args, nlohmann::json::object());
    // An array does not refuse the message; it leaves `args` without a value. That keeps it apart
    // from left-out arguments, which give an empty object.
    auto bytes = read_invoke_message(with(R"("cmd":"agent_bridge_emit","args":[1,2,3])"), SECRET);
    EXPECT_FALSE(bytes->args.has_value());

    auto call = read_core_message(with(R"("method":"kv.get","params":{"z":1,"a":2})"), SECRET);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "kv.get");
    // Compared as text because the order is the point: "z" must stay before "a", where
    // nlohmann::json would sort them.
    EXPECT_EQ(dumpJson(call->params), R"({"z":1,"a":2})") << "parameters keep their order";
    EXPECT_FALSE(read_core_message(with(R"("params":{})"), SECRET));
}

// The two channels write different envelopes. An invoke value is a nlohmann::json, so
// {"b":1,"a":2} comes out as {"a":2,"b":1}, and its error is a plain string. A core value keeps
// the order it was built in, and its error is an object with a code and a message.
TEST(PageMessageTest, AnswerEnvelopes)
{
    EXPECT_EQ(invoke_answer(ok(nlohmann::json(nullptr))), R"({"ok":true,"value":null})");
    EXPECT_EQ(invoke_answer(ok(nlohmann::json{{"b", 1}, {"a", 2}})), R"({"ok":true,"value":{"a":2,"b":1}})");
    EXPECT_EQ(invoke_answer(error_text("Command x not found")), R"({"ok":false,"error":"Command x not found"})");
    EXPECT_EQ(core_answer(ok(Json{{"z", 1}, {"a", 2}})), R"({"ok":true,"value":{"z":1,"a":2}})");
    EXPECT_EQ(core_answer(makeError("not_found", "Unknown core method x")),
              R"({"ok":false,"error":{"code":"not_found","message":"Unknown core method x"}})");
    // An error the caller acts on carries its data.
    Error stale = makeError("stale_revision", "changed meanwhile");
    // `data` goes inside the error object after the message. An error without it, like the one
    // above, gets no `data` member at all.
    stale.data = Json{{"revision", 4}};
    EXPECT_EQ(core_answer(stale),
              R"({"ok":false,"error":{"code":"stale_revision","message":"changed meanwhile","data":{"revision":4}}})");
}

TEST(PageMessageTest, CoreAnswerWritesTheEnvelopeAroundTheValuesText)
{
    // The literal is split because a hex escape takes every hex digit that follows; unsplit, "b"
    // would be read as part of the escape. The expected texts below are split for the same reason.
    const std::string bad_utf8 = "a\xff" "b";
    struct Case {
        Result<Json> result;
        std::string answer;
    };
    // Reading refuses a byte that is not UTF-8, but an answer is still written: 0xff turns into
    // U+FFFD, the three bytes ef bf bd. This holds for a value and for an error's message alike.
    const std::vector<Case> cases{
        {ok(Json(nullptr)), R"({"ok":true,"value":null})"},
        {ok(Json(3.5)), R"({"ok":true,"value":3.5})"},
        {ok(Json("é \" \n")), R"({"ok":true,"value":"é \" \n"})"},
        {ok(Json::array()), R"({"ok":true,"value":[]})"},
        {ok(Json{{"run", {{"z", 1}, {"a", {1, "x"}}}}, {"artifacts", Json::array()}}),
         R"({"ok":true,"value":{"run":{"z":1,"a":[1,"x"]},"artifacts":[]}})"},
        {ok(Json(bad_utf8)), "{\"ok\":true,\"value\":\"a\xef\xbf\xbd" "b\"}"},
        {makeError("not_found", "No run with id x"), R"({"ok":false,"error":{"code":"not_found","message":"No run with id x"}})"},
        {makeError("bad_request", "a \"quoted\" " + bad_utf8),
         "{\"ok\":false,\"error\":{\"code\":\"bad_request\",\"message\":\"a \\\"quoted\\\" a\xef\xbf\xbd" "b\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(core_answer(c.result), c.answer);
        // The same text as the envelope built as a value and dumped whole.
        Json envelope = c.result ? Json{{"ok", true}, {"value", *c.result}}
                                 : Json{{"ok", false}, {"error", {{"code", c.result.error().code}, {"message", c.result.error().message}}}};
        // The rebuilt error envelope has just a code and a message, so a case whose error carries
        // `data` would need it added there too.
        EXPECT_EQ(core_answer(c.result), dumpJson(envelope));
    }
}

/// In `run_boot`'s steps: run the boot script itself (again).
const std::string BOOT = "(boot)";

/// Runs the boot script in a bare JavaScript context with a minimal window,
/// whose two handlers keep what is posted (in a closure, not a global), and a
/// document in `readyState` that keeps its click listeners; then runs each
/// step (`BOOT` runs the script again) and gives the last one's text.
std::string run_boot(const std::optional<std::string>& theme, const std::vector<std::string>& steps,
                     const std::string& readyState = "loading")
{
    JSCContext* context = jsc_context_new();
    // Stands in for what the boot script and the probes touch in a page. `clicks` and `posts` are
    // globals so that a step can call the listeners and read what was posted, and each handler
    // returns a fixed text that shows which one answered.
    const std::string prelude =
        "var clicks = []; var Element = function () {};"
        "var posts = (function () {"
        "  var log = [];"
        "  return {"
        "    log: function () { return log; },"
        "    handler: function (name) {"
        "      return { postMessage: function (text) { log.push([name, text]); return 'reply of ' + name; } };"
        "    }"
        "  };"
        "})();"
        "var window = { webkit: { messageHandlers: { invoke: posts.handler('invoke'), core: posts.handler('core') } } };"
        "var document = { readyState: '" + readyState + "',"
        "  addEventListener: function (type, listener) { if (type === 'click') clicks.push(listener); } };";
    // Evaluating returns a value the caller owns, so it is released even when unused. The prelude
    // has to run before the script, which registers its click listener on `document` as it runs.
    g_object_unref(jsc_context_evaluate(context, prelude.c_str(), -1));
    const std::string script = build_boot_script(SECRET, theme);
    g_object_unref(jsc_context_evaluate(context, script.c_str(), -1));
    std::string out;
    // The script has already run once at this point, so a `BOOT` step is a second run in the same
    // document. With no steps the result is empty.
    for (const auto& step : steps) {
        JSCValue* result = jsc_context_evaluate(context, (step == BOOT ? script : step).c_str(), -1);
        char* text = jsc_value_to_string(result);
        // Copies the text before `g_free` releases it; the string and the value are freed
        // separately.
        out = text;
        g_free(text);
        g_object_unref(result);
    }
    // A script that throws does not stop the C++ code; the context keeps the exception, so it is
    // looked up here, before the context is released. ADD_FAILURE records it without returning,
    // which lets the cleanup below still run.
    if (JSCException* exception = jsc_context_get_exception(context))
        ADD_FAILURE() << jsc_exception_get_message(exception);
    g_object_unref(context);
    return out;
}

// For probes of a single step, in a document that is still "loading".
std::string run_boot(const std::optional<std::string>& theme, const std::string& probe)
{
    return run_boot(theme, std::vector<std::string>{probe});
}

TEST(BootScriptTest, PublishesTheStoredThemeAndNoSecret)
{
    // Just the exact names "dark" and "light" are published; "Dark", an empty theme and a missing
    // one all become null.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"dark", "\"dark\""}, {"light", "\"light\""}, {"Dark", "null"}, {"", "null"}, {std::nullopt, "null"},
    };
    // For "dark" the expected text is [{"theme":"dark"},true,1]: the boot object, that it is
    // frozen, and one click listener.
    for (const auto& [theme, literal] : cases)
        EXPECT_EQ(run_boot(theme, "JSON.stringify([window.__zornesBoot, Object.isFrozen(window.__zornesBoot), clicks.length])"),
                  R"([{"theme":)" + literal + "},true,1]")
            << theme.value_or("(none)");
}

// The replaced `stringify` and `toJSON` give back unchanged results, so the posted texts can still
// be compared exactly. They may be called; what counts is that the secret is in nothing they are
// given or produce.
TEST(BootScriptTest, TheChannelsKeepTheSecretAreHandedOutOnceAndNoLaterScriptSeesIt)
{
    // A later page script replaces JSON.stringify and Object.prototype.toJSON, takes
    // the channels, calls both, clicks an outside link, and looks for the secret.
    const std::string probe = R"((function () {
        var secret = ")" + SECRET + R"(";
        var original = JSON.stringify;
        var seen = [];
        JSON.stringify = function (value) { var text = original(value); seen.push(String(text)); return text; };
        Object.prototype.toJSON = function () { seen.push(Object.keys(this).join(",")); return this; };
        var channels = window.__zornesTakeChannels();
        var replies = [channels.invoke("intro_finished", {}), channels.core("kv.get", { key: "a" })];
        var link = { target: "_blank", href: "https://example.com/a", getAttribute: function () { return "x"; } };
        var target = new Element();
        target.closest = function () { return link; };
        var prevented = false;
        clicks[0]({ defaultPrevented: false, target: target, preventDefault: function () { prevented = true; } });
        JSON.stringify = original;
        delete Object.prototype.toJSON;
        var globals = Object.getOwnPropertyNames(window).concat(Object.getOwnPropertyNames(this)).filter(function (name) {
            try { return String(original(window[name] !== undefined ? window[name] : this[name])).indexOf(secret) >= 0; }
            catch (e) { return false; }
        }, this);
        return original({
            takenAgain: typeof window.__zornesTakeChannels,
            frozen: Object.isFrozen(channels) && Object.isFrozen(channels.invoke) && Object.isFrozen(channels.core),
            replies: replies,
            prevented: prevented,
            posted: posts.log(),
            seenSecret: seen.some(function (text) { return text.indexOf(secret) >= 0; }),
            globals: globals
        });
    })())";
    auto answer = nlohmann::json::parse(run_boot("dark", probe));
    EXPECT_EQ(answer["takenAgain"], "undefined");
    EXPECT_EQ(answer["frozen"], true);
    // Two strings in braces make a JSON array here, not a key and its value.
    EXPECT_EQ(answer["replies"], (nlohmann::json{"reply of invoke", "reply of core"}));
    // The click on the outside link is taken from the page: its default action is stopped and a
    // `shell|open` message is posted instead.
    EXPECT_EQ(answer["prevented"], true);
    EXPECT_EQ(answer["seenSecret"], false);
    EXPECT_EQ(answer["globals"], nlohmann::json::array());
    // Two calls and one click make three posts. This must be an ASSERT, as the loop below indexes
    // three entries.
    ASSERT_EQ(answer["posted"].size(), 3u);
    // In the order posted. The secret comes first in each text, which is the opening that
    // opens_with_secret looks for.
    const std::pair<std::string, std::string> expected[] = {
        {"invoke", R"({"secret":")" + SECRET + R"(","cmd":"intro_finished","args":{}})"},
        {"core", R"({"secret":")" + SECRET + R"(","method":"kv.get","params":{"key":"a"}})"},
        {"invoke", R"({"secret":")" + SECRET + R"(","cmd":"shell|open","args":{"url":"https://example.com/a"}})"},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(answer["posted"][i][0], expected[i].first);
        EXPECT_EQ(answer["posted"][i][1], expected[i].second);
        // Feeds the script's own text to the real reader. The `kv.get` post names a method and is
        // accepted; the two invoke posts carry `cmd` instead and are refused.
        auto message = read_core_message(answer["posted"][i][1].get<std::string>(), SECRET);
        EXPECT_EQ(message.has_value(), expected[i].first == "core");
    }
}

TEST(BootScriptTest, ADocumentNoLongerLoadingOrAlreadyBootedIsOfferedNothing)
{
    // WebKit also runs a newly added script in the document it already shows.
    const std::string state = "JSON.stringify([typeof window.__zornesTakeChannels, typeof window.__zornesBoot, clicks.length])";
    // The state is set before the script runs, so neither the channels, the boot object nor a
    // click listener may appear.
    EXPECT_EQ(run_boot("dark", {state}, "complete"), R"(["undefined","undefined",0])");
    EXPECT_EQ(run_boot("dark", {state}, "interactive"), R"(["undefined","undefined",0])");
    // The document is still "loading" here, so the ready state is not what holds the second run
    // back. Channels already taken stay gone, and the listener count stays at 1 instead of
    // reaching 2.
    EXPECT_EQ(run_boot("dark", {"window.__zornesTakeChannels(); 0", BOOT, state}), R"(["undefined","object",1])");
}

} // namespace
} // namespace zornes::shell
