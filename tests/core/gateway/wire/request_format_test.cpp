/*
 * Pins the exact text that the request builders of three wire formats produce and the fields that
 * their reply parsers recover. Small factories supply a transport and a one-message request,
 * tables of cases pass them through a builder or a parser, and the JSON results are compared as
 * dumped strings, so the order of keys counts as well as their content. The tests look only at
 * returned values, and the parsers take the time as an argument, which makes the call ids they
 * generate predictable.
 */
#include "core/gateway/wire/anthropic_format.hpp"
#include "core/gateway/wire/gemini_format.hpp"
#include "core/gateway/wire/openai_format.hpp"

#include <gtest/gtest.h>

namespace zornes::gateway {
namespace {

// The default key contains "test-key", the text that the URL test searches for, so a new default
// has to keep that piece or the search there proves nothing.
ProviderTransport transport(std::string label, std::string remoteId, std::string key = "test-key-123456")
{
    ProviderTransport t;
    t.label = std::move(label);
    // The base ends in a slash, while the expected URLs have a single slash between v1 and the
    // rest of the path. A builder that simply appended "/messages" would give two and fail.
    t.baseUrl = "http://127.0.0.1:9/v1/";
    t.apiKey = std::move(key);
    t.remoteModelId = std::move(remoteId);
    return t;
}

// Sets no token limit and no temperature, so cases built on it show what is used when the caller
// gives none. The same request yields 4096 tokens in the OpenAI and Anthropic bodies but 8192 in
// the Gemini body, so the limit depends on the format.
WireRequest plain(bool withSystem, bool stream = false)
{
    WireRequest request;
    request.messages.push_back({MessageRole::User, "Hi"});
    if (withSystem)
        request.systemInstruction = "Be brief";
    request.stream = stream;
    return request;
}

// The schema carries additionalProperties at two depths, once at the top and once inside the
// property q, plus a $schema key at the top. This lets the Gemini case prove that the keys are
// stripped recursively, while the OpenAI and Anthropic cases prove that the schema passes through
// unchanged.
ToolDeclaration searchTool()
{
    return {"search", "Search the web",
            Json::parse(R"({"$schema":"x","type":"object","additionalProperties":false,)"
                        R"("properties":{"q":{"type":"string","additionalProperties":{}}},"required":["q"]})")};
}

// The body is built by a callback rather than stored, so the builder runs inside the loop under
// the trace with the case name. Callbacks that capture by reference need openrouter and toolTurn
// to stay alive until the loop ends.
struct BodyCase {
    const char* name;
    std::function<Json()> build;
    const char* expected;
};

// Compares dumped text, so moving a key fails the test even if the content stays equal. The order
// differs by format: with tools present, the Anthropic body puts system last, while without them
// it comes before messages.
TEST(WireRequests, BodiesKeepTheKeyOrderOfEachFormat)
{
    auto openrouter = transport("OpenRouter", "gpt-5.6-sol");
    // This transport has the same model id as the streamed OpenAI case, which gets
    // "reasoning_effort":"low". Here the expected body holds the reasoning object given as extra
    // body and no reasoning_effort beside it.
    openrouter.extraBody = {{"reasoning", {{"enabled", true}, {"effort", "medium"}}}};
    auto toolTurn = plain(true);
    toolTurn.tools = {searchTool()};
    // History entries are already in wire form and are expected back untouched, placed before the
    // new user message. Even the Gemini body keeps this entry's "content" key, although its own
    // messages use "parts".
    toolTurn.history = {Json{{"role", "assistant"}, {"content", "earlier"}}};
    // Explicit values take the place of the defaults: 100 appears in all three tool bodies. The
    // temperature 0.2 appears for Gemini and Anthropic only, since the o3-mini body carries a
    // reasoning effort and no temperature.
    toolTurn.maxOutputTokens = 100;
    toolTurn.temperature = 0.2;

    // The Gemini builder takes an optional third argument that replaces its 8192 default when the
    // request has no limit of its own, as the 65536 case shows.
    const BodyCase cases[] = {
        {"openai plain", [] { return buildOpenAiBody(transport("OpenAI", "gpt-4o"), plain(true)); },
         R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief"},{"role":"user","content":"Hi"}],"max_tokens":4096,"temperature":0.7})"},
        {"openai reasoning streamed", [] { return buildOpenAiBody(transport("OpenAI", "gpt-5.6-sol"), plain(false, true)); },
         R"({"model":"gpt-5.6-sol","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":4096,"reasoning_effort":"low","stream":true,"stream_options":{"include_usage":true}})"},
        {"openrouter reasoning keeps its own", [&] { return buildOpenAiBody(openrouter, plain(false)); },
         R"({"model":"gpt-5.6-sol","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":4096,"reasoning":{"enabled":true,"effort":"medium"}})"},
        {"openai tools", [&] { return buildOpenAiBody(transport("OpenAI", "o3-mini"), toolTurn); },
         R"({"model":"o3-mini","messages":[{"role":"system","content":"Be brief"},{"role":"assistant","content":"earlier"},{"role":"user","content":"Hi"}],)"
         R"("tools":[{"type":"function","function":{"name":"search","description":"Search the web","parameters":{"$schema":"x","type":"object","additionalProperties":false,"properties":{"q":{"type":"string","additionalProperties":{}}},"required":["q"]}}}],)"
         R"("tool_choice":"auto","max_completion_tokens":100,"reasoning_effort":"low"})"},
        {"gemini plain", [] { return buildGeminiBody(transport("Google", "gemini-3-flash-preview"), plain(true)); },
         R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{"temperature":0.7,"maxOutputTokens":8192},"systemInstruction":{"parts":[{"text":"Be brief"}]}})"},
        {"gemini model limit", [] { return buildGeminiBody(transport("Google", "g"), plain(false), 65536); },
         R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{"temperature":0.7,"maxOutputTokens":65536}})"},
        {"gemini tools strip schema keys", [&] { return buildGeminiBody(transport("Google", "g"), toolTurn); },
         R"({"contents":[{"role":"assistant","content":"earlier"},{"role":"user","parts":[{"text":"Hi"}]}],)"
         R"("tools":[{"functionDeclarations":[{"name":"search","description":"Search the web","parameters":{"type":"object","properties":{"q":{"type":"string"}},"required":["q"]}}]}],)"
         R"("generationConfig":{"temperature":0.2,"maxOutputTokens":100},"systemInstruction":{"parts":[{"text":"Be brief"}]}})"},
        {"anthropic plain", [] { return buildAnthropicBody(transport("Anthropic", "claude-x"), plain(true, true)); },
         R"({"model":"claude-x","max_tokens":4096,"temperature":0.7,"system":"Be brief","messages":[{"role":"user","content":"Hi"}],"stream":true})"},
        {"anthropic tools", [&] { return buildAnthropicBody(transport("Anthropic", "claude-x"), toolTurn); },
         R"({"model":"claude-x","max_tokens":100,"temperature":0.2,"messages":[{"role":"assistant","content":"earlier"},{"role":"user","content":"Hi"}],)"
         R"("tools":[{"name":"search","description":"Search the web","input_schema":{"$schema":"x","type":"object","additionalProperties":false,"properties":{"q":{"type":"string","additionalProperties":{}}},"required":["q"]}}],"system":"Be brief"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumpJson(c.build()), c.expected);
    }
}

// Checks where each format puts the key: x-goog-api-key, a Bearer Authorization header or
// x-api-key. Header lists are compared whole, so an added or missing header fails too.
TEST(WireRequests, KeysTravelInHeadersNeverInTheUrl)
{
    struct Case {
        const char* name;
        net::HttpRequest request;
        std::string url;
        net::Headers headers;
    };
    // With no key, the expected headers hold no Authorization entry at all, rather than a "Bearer"
    // with nothing after it. The extra header is still sent.
    auto custom = transport("Local", "llama", "");
    custom.extraHeaders = {{"X-Title", "Kestrivel Zornes Taveo"}};
    // The model id "models/gemini 3" must come out as models%2Fgemini%203. The encoded slash keeps
    // the id a single path segment, and the colon before the method name stays outside the
    // encoding. Streaming changes the method name and adds the alt=sse query.
    const Case cases[] = {
        {"gemini", buildGeminiRequest(transport("Google", "models/gemini 3"), plain(false)),
         "http://127.0.0.1:9/v1/models/models%2Fgemini%203:generateContent",
         {{"Content-Type", "application/json"}, {"x-goog-api-key", "test-key-123456"}}},
        {"gemini streamed", buildGeminiRequest(transport("Google", "gemini-3-flash-preview"), plain(false, true)),
         "http://127.0.0.1:9/v1/models/gemini-3-flash-preview:streamGenerateContent?alt=sse",
         {{"Content-Type", "application/json"}, {"x-goog-api-key", "test-key-123456"}}},
        {"openai", buildOpenAiRequest(transport("OpenAI", "gpt-4o"), plain(false)), "http://127.0.0.1:9/v1/chat/completions",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer test-key-123456"}}},
        {"custom without key", buildOpenAiRequest(custom, plain(false)), "http://127.0.0.1:9/v1/chat/completions",
         {{"Content-Type", "application/json"}, {"X-Title", "Kestrivel Zornes Taveo"}}},
        {"anthropic", buildAnthropicRequest(transport("Anthropic", "claude-x"), plain(false)), "http://127.0.0.1:9/v1/messages",
         {{"Content-Type", "application/json"},
          {"x-api-key", "test-key-123456"},
          {"anthropic-version", "2023-06-01"},
          {"anthropic-dangerous-direct-browser-access", "true"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.method, "POST");
        EXPECT_EQ(c.request.url, c.url);
        EXPECT_EQ(c.request.headers, c.headers);
        // Searching for a part of the key finds it anywhere in the URL, in the path as well as in
        // the query.
        EXPECT_EQ(c.request.url.find("test-key"), std::string::npos);
    }
}

// Each case gives a complete reply body and checks five results of the parser. The raw turn
// matters as much as the parsed fields, since it has the shape of a message that can go back as
// history.
TEST(WireReplies, PlainAnswersGiveTextCallsUsageAndTheRawTurn)
{
    // Generated ids are built from this time and the position of the call among the calls, counted
    // from 0. In the OpenAI case the first call has its own id c1, so the next two end in -1 and
    // -2. Text parts do not count: the Gemini calls at parts 1, 3 and 4 end in -0, -1 and -2.
    const int64_t now = 1700000000000;
    struct Case {
        const char* name;
        WireFamily family;
        const char* body;
        std::string text;
        // Arguments that are no JSON are kept under __raw_arguments__ with a __parse_error__ flag.
        // Arguments that parse but are no object, such as "[1]", become an empty object without
        // the flag.
        std::vector<ToolCall> calls;
        // Each count is optional by itself. Gemini's "5" is a string and is left out rather than
        // converted. The Anthropic total is a sum, 10 + 5 = 15, and stays empty when one of the
        // two counts is missing.
        std::optional<TokenUsage> usage;
        std::string finish;
        // For OpenAI and Anthropic a generated id is also written into the raw turn, so that a
        // later tool result can name the same call. The Gemini turn gets no ids. An OpenAI content
        // list is flattened here to its joined text, "abc", with the unknown item {"x":1} skipped.
        const char* raw;
    };
    const Case cases[] = {
        {"openai text list and usage", WireFamily::OpenAi,
         R"({"choices":[{"message":{"role":"assistant","content":["a",{"text":"b"},{"content":"c"},{"x":1}]},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}})",
         "abc", {}, TokenUsage{3, 4, 7}, "stop", R"({"role":"assistant","content":"abc"})"},
        {"openai calls with and without ids", WireFamily::OpenAi,
         R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{\"a\":1}"}},{"id":"","function":{"name":"g","arguments":"not json"}},{"function":{"name":"h","arguments":"[1]"}}]},"finish_reason":"tool_calls"}]})",
         "",
         {{"c1", "f", {{"a", 1}}},
          {"call-1700000000000-1", "g", {{"__raw_arguments__", "not json"}, {"__parse_error__", true}}},
          {"call-1700000000000-2", "h", Json::object()}},
         std::nullopt, "tool_calls",
         R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{\"a\":1}"}},{"id":"call-1700000000000-1","type":"function","function":{"name":"g","arguments":"not json"}},{"id":"call-1700000000000-2","type":"function","function":{"name":"h","arguments":"[1]"}}]})"},
        // Arguments given as a JSON text are read as such; a text that is no JSON is a parse error for the tool to name.
        {"gemini text and call", WireFamily::Gemini,
         R"({"candidates":[{"content":{"role":"model","parts":[{"text":"x"},{"functionCall":{"name":"f","args":{"q":"v"}}},{"text":"y"},{"functionCall":{"name":"g","args":"bad"}},{"functionCall":{"name":"h","args":"{\"q\":\"w\"}"}}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":2,"candidatesTokenCount":"5"}})",
         "xy",
         {{"gemini-call-1700000000000-0", "f", {{"q", "v"}}},
          {"gemini-call-1700000000000-1", "g", {{"__raw_arguments__", "bad"}, {"__parse_error__", true}}},
          {"gemini-call-1700000000000-2", "h", {{"q", "w"}}}},
         TokenUsage{2, std::nullopt, std::nullopt}, "STOP",
         R"({"role":"model","parts":[{"text":"x"},{"functionCall":{"name":"f","args":{"q":"v"}}},{"text":"y"},{"functionCall":{"name":"g","args":"bad"}},{"functionCall":{"name":"h","args":"{\"q\":\"w\"}"}}]})"},
        {"gemini without usage", WireFamily::Gemini, R"({"candidates":[{"content":{"parts":[]}}]})", "", {}, std::nullopt, "",
         R"({"role":"model","parts":[]})"},
        {"anthropic text and tool use", WireFamily::Anthropic,
         R"({"content":[{"type":"text","text":"Let me "},{"type":"tool_use","name":"f","input":{"a":2}},{"type":"text","text":"look"}],"stop_reason":"tool_use","usage":{"input_tokens":10,"output_tokens":5}})",
         "Let me look", {{"toolu-1700000000000-0", "f", {{"a", 2}}}}, TokenUsage{10, 5, 15}, "tool_use",
         R"({"role":"assistant","content":[{"type":"text","text":"Let me "},{"type":"tool_use","name":"f","input":{"a":2},"id":"toolu-1700000000000-0"},{"type":"text","text":"look"}]})"},
        {"anthropic output only", WireFamily::Anthropic, R"({"content":[{"type":"text","text":"t"}],"usage":{"output_tokens":5}})", "t",
         {}, TokenUsage{std::nullopt, 5, std::nullopt}, "", R"({"role":"assistant","content":[{"type":"text","text":"t"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json body = Json::parse(c.body);
        // A family other than OpenAi and Gemini falls through to the Anthropic parser, so a new
        // family needs its own branch here.
        WireReply reply = c.family == WireFamily::OpenAi   ? parseOpenAiReply(body, now)
                          : c.family == WireFamily::Gemini ? parseGeminiReply(body, now)
                                                           : parseAnthropicReply(body, now);
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(reply.toolCalls, c.calls);
        EXPECT_EQ(reply.usage, c.usage);
        EXPECT_EQ(reply.finishReason, c.finish);
        EXPECT_EQ(dumpJson(reply.rawAssistantTurn), c.raw);
    }
}

// OpenAI and Anthropic results refer to the call by its id, whereas Gemini refers to the function
// by name and wraps the text in a result object. Anthropic results travel in a user message.
TEST(WireReplies, ToolResultsGoBackInEachFormat)
{
    EXPECT_EQ(dumpJson(openAiToolResultMessage("c1", "ok")), R"({"role":"tool","tool_call_id":"c1","content":"ok"})");
    EXPECT_EQ(dumpJson(geminiToolResultMessage("search", "ok")),
              R"({"role":"function","parts":[{"functionResponse":{"name":"search","response":{"result":"ok"}}}]})");
    EXPECT_EQ(dumpJson(anthropicToolResultMessage("t1", "ok")),
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]})");
}

} // namespace
} // namespace zornes::gateway
