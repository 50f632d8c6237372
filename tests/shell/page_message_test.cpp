#include "shell/boot_script.hpp"
#include "shell/page_message.hpp"
#include "shell/reply.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

namespace zornes::shell {
namespace {

const std::string SECRET(64, 'a');

TEST(PageMessageTest, OnlyMessagesWithThisLaunchsSecretGetThrough)
{
    struct Case {
        std::string text;
        std::optional<std::string> refusal; // nothing: accepted
    };
    const std::string wrong(64, 'b');
    const Case cases[] = {
        {R"({"secret":")" + SECRET + R"(","cmd":"intro_finished","args":{}})", std::nullopt},
        {R"({"secret":")" + wrong + R"(","cmd":"intro_finished","args":{}})", "wrong page secret"},
        {R"({"secret":")" + SECRET.substr(1) + R"(","cmd":"intro_finished"})", "wrong page secret"},
        {R"({"secret":")" + SECRET + R"(x","cmd":"intro_finished"})", "wrong page secret"},
        {R"({"cmd":"intro_finished","args":{}})", "no page secret"},
        {R"({"secret":null,"cmd":"intro_finished"})", "no page secret"},
        {R"({"secret":")" + SECRET + R"("})", "no command name"},
        {R"(["intro_finished"])", "not a JSON object"},
        {"not json", "not a JSON object"},
        {R"({"secret":")" + SECRET + R"(","cmd":"x","args":"\ud800"})", "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto message = read_invoke_message(c.text, SECRET);
        if (c.refusal) {
            ASSERT_FALSE(message);
            EXPECT_EQ(message.error().message, *c.refusal);
        } else {
            ASSERT_TRUE(message) << message.error().message;
        }
    }
    EXPECT_FALSE(read_invoke_message(R"({"secret":"","cmd":"x"})", "")) << "an empty secret never matches";
}

TEST(PageMessageTest, ArgumentsAndParameters)
{
    auto with = [](const std::string& rest) { return R"({"secret":")" + SECRET + R"(",)" + rest + "}"; };
    auto plain = read_invoke_message(with(R"("cmd":"agent_bridge_emit","args":{"event":"e","data":null})"), SECRET);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->cmd, "agent_bridge_emit");
    EXPECT_EQ(plain->args, (nlohmann::json{{"event", "e"}, {"data", nullptr}}));
    auto missing = read_invoke_message(with(R"("cmd":"intro_finished")"), SECRET);
    EXPECT_EQ(missing->args, nlohmann::json::object());
    auto bytes = read_invoke_message(with(R"("cmd":"agent_bridge_emit","args":[1,2,3])"), SECRET);
    EXPECT_FALSE(bytes->args.has_value());

    auto call = read_core_message(with(R"("method":"kv.get","params":{"z":1,"a":2})"), SECRET);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->method, "kv.get");
    EXPECT_EQ(dumpJson(call->params), R"({"z":1,"a":2})") << "parameters keep their order";
    EXPECT_FALSE(read_core_message(with(R"("params":{})"), SECRET));
}

TEST(PageMessageTest, AnswerEnvelopes)
{
    EXPECT_EQ(invoke_answer(ok(nlohmann::json(nullptr))), R"({"ok":true,"value":null})");
    EXPECT_EQ(invoke_answer(ok(nlohmann::json{{"b", 1}, {"a", 2}})), R"({"ok":true,"value":{"a":2,"b":1}})");
    EXPECT_EQ(invoke_answer(error_text("Command x not found")), R"({"ok":false,"error":"Command x not found"})");
    EXPECT_EQ(core_answer(ok(Json{{"z", 1}, {"a", 2}})), R"({"ok":true,"value":{"z":1,"a":2}})");
    EXPECT_EQ(core_answer(makeError("not_found", "Unknown core method x")),
              R"({"ok":false,"error":{"code":"not_found","message":"Unknown core method x"}})");
}

/// Runs the boot script in a bare JavaScript context with a minimal window and document.
std::string boot_value(const std::optional<std::string>& theme)
{
    JSCContext* context = jsc_context_new();
    const char* prelude = "var window = {}; var clicks = 0; var Element = function () {};"
                          "var document = { addEventListener: function (type) { if (type === 'click') clicks++; } };";
    g_object_unref(jsc_context_evaluate(context, prelude, -1));
    std::string script = build_boot_script(SECRET, theme);
    g_object_unref(jsc_context_evaluate(context, script.c_str(), -1));
    JSCValue* result = jsc_context_evaluate(context, "JSON.stringify([window.__zornesBoot, clicks])", -1);
    char* text = jsc_value_to_string(result);
    std::string out = text;
    g_free(text);
    g_object_unref(result);
    EXPECT_EQ(jsc_context_get_exception(context), nullptr);
    g_object_unref(context);
    return out;
}

TEST(BootScriptTest, HandsThePageItsSecretAndStoredTheme)
{
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"dark", "\"dark\""}, {"light", "\"light\""}, {"Dark", "null"}, {"", "null"}, {std::nullopt, "null"},
    };
    for (const auto& [theme, literal] : cases)
        EXPECT_EQ(boot_value(theme), R"([{"secret":")" + SECRET + R"(","theme":)" + literal + "},1]")
            << theme.value_or("(none)");
}

} // namespace
} // namespace zornes::shell
