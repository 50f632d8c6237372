// Tool calls of local models through the gateway's tool loop against a fake
// page answering "localEngine": the protocol taught to models without native
// tool calling and its parsing, native calls, the context guard, cut tool
// results, the round limit, residency at the start and during the loop.
#include "local_world.hpp"

#include "core/foundation/js/utf16_text.hpp"
#include "core/gateway/generate/local_not_ready.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zornes::local_models {
namespace {

namespace asio = boost::asio;
using gateway::GenerateResult;
using gateway::LocalModelNotReadyError;

// Most tests script the fake page's completions, drive one generate call to its end through
// runTools, and then judge the recorded requests, the tools that ran and the final answer. The
// scripted completions are served in order, and a lone one serves every round, which is how the
// round limit and the context guard are reached. Nothing is shared between runs, because each
// builds its own LocalWorld. Parsing, token estimates and the cutting of results are also checked
// by direct calls with tables of cases, where exact boundaries are easier to hit than through the
// loop.
const std::string PROTOCOL_CALL = R"([{"name":"echo","arguments":{"say":"hi"}}])";

// The default names are the two tools LocalTestTools has answers for: "echo" returns its arguments
// and "long" returns 5,000 characters. The output limit, temperature and round limit stay unset,
// so tests that don't set them see the local defaults.
gateway::GenerateOptions withTools(const std::string& modelId, std::vector<std::string> names = {"echo", "long"})
{
    auto options = localCall(modelId);
    options.systemInstruction = "SYS";
    for (auto& name : names)
        options.tools.push_back(gateway::ToolDeclaration{name, "test tool " + name, Json{{"type", "object"}}});
    return options;
}

// After runTools returns, exactly one of `result` and `notReady` is set, so a test asserts the one
// it expects before reading it. The remaining fields are filled in both outcomes, which lets a
// failed run still be checked for swaps.
struct ToolRun {
    std::optional<GenerateResult> result;
    std::optional<LocalModelNotReadyError::Graceful> notReady;
    std::vector<Json> completions;
    std::vector<std::string> ran;
    size_t swaps = 0;
};

/// One tool call of `options` on a page set up by `setUp`.
template <class SetUp>
ToolRun runTools(gateway::GenerateOptions options, SetUp setUp, std::string prompt = "hello")
{
    return fakes::runAsync([&](auto executor) -> asio::awaitable<ToolRun> {
        LocalWorld world(executor);
        co_await world.attach();
        // The page is attached before `setUp` runs, so `setUp` only arranges what the page holds
        // and answers. It must finish before generate, whose residency check reads that state.
        setUp(world);
        ToolRun run;
        try {
            run.result = co_await world.generate(options, prompt);
        } catch (const LocalModelNotReadyError& error) {
            run.notReady = error.graceful();
        }
        // The records are copied out here because the world, with its page and tools, is destroyed
        // when this coroutine ends.
        run.completions = world.page.sent("chatCompletion");
        run.ran = world.tools.ran;
        run.swaps = world.page.sent("requestModel").size();
        co_return run;
    });
}

TEST(LocalToolAdapter, AModelWithoutNativeToolsCallsThroughTheProtocol)
{
    ToolRun run = runTools(withTools(LLAMA), [](LocalWorld& world) {
        world.page.resident = LLAMA;
        world.page.completions = {fakes::localCompletion("```json\n" + PROTOCOL_CALL + "\n```"),
                                  fakes::localCompletion("All done.")};
    });
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->content, "All done.");
    EXPECT_EQ(run.ran, std::vector<std::string>{"echo"});
    ASSERT_EQ(run.completions.size(), 2u);

    const Json& first = run.completions[0];
    EXPECT_EQ(first["modelId"], LLAMA);
    // The protocol is appended to the caller's own system instruction after a blank line, so
    // neither replaces the other.
    EXPECT_EQ(first["messages"][0], (Json{{"role", "system"}, {"content", std::string("SYS\n\n") + LOCAL_TOOL_PROTOCOL}}));
    EXPECT_EQ(first["messages"][1], (Json{{"role", "user"}, {"content", "hello"}}));
    EXPECT_FALSE(first.contains("tools")) << "the protocol replaces native tools";
    // No limit or temperature was set in the options, so these two values are the defaults for a
    // local call.
    EXPECT_EQ(first["max_tokens"], 1'024);
    EXPECT_EQ(first["temperature"], 0.7);
    EXPECT_EQ(first["stream"], false);

    const Json& messages = run.completions[1]["messages"];
    // The second turn carries the system message, the prompt, the assistant's call and the tool
    // result, in that order.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2]["role"], "assistant");
    // A protocol call stays plain text in the history, and its result comes back as a user message
    // rather than one with the "tool" role.
    EXPECT_FALSE(messages[2].contains("tool_calls"));
    EXPECT_EQ(messages[3], (Json{{"role", "user"}, {"content", "[Tool result for echo]:\n{\"say\":\"hi\"}"}}));
}

TEST(LocalToolAdapter, ProtocolTextIsReadAsCallsOnlyWhenItIsACallOfAnOfferedTool)
{
    // An expected id is "local-json-", then NOW in base 36, then the call's position in the parsed
    // array. An empty `calls` means the text counts as an ordinary answer.
    struct Case {
        const char* text;
        std::vector<gateway::ToolCall> calls;
    };
    const Json hi = Json{{"say", "hi"}};
    // The accepted forms are a fenced array, with or without the "json" label, and a bare object,
    // where "args" also works for "arguments". In the fourth case "nope" at position 0 is dropped
    // while "echo" keeps position 1, hence the suffix "-1", and its string arguments become an
    // empty object. The rest yield no call: a tool not offered, prose around the JSON, invalid
    // JSON, and an array element that is not an object.
    const std::vector<Case> cases = {
        {"```json\n[{\"name\":\"echo\",\"arguments\":{\"say\":\"hi\"}}]\n```", {{"local-json-loyw3v28-0", "echo", hi}}},
        {"```\n[{\"name\":\"echo\",\"arguments\":{\"say\":\"hi\"}}]\n```", {{"local-json-loyw3v28-0", "echo", hi}}},
        {"  {\"name\":\"echo\",\"args\":{\"say\":\"hi\"}}  ", {{"local-json-loyw3v28-0", "echo", hi}}},
        {"[{\"name\":\"nope\"},{\"name\":\"echo\",\"arguments\":\"say hi\"}]", {{"local-json-loyw3v28-1", "echo", Json::object()}}},
        {"[{\"name\":\"delete_all\",\"arguments\":{}}]", {}},
        {"I will call [{\"name\":\"echo\"}] now.", {}},
        {"[{name: echo}]", {}},
        {"[\"echo\"]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseProtocolCalls(c.text, {"echo", "long"}, NOW), c.calls);
    }

    // The same rule seen through the whole loop: text that parses to no call ends the run and
    // reaches the caller unchanged, with no tool run.
    ToolRun run = runTools(withTools(LLAMA), [](LocalWorld& world) {
        world.page.resident = LLAMA;
        world.page.completions = {fakes::localCompletion("[{\"name\":\"delete_all\",\"arguments\":{}}]")};
    });
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->content, "[{\"name\":\"delete_all\",\"arguments\":{}}]") << "a call of a tool not offered is the answer";
    EXPECT_TRUE(run.ran.empty());
}

TEST(LocalToolAdapter, NativeModelsGetTheToolsAndAnswerWithToolCalls)
{
    auto options = withTools(QWEN);
    // This is above the local ceiling, so the request must carry 2,048 instead. The temperature,
    // in contrast, passes through as given.
    options.maxOutputTokens = 5'000;
    options.temperature = 0.3;
    ToolRun run = runTools(options, [](LocalWorld& world) {
        world.page.resident = QWEN;
        // Both calls come without an id, so the adapter has to make one up; the result below is
        // tied to "local-tc-loyw3v28-0", with 0 for the first call. "nope" was never offered.
        world.page.completions = {fakes::localCompletion("", {{"", "echo", R"({"a":1})"}, {"", "nope", "{}"}}),
                                  fakes::localCompletion("fin")};
    });
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->content, "fin");
    EXPECT_EQ(run.ran, std::vector<std::string>{"echo"}) << "only offered tools run";
    ASSERT_EQ(run.completions.size(), 2u);

    const Json& first = run.completions[0];
    EXPECT_EQ(first["messages"][0], (Json{{"role", "system"}, {"content", "SYS"}}));
    EXPECT_EQ(first["tools"][0], (Json{{"type", "function"},
                                       {"function", {{"name", "echo"}, {"description", "test tool echo"},
                                                     {"parameters", {{"type", "object"}}}}}}));
    EXPECT_EQ(first["tool_choice"], "auto");
    EXPECT_EQ(first["max_tokens"], 2'048);
    EXPECT_EQ(first["temperature"], 0.3);

    const Json& messages = run.completions[1]["messages"];
    // The history grows by the assistant turn and one result only: the call of "nope" stays in the
    // assistant turn but gets no result message.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2]["tool_calls"].size(), 2u) << "the assistant turn goes back unchanged";
    EXPECT_EQ(messages[3], (Json{{"role", "tool"}, {"tool_call_id", "local-tc-loyw3v28-0"}, {"content", R"({"a":1})"}}));
    EXPECT_EQ(run.result->usage, (gateway::TokenUsage{24, 10, std::nullopt}));
}

TEST(LocalToolAdapter, PastTheContextGuardTheModelIsToldToAnswerWithoutTools)
{
    auto options = withTools(LLAMA);
    // The limit is raised so that the context guard ends the loop first. Each round adds a
    // 32-character call (8 + 8 tokens) and a 3,277-character result (820 + 8), 844 tokens in all.
    // Five rounds make 4,220, which is past 3,500 whatever the length of the system message.
    options.maxToolRounds = 10;
    ToolRun run = runTools(options, [](LocalWorld& world) {
        world.page.resident = LLAMA;
        world.page.completions = {fakes::localCompletion(R"([{"name":"long","arguments":{}}])")};
    });
    ASSERT_TRUE(run.result);
    ASSERT_GE(run.completions.size(), 3u);
    EXPECT_EQ(run.result->content, R"([{"name":"long","arguments":{}}])") << "the guarded turn's protocol text is the answer";
    // Each turn but the guarded one ran its single call.
    EXPECT_EQ(run.ran.size(), run.completions.size() - 1);

    const Json& guarded = run.completions.back()["messages"];
    EXPECT_EQ(guarded.back(), (Json{{"role", "user"}, {"content", CONTEXT_NEARLY_FULL}}));
    // Taking off the appended notice gives back the messages the guard measured. That estimate
    // must exceed 3,500, while the loop below shows that the earlier turns stayed within it.
    Json before = guarded;
    before.erase(before.size() - 1);
    EXPECT_GT(estimateMessageTokens(before), 3'500);
    for (size_t i = 0; i + 1 < run.completions.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& messages = run.completions[i]["messages"];
        EXPECT_LE(estimateMessageTokens(messages), 3'500);
        EXPECT_NE(messages.back()["content"], CONTEXT_NEARLY_FULL);
    }

    // Each result reached the model cut to 3,200 characters and the line naming the 1,800 cut.
    const std::string cut = "[Tool result for long]:\n" + std::string(3'200, 'x') +
                            "\n\xE2\x80\xA6[truncated 1800 chars for the local context window]";
    // Index 3 is the first tool result, after the system message, the prompt and the first
    // assistant turn.
    EXPECT_EQ(guarded[3], (Json{{"role", "user"}, {"content", cut}}));
}

// A message costs 8 tokens plus a quarter of its characters, rounded up per message: "abcde" gives
// 2 + 8. Characters are counted, not bytes, so four two-byte letters cost 1 + 8. Null content
// counts as nothing.
TEST(LocalToolAdapter, TheGuardEstimatesContentToolCallsAndAnOverheadPerMessage)
{
    struct Case {
        const char* name;
        Json messages;
        int64_t tokens;
    };
    // The name has 4 characters and the arguments 7; together 11 round up to the 3 tokens expected
    // below. The "type" and the JSON around them add nothing.
    const Json call = Json{{"type", "function"}, {"function", {{"name", "echo"}, {"arguments", R"({"a":1})"}}}};
    const std::vector<Case> cases = {
        {"no messages", Json::array(), 0},
        {"five characters", Json::array({Json{{"role", "user"}, {"content", "abcde"}}}), 2 + 8},
        {"four characters of two bytes each", Json::array({Json{{"role", "user"}, {"content", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}}}), 1 + 8},
        {"a call without content", Json::array({Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}}}), 8 + 3},
        {"two messages", Json::array({Json{{"role", "system"}, {"content", std::string(400, 's')}},
                                      Json{{"role", "tool"}, {"tool_call_id", "c"}, {"content", std::string(9, 'r')}}}),
         100 + 8 + 3 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(estimateMessageTokens(c.messages), c.tokens);
    }
}

// The call id decides the shape of the message: a "local-json-" id gives a user message naming the
// tool, the other ids a "tool" message carrying the id.
TEST(LocalToolAdapter, ToolResultsAreCutForTheLocalWindow)
{
    struct Case {
        const char* callId;
        std::string result;
        Json message;
    };
    // Exactly 3,200 characters is the longest result that passes uncut; the 5,000-character one
    // loses 1,800.
    const std::string exact(3'200, 'y');
    const std::vector<Case> cases = {
        {"local-json-abc-0", std::string(5'000, 'x'),
         Json{{"role", "user"},
              {"content", "[Tool result for t]:\n" + std::string(3'200, 'x') +
                              "\n\xE2\x80\xA6[truncated 1800 chars for the local context window]"}}},
        {"call_7", exact, Json{{"role", "tool"}, {"tool_call_id", "call_7"}, {"content", exact}}},
        {"call_8", "short", Json{{"role", "tool"}, {"tool_call_id", "call_8"}, {"content", "short"}}},
    };
    // The adapter needs an engine client, which needs a channel, so they are declared in that
    // order. The context is never run, because building the message is synchronous.
    asio::io_context io;
    core::EventBus events;
    page_services::PageServiceChannel channel(events, io.get_executor());
    LocalEngineClient engine(channel);
    LocalToolAdapter adapter(engine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callId);
        EXPECT_EQ(adapter.toolResultMessage(c.callId, c.result, "t"), c.message);
    }
}

TEST(LocalToolAdapter, ALocalModelStopsAfterThreeRoundsUnlessTheCallerSetsALimit)
{
    ToolRun run = runTools(withTools(LLAMA), [](LocalWorld& world) {
        world.page.resident = LLAMA;
        world.page.completions = {fakes::localCompletion(PROTOCOL_CALL)};
    });
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->content,
              "Reached maxToolRounds (3); the model is still requesting tool calls. Last requested: echo.");
    // The tools of the third round still run, but the model is not asked a fourth time; the answer
    // is put together from the limit and the last requested call.
    EXPECT_EQ(run.completions.size(), 3u);
    EXPECT_EQ(run.ran.size(), 3u);
}

TEST(LocalToolAdapter, TheLoopStartsWithTheModelResidentAndFailsWhenItIsSwappedOut)
{
    // A null `type` marks a run that must succeed; otherwise `type` and `message` describe the
    // expected not-ready error.
    struct Case {
        const char* name;
        bool allowSwap;
        bool swapMidLoop;
        const char* type;
        std::string message;
        size_t swaps;
    };
    const std::string gone = "Local model \"Llama 3.2 3B (Local)\" is no longer resident (another surface swapped the "
                             "engine mid-run).";
    const std::vector<Case> cases = {
        {"a downloaded model is swapped in first", true, false, nullptr, "", 1},
        {"a run's task never swaps", false, false, gateway::WEBLLM_NOT_LOADED,
         "Local model \"Llama 3.2 3B (Local)\" is downloaded but not loaded. Open Settings \xE2\x86\x92 Local Models "
         "to load it.",
         0},
        {"another surface swaps the engine mid-run", true, true, gateway::WEBLLM_WRONG_MODEL, gone, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = withTools(LLAMA);
        options.allowLocalSwap = c.allowSwap;
        ToolRun run = runTools(options, [&c](LocalWorld& world) {
            // LLAMA is downloaded but not made resident, so each run begins with a model that has
            // to be loaded. This is also why both failures report it as cached.
            world.page.downloaded = {LLAMA, QWEN};
            world.page.completions = {fakes::localCompletion(PROTOCOL_CALL), fakes::localCompletion("done")};
            if (c.swapMidLoop)
                // The second turn's residency check finds another model.
                world.page.onRequest = [&world](const std::string& op) {
                    // Waiting for exactly one chat completion lets the status checks before the
                    // first turn pass; an earlier switch would test the start of the run instead
                    // of its middle.
                    if (op == "status" && world.page.sent("chatCompletion").size() == 1)
                        world.page.resident = QWEN;
                };
        });
        // The third case also expects one swap, the initial load: a model lost during the loop is
        // not loaded again.
        EXPECT_EQ(run.swaps, c.swaps);
        if (!c.type) {
            ASSERT_TRUE(run.result);
            EXPECT_EQ(run.result->content, "done");
            continue;
        }
        ASSERT_TRUE(run.notReady);
        EXPECT_EQ(run.notReady->type, c.type);
        EXPECT_TRUE(run.notReady->isCached);
        EXPECT_EQ(run.notReady->message, c.message);
    }
}

} // namespace
} // namespace zornes::local_models
