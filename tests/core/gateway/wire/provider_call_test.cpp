/*
 * Runs model calls against a scripted fake provider and checks the answer, the requests sent and
 * the wording of failures. Each pass builds its own harness, queues replies on its fake by path,
 * takes a transport from it, then runs a coroutine that makes a client and a context and awaits
 * sendTurn or plainCall. The sendTurn tests cover joined streams, broken streams and refusals; the
 * plainCall tests add second requests, empty answers, slow streams and cancelling. Replies must be
 * queued before the call starts, and a row that needs several queues them in the order it expects
 * to use them.
 */
#include "core/gateway/wire/provider_call.hpp"

#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"
#include "fakes/run_async.hpp"
#include "wire_harness.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

namespace zornes::gateway {
namespace {

using fakes::FakeProvider;
using fakes::FakeToolCall;
using fakes::FakeUsage;
using fakes::ScriptedResponse;
using fakes::runAsync;
namespace asio = boost::asio;
using namespace std::chrono_literals;

using Harness = WireHarness;

/// The same response with its body bytes re-cut into pieces of `size` bytes.
ScriptedResponse rechunked(const ScriptedResponse& response, std::size_t size)
{
    // The body is joined before it is cut, so the new pieces ignore the old chunk borders and may
    // split a multi-byte character, a JSON token or an event separator.
    std::string all;
    for (const auto& chunk : response.chunks)
        all += chunk.bytes;
    ScriptedResponse out = response;
    out.chunks.clear();
    // A 10-byte body cut by 7 gives pieces of 7 and 3 bytes, since substr stops at the end; an
    // empty body gives none. `size` must be at least 1, because the loop advances by it.
    for (std::size_t at = 0; at < all.size(); at += size)
        out.chunks.push_back({all.substr(at, size), 2ms});
    return out;
}

struct StreamCase {
    const char* name;
    WireFamily family;
    const char* path;
    const char* versionPath;
    ScriptedResponse script;
    std::vector<ToolCall> calls;
    std::optional<TokenUsage> usage;
};

// Each of the three formats runs once with usage and once without, and the runs without usage are
// re-cut, so parsing cannot rely on one event per read.
TEST(SendTurn, StreamsJoinTextToolFragmentsAndUsageAsServersSendThem)
{
    // The é takes two bytes and the emoji four, so the 3-byte cuts below cannot carry the emoji
    // whole.
    const std::vector<std::string> pieces = {"Hé", "llo, ", "wörld \xF0\x9F\x98\x80"};
    // The second call comes without an id, so the expected one is generated: it starts with call-
    // for OpenAI and toolu- for Anthropic, while call_a is kept as sent.
    const std::vector<FakeToolCall> calls = {{"call_a", "search", R"({"q":"kittens","n":3})"},
                                             {"", "fetch", R"({"url":"http://x/"})"}};
    // Expected totals are the sum of both counts, as in 11 + 22 = 33, and missing usage stays
    // empty rather than turning into zeros. Tool arguments are listed as parsed values, so `n`
    // must come back as the number 3 and not as text.
    std::vector<StreamCase> cases = {
        {"openai with usage in the last chunk", WireFamily::OpenAi, "/chat/completions", "/v1",
         fakes::openAiChatStream(pieces, FakeUsage{11, 22}, calls, "tool_calls"),
         {{"call_a", "search", {{"q", "kittens"}, {"n", 3}}}, {"call-1700000000000-1", "fetch", {{"url", "http://x/"}}}},
         TokenUsage{11, 22, 33}},
        {"openai without usage, cut into 7-byte pieces", WireFamily::OpenAi, "/chat/completions", "/v1",
         rechunked(fakes::openAiChatStream(pieces, std::nullopt, calls), 7),
         {{"call_a", "search", {{"q", "kittens"}, {"n", 3}}}, {"call-1700000000000-1", "fetch", {{"url", "http://x/"}}}},
         std::nullopt},
        {"anthropic with tool input fragments", WireFamily::Anthropic, "/messages", "/v1",
         fakes::anthropicStream(pieces, FakeUsage{9, 4}, calls),
         {{"call_a", "search", {{"q", "kittens"}, {"n", 3}}}, {"toolu-1700000000000-1", "fetch", {{"url", "http://x/"}}}},
         TokenUsage{9, 4, 13}},
        {"anthropic without usage, cut into 5-byte pieces", WireFamily::Anthropic, "/messages", "/v1",
         rechunked(fakes::anthropicStream(pieces, std::nullopt), 5), {}, std::nullopt},
        {"gemini with usage on the last event", WireFamily::Gemini, ":streamGenerateContent", "/v1beta",
         fakes::geminiStream(pieces, FakeUsage{1, 2}), {}, TokenUsage{1, 2, 3}},
        {"gemini without usage, cut into 3-byte pieces", WireFamily::Gemini, ":streamGenerateContent", "/v1beta",
         rechunked(fakes::geminiStream(pieces), 3), {}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fake.enqueue(c.path, c.script);
        std::vector<std::string> deltas;
        WireRequest request;
        request.messages.push_back({MessageRole::User, "hello"});
        request.stream = true;
        auto transport = h.transport("Test", c.versionPath);
        WireReply reply = runAsync([&](auto executor) -> asio::awaitable<WireReply> {
            net::HttpClient client(executor);
            auto context = h.context();
            auto onText = [&](std::string_view piece) { deltas.emplace_back(piece); };
            co_return co_await sendTurn(c.family, client, transport, request, onText, context);
        });
        EXPECT_EQ(reply.text, pieces[0] + pieces[1] + pieces[2]);
        // Pieces are compared only after joining, so the number of callbacks is left open; what
        // matters is that streamed text and final text agree byte for byte.
        std::string joined;
        for (const auto& d : deltas)
            joined += d;
        EXPECT_EQ(joined, reply.text);
        EXPECT_EQ(reply.toolCalls, c.calls);
        EXPECT_EQ(reply.usage, c.usage);
        ASSERT_EQ(h.fake.requestCount(), 1u);
        // The default differs by family when the body has no `stream` field. For Gemini it is
        // true, so leaving the field out passes, as streaming is chosen by the path there; for the
        // other two it is false, so the field must be present and true.
        EXPECT_EQ(h.fake.requests()[0].json().value("stream", c.family == WireFamily::Gemini), true);
    }
}

TEST(SendTurn, AStreamCutOffOrBrokenMidwayFails)
{
    struct Case {
        const char* name;
        WireFamily family;
        const char* path;
        ScriptedResponse script;
        std::string error;
    };
    // The stream is rebuilt as three ordinary chunks followed by an error event. It needs at least
    // three chunks to begin with, because inserting past the end would be undefined.
    ScriptedResponse anthropicError = fakes::anthropicStream({"partial"});
    anthropicError.chunks.insert(anthropicError.chunks.begin() + 3,
                                 {"event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n"});
    // Everything after the error is dropped, so the failure can come only from the error event or
    // from the stream's early end, and the expected text settles which.
    anthropicError.chunks.resize(4);
    // A cut connection is reported as a network error, while an error sent inside the stream
    // carries the transport's label. The Anthropic event has a type, which goes before its
    // message; the OpenAI object has only a message, so that follows directly.
    std::vector<Case> cases = {
        {"openai truncated", WireFamily::OpenAi, "/chat/completions",
         fakes::openAiChatStream({"a", "b", "c"}).truncatedAfter(2), "network error"},
        {"gemini truncated", WireFamily::Gemini, ":streamGenerateContent", fakes::geminiStream({"a", "b", "c"}).truncatedAfter(1),
         "network error"},
        {"anthropic error event", WireFamily::Anthropic, "/messages", anthropicError,
         "[Test] stream error: overloaded_error: Overloaded"},
        {"openai error object", WireFamily::OpenAi, "/chat/completions",
         ScriptedResponse::sse({R"({"choices":[{"delta":{"content":"x"}}]})", R"({"error":{"message":"upstream died"}})"}),
         "[Test] stream error: upstream died"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fake.enqueue(c.path, c.script);
        WireRequest request;
        request.messages.push_back({MessageRole::User, "hello"});
        request.stream = true;
        auto transport = h.transport("Test", "/v1");
        try {
            runAsync([&](auto executor) -> asio::awaitable<void> {
                net::HttpClient client(executor);
                auto context = h.context();
                // The text callback is left empty: the request flag asks for streaming, and the
                // call must work with nobody listening.
                co_await sendTurn(c.family, client, transport, request, {}, context);
            });
            ADD_FAILURE() << "a broken stream completed";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(SendTurn, RefusalsCarryLabelStatusAndBody)
{
    struct Case {
        const char* name;
        std::vector<ScriptedResponse> script;
        bool quota;
        std::string message;
        std::size_t requests;
    };
    // A 500 is sent again three times, so four replies are queued and four requests expected; the
    // quota 429 and the 400 end after one. The body is quoted up to 400 characters, so 500 x's
    // come out as 400.
    std::vector<Case> cases = {
        {"quota", {fakes::openAiQuotaError()}, true,
         R"([OpenAI] 429: {"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","code":"insufficient_quota"}})",
         1},
        {"500 after retries", {fakes::serverError(), fakes::serverError(), fakes::serverError(), fakes::serverError()}, false,
         R"([OpenAI] 500 Internal Server Error: {"error":{"message":"The server had an error","type":"server_error"}})", 4},
        {"long body cut at 400 characters", {ScriptedResponse::text(400, std::string(500, 'x'))}, false,
         "[OpenAI] 400 Bad Request: " + std::string(400, 'x'), 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (auto& s : c.script)
            h.fake.enqueue("/chat/completions", s);
        WireRequest request;
        request.messages.push_back({MessageRole::User, "hello"});
        auto transport = h.transport("OpenAI", "/v1");
        try {
            runAsync([&](auto executor) -> asio::awaitable<void> {
                net::HttpClient client(executor);
                auto context = h.context();
                co_await sendTurn(WireFamily::OpenAi, client, transport, request, {}, context);
            });
            ADD_FAILURE() << "no error";
        } catch (const ProviderQuotaError& e) {
            // Which handler runs is part of the check: a quota refusal raised as a plain
            // ProviderError lands in the second one and fails there on `c.quota`.
            EXPECT_TRUE(c.quota);
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.status(), 429);
            EXPECT_EQ(e.providerLabel(), "OpenAI");
        } catch (const ProviderError& e) {
            EXPECT_FALSE(c.quota);
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(h.fake.requestCount(), c.requests);
    }
}

// When a streamed answer ends at its token limit with no text at all, plainCall asks again without
// streaming and with a larger limit, unless the limit is already at the ceiling.
TEST(PlainCall, ReAsksOnceWhenTheAnswerRanOutOfTokens)
{
    struct Case {
        const char* name;
        int64_t limit;
        std::optional<int64_t> reasked;
    };
    // The new limit is twice the old one, kept between 8,000 and 64,000: 4,096 gives 8,192; 1,000
    // gives 2,000 and is raised to 8,000; 40,000 gives 80,000 and is lowered to 64,000. At 64,000
    // there is no room left to grow, so the empty answer becomes an error.
    const Case cases[] = {{"4,096 doubles to 8,192", 4096, 8192},
                          {"1,000 rises to the floor", 1000, 8000},
                          {"40,000 is capped", 40000, 64000},
                          {"64,000 is not re-asked", 64000, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The first reply has no text and stops for length, the second is a whole JSON answer. In
        // the 64,000 row the second stays unused.
        h.fake.enqueue("/chat/completions", fakes::openAiChatStream({}, std::nullopt, {}, "length"));
        h.fake.enqueue("/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("long answer", FakeUsage{3, 900})));
        std::string streamed;
        PlainCallOptions options;
        options.prompt = "write";
        options.maxOutputTokens = c.limit;
        options.onToken = [&](std::string_view piece) { streamed += piece; };
        auto transport = h.transport("OpenAI", "/v1");
        std::string error;
        PlainCallResult result;
        try {
            result = runAsync([&](auto executor) -> asio::awaitable<PlainCallResult> {
                net::HttpClient client(executor);
                auto context = h.context();
                co_return co_await plainCall(WireFamily::OpenAi, client, transport, options, context);
            });
        } catch (const ProviderError& e) {
            error = e.what();
        }
        auto requests = h.fake.requests();
        if (c.reasked) {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].json()["max_tokens"], *c.reasked);
            EXPECT_FALSE(requests[1].json().contains("stream"));
            EXPECT_EQ(result.text, "long answer");
            // The whole text still goes to onToken although it did not come as a stream, so a
            // caller that only listens there misses nothing.
            EXPECT_EQ(streamed, "long answer");
            EXPECT_EQ(result.usage, (TokenUsage{3, 900, 903}));
        } else {
            EXPECT_EQ(requests.size(), 1u);
            EXPECT_EQ(error, "OpenAI returned an empty streamed response (finish_reason: length).");
        }
    }
}

// Each format names this stop differently, and stoppedAtOutputLimit must recognise all three
// spellings: length, max_tokens and MAX_TOKENS. The row with a complete answer shows that it does
// not say yes to everything.
TEST(PlainCall, AnAnswerCutAtItsLimitSaysSo)
{
    struct Case {
        const char* name;
        WireFamily family;
        const char* versionPath;
        const char* path;
        ScriptedResponse reply;
        bool cut;
    };
    const Case cases[] = {
        {"openai length", WireFamily::OpenAi, "/v1", "/chat/completions",
         ScriptedResponse::json(200, fakes::openAiChatReply("half", std::nullopt, {}, "length")), true},
        {"openai stop", WireFamily::OpenAi, "/v1", "/chat/completions",
         ScriptedResponse::json(200, fakes::openAiChatReply("whole")), false},
        {"anthropic max_tokens", WireFamily::Anthropic, "/v1", "/messages",
         ScriptedResponse::json(200, fakes::anthropicReply("half", std::nullopt, {}, "max_tokens")), true},
        {"gemini MAX_TOKENS", WireFamily::Gemini, "/v1beta", ":generateContent",
         ScriptedResponse::json(200, {{"candidates", Json::array({{{"content", {{"parts", Json::array({{{"text", "half"}}})}}},
                                                                    {"finishReason", "MAX_TOKENS"}}})}}),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.fake.enqueue(c.path, c.reply);
        PlainCallOptions options;
        options.prompt = "write";
        auto transport = h.transport("P", c.versionPath);
        PlainCallResult result = runAsync([&](auto executor) -> asio::awaitable<PlainCallResult> {
            net::HttpClient client(executor);
            auto context = h.context();
            co_return co_await plainCall(c.family, client, transport, options, context);
        });
        EXPECT_EQ(stoppedAtOutputLimit(result.finishReason), c.cut) << result.finishReason;
    }
}

TEST(PlainCall, EmptyAnswersAndLegacyRoutesFollowEachFormat)
{
    struct Case {
        const char* name;
        WireFamily family;
        const char* versionPath;
        std::vector<std::pair<std::string, ScriptedResponse>> script;
        bool stream;
        std::string text;
        std::string error;
    };
    // The wording for an empty answer depends on the cause. STOP and content_filter are quoted as
    // the finish reason, while Gemini's SAFETY and a blocked prompt, which comes without
    // candidates, both become the possible safety filter text.
    std::vector<Case> cases = {
        {"gemini stream of empty parts", WireFamily::Gemini, "/v1beta",
         {{":streamGenerateContent", fakes::geminiStream({"", ""})}}, true, "",
         "Google returned an empty response (finish_reason: STOP)."},
        {"gemini stream stopped for safety", WireFamily::Gemini, "/v1beta",
         {{":streamGenerateContent",
           ScriptedResponse::sse({R"({"candidates":[{"content":{"parts":[{"text":""}]},"finishReason":"SAFETY"}]})"})}},
         true, "", "Google returned an empty response (possible safety filter)."},
        {"gemini prompt blocked", WireFamily::Gemini, "/v1beta",
         {{":generateContent", ScriptedResponse::json(200, {{"promptFeedback", {{"blockReason", "PROHIBITED_CONTENT"}}}})}},
         false, "", "Google returned an empty response (possible safety filter)."},
        {"gemini plain", WireFamily::Gemini, "/v1beta",
         {{":generateContent", ScriptedResponse::json(200, fakes::geminiReply("gem"))}}, false, "gem", ""},
        {"anthropic empty", WireFamily::Anthropic, "/v1",
         {{"/messages", ScriptedResponse::json(200, fakes::anthropicReply(""))}}, false, "", "Claude returned an empty response."},
        {"not a chat model goes to legacy completions", WireFamily::OpenAi, "/v1",
         {{"/chat/completions", ScriptedResponse::json(404, {{"error", {{"message", "This is not a chat model"}}}})},
          {"/completions", ScriptedResponse::json(200, fakes::openAiLegacyReply("legacy"))}},
         false, "legacy", ""},
        {"refused stream falls back to a plain call", WireFamily::OpenAi, "/v1",
         {{"/chat/completions", ScriptedResponse::text(400, "stream not allowed")},
          {"/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("plain"))}},
         true, "plain", ""},
        {"empty plain answer", WireFamily::OpenAi, "/v1",
         {{"/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("", std::nullopt, {}, "content_filter"))}},
         false, "", "Claude returned an empty response (finish_reason: content_filter)."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (auto& [path, response] : c.script)
            h.fake.enqueue(path, response);
        std::string streamed;
        PlainCallOptions options;
        options.prompt = "the prompt";
        options.systemInstruction = "the rules";
        // Setting the callback is what turns streaming on; leaving it empty keeps the call plain.
        if (c.stream)
            options.onToken = [&](std::string_view piece) { streamed += piece; };
        // The label is Claude for every row, whatever its family. Gemini errors still say Google,
        // so that name comes with the format, whereas the OpenAI row's error starts with Claude,
        // taken from here.
        auto transport = h.transport("Claude", c.versionPath);
        std::string text;
        std::string error;
        try {
            text = runAsync([&](auto executor) -> asio::awaitable<std::string> {
                       net::HttpClient client(executor);
                       auto context = h.context();
                       PlainCallResult result = co_await plainCall(c.family, client, transport, options, context);
                       co_return result.text;
                   });
        } catch (const ProviderError& e) {
            error = e.what();
        }
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(error, c.error);
        // A stream refused before it began never reaches the token callback.
        if (std::string(c.name).starts_with("refused")) {
            // The plain answer reaches the caller only as the returned text here, unlike the
            // re-asked answer after a spent token limit, which also goes to the callback.
            EXPECT_EQ(streamed, "");
        }
        if (std::string(c.name).starts_with("not a chat")) {
            auto requests = h.fake.requests();
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].path, "/v1/completions");
            // The legacy format has a single prompt string, so the system instruction goes first,
            // with a blank line before the prompt.
            EXPECT_EQ(requests[1].json()["prompt"], "the rules\n\nthe prompt");
        }
    }
}

TEST(PlainCall, SlowStreamsArriveWholeWithoutASpuriousTimeOut)
{
    Harness h;
    h.fake.enqueue("/messages", fakes::anthropicStream({"slow ", "but ", "steady"}, FakeUsage{1, 3}, {}, 120ms));
    std::vector<std::string> pieces;
    PlainCallOptions options;
    options.prompt = "think";
    options.onToken = [&](std::string_view piece) { pieces.emplace_back(piece); };
    auto transport = h.transport("Anthropic", "/v1");
    auto result = runAsync([&](auto executor) -> asio::awaitable<PlainCallResult> {
        net::HttpClient client(executor);
        auto context = h.context();
        // Only the idle limit is changed. At 5 s it is far above the 120 ms given to the script,
        // so no single pause can use it up.
        context.timeouts.idle = 5s;
        co_return co_await plainCall(WireFamily::Anthropic, client, transport, options, context);
    });
    EXPECT_EQ(result.text, "slow but steady");
    EXPECT_EQ(pieces, (std::vector<std::string>{"slow ", "but ", "steady"}));
    EXPECT_EQ(result.usage, (TokenUsage{1, 3, 4}));
}

// A cancel must break into a pending read instead of waiting for the next bytes to arrive.
TEST(PlainCall, ACancelWhileTheStreamIsSilentEndsTheCallWithoutItsRest)
{
    Harness h;
    ScriptedResponse silent = fakes::openAiChatStream({"first", "second"});
    // `first` is sent before this chunk, and the 30 s pause leaves the call waiting with `second`
    // still to come.
    silent.chunks[2].pauseBefore = 30s;
    h.fake.enqueue("/chat/completions", silent);
    auto signal = CancelSource::create();
    std::vector<std::string> pieces;
    auto transport = h.transport("OpenAI", "/v1");
    try {
        runAsync([&](auto executor) -> asio::awaitable<void> {
            PlainCallOptions options;
            options.prompt = "go";
            // The user cancels once the first piece is shown, while the reply waits for the next.
            options.onToken = [&, executor](std::string_view piece) {
                pieces.emplace_back(piece);
                // Posting delays the cancel until the callback has returned, so it hits the call
                // while it waits for data and not from within its own callback. The handler copies
                // the `signal` handle, so it does not depend on the callback's frame.
                asio::post(executor, [signal] { signal->cancel(); });
            };
            net::HttpClient client(executor);
            auto context = h.context();
            context.signal = signal;
            co_await plainCall(WireFamily::OpenAi, client, transport, options, context);
        });
        ADD_FAILURE() << "the cancelled call completed";
    } catch (const CancelledError& e) {
        EXPECT_STREQ(e.what(), "Aborted");
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"first"}));
}

} // namespace
} // namespace zornes::gateway
