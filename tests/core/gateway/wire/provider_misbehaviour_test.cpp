// Providers that misbehave on purpose: every call ends, bounded in what it
// reads and how long it waits, with a text that says what happened.
#include "core/gateway/pacing/error_classification.hpp"
#include "core/gateway/wire/provider_call.hpp"
#include "core/foundation/logger.hpp"

#include "fakes/misbehaving_replies.hpp"
#include "fakes/provider_replies.hpp"
#include "fakes/run_async.hpp"
#include "wire_harness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>

namespace zornes::gateway {
namespace {

using fakes::FakeProvider;
using fakes::FILL_MARKER;
using fakes::ScriptedResponse;
using fakes::runAsync;
namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t KB = 1024;
constexpr std::size_t MB = 1024 * 1024;
// A reply is first built with this marker as its text; the helpers that take such a reply also
// take the bytes meant for the marker's place.
const std::string FILL(FILL_MARKER);

// A call that throws leaves `text` empty and fills the other two.
struct Outcome {
    std::string text;
    std::string error;
    std::optional<ErrorClassification> classification;
};

/// One plain call of `family` against the harness's fake, caught.
Outcome call(WireHarness& h, WireFamily family, const std::string& label, const std::string& versionPath, bool stream,
             const std::function<void(CallContext&)>& tune = {})
{
    PlainCallOptions options;
    options.prompt = "write";
    // The callback throws the pieces away; it is set only because its presence makes the call
    // stream.
    if (stream)
        options.onToken = [](std::string_view) {};
    auto transport = h.transport(label, versionPath);
    Outcome outcome;
    try {
        outcome.text = runAsync([&](auto executor) -> asio::awaitable<std::string> {
            net::HttpClient client(executor);
            auto context = h.context();
            // An empty std::function would throw when called, so rows without a tune keep the
            // harness's own settings.
            if (tune)
                tune(context);
            PlainCallResult result = co_await plainCall(family, client, transport, options, context);
            co_return result.text;
        });
    } catch (const std::exception& e) {
        outcome.error = e.what();
        // Classified from the exception object while it is still caught, because the text alone
        // would lose its type.
        outcome.classification = classifyProviderError(e);
    }
    return outcome;
}

// Rows compare the whole value, so a changed flag or delay fails as well as a changed class.
const ErrorClassification FATAL{ErrorClass::Fatal, false, 0};
const ErrorClassification TRANSIENT{ErrorClass::Transient, true, TRANSIENT_BASE_DELAY_MS};

// Each row's provider breaks in one way, and the call must stop by itself with an exact text and a
// class. Every row expects a single request: plainCall does not repeat any of these failures, and
// a Transient class is only reported to the caller.
TEST(MisbehavingProvider, EveryBrokenReplyEndsTheCallWithWhatHappened)
{
    struct Case {
        const char* name;
        WireFamily family;
        const char* label;
        const char* versionPath;
        const char* path;
        ScriptedResponse script;
        bool stream;
        std::function<void(CallContext&)> tune;
        std::string error;
        std::optional<ErrorClassification> classification;
        std::size_t requests;
    };
    // A second server with nothing queued, used as the redirect target; its request count shows
    // whether the redirect was followed.
    FakeProvider elsewhere;
    const std::string elsewhereUrl = "http://localhost:" + std::to_string(elsewhere.port()) + "/v1beta/models/m";
    // The 200 ms limits appear as 0.2 s in the expected texts and run out long before the 30 s
    // waits that the slow rows script.
    const auto shortWaits = [](CallContext& c) {
        c.timeouts.firstByte = 200ms;
        c.timeouts.reply = 200ms;
        c.timeouts.idle = 200ms;
    };
    // A reply nested 100,000 deep: refused for its nesting, never read as an empty answer.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string deepObject = R"({"candidates":)" + deep + "}";
    ScriptedResponse stalled = fakes::openAiChatStream({"first", "second"});
    // By then `first` has been streamed, so this row tests the idle limit and not the wait for a
    // first byte.
    stalled.chunks[2].pauseBefore = 30s;
    // No row sets a token limit, so the size limits follow from each family's default. The scripts
    // go well past them: 500 pieces of 100 KB are 51,200,000 bytes, and 5 MB is passed at about
    // the 52nd piece, 9 MB at about the 93rd. The endless stream keeps sending, so it is the size
    // limit that ends it and not a wait. The redirect text gives the target without its query,
    // which keeps the key out of the error.
    std::vector<Case> cases = {
        // 4,096 tokens allow 1 MB + 4,096 × 1 KB = 5 MB.
        {"one JSON body of 50 MB", WireFamily::OpenAi, "OpenAI", "/v1", "/chat/completions",
         fakes::withHugeText(ScriptedResponse::json(200, fakes::openAiChatReply(FILL)), std::string(100 * KB, 'x'), 500),
         false, {}, "[OpenAI] the provider's reply exceeded 5 MB", FATAL, 1},
        // Gemini's default of 8,192 tokens allows 9 MB.
        {"500 stream events of 100 KB", WireFamily::Gemini, "Google", "/v1beta", ":streamGenerateContent",
         fakes::withRepeatedEvent(fakes::geminiStream({FILL}), std::string(100 * KB, 'y'), 500), true, {},
         "[Google] the provider's reply exceeded 9 MB", FATAL, 1},
        {"a stream that never ends", WireFamily::Anthropic, "Anthropic", "/v1", "/messages",
         fakes::withRepeatedEvent(fakes::anthropicStream({FILL}), std::string(64 * KB, 'z'), fakes::ENDLESS, 1ms),
         true, {}, "[Anthropic] the provider's reply exceeded 5 MB", FATAL, 1},
        {"a buffered status line that comes late", WireFamily::Gemini, "Google", "/v1beta", ":generateContent",
         fakes::withLateStatus(ScriptedResponse::json(200, fakes::geminiReply("late")), 30s), false, shortWaits,
         "[Google] timed out: no answer from Google in 0.2 s", TRANSIENT, 1},
        {"a streamed status line that comes late", WireFamily::Anthropic, "Anthropic", "/v1", "/messages",
         fakes::withLateStatus(fakes::anthropicStream({"late"}), 30s), true, shortWaits,
         "[Anthropic] timed out: no answer from Anthropic in 0.2 s", TRANSIENT, 1},
        {"a stream that falls silent", WireFamily::OpenAi, "OpenAI", "/v1", "/chat/completions", stalled, true,
         shortWaits, "[OpenAI] timed out: the reply from OpenAI stalled for 0.2 s", TRANSIENT, 1},
        {"a redirect to another host", WireFamily::Gemini, "Google", "/v1beta", ":generateContent",
         fakes::redirectTo(elsewhereUrl + ":generateContent?key=AIzaSecret"), false, {},
         "[Google] 301 Moved Permanently: the reply was redirected to another host and not followed (" + elsewhereUrl +
             ":generateContent)",
         FATAL, 1},
        {"a body that is not JSON", WireFamily::OpenAi, "OpenAI", "/v1", "/chat/completions",
         ScriptedResponse::text(200, "<html><body>Sign in to the gateway</body></html>"), false, {},
         "[OpenAI] the reply was not valid JSON: <html><body>Sign in to the gateway</body></html>", FATAL, 1},
        {"a stream event nested 100,000 deep", WireFamily::Gemini, "Google", "/v1beta", ":streamGenerateContent",
         ScriptedResponse::sse({deepObject}), true, {},
         "[Google] the reply was refused: it is nested deeper than 128 levels", FATAL, 1},
        {"a body nested 100,000 deep", WireFamily::OpenAi, "OpenAI", "/v1", "/chat/completions",
         ScriptedResponse::text(200, deep), false, {},
         "[OpenAI] the reply was refused: it is nested deeper than 128 levels", FATAL, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireHarness h;
        h.fake.enqueue(c.path, c.script);
        Outcome outcome = call(h, c.family, c.label, c.versionPath, c.stream, c.tune);
        // Text already streamed before the failure is not returned as an answer.
        EXPECT_EQ(outcome.text, "");
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.classification, c.classification);
        EXPECT_EQ(h.fake.requestCount(), c.requests);
    }
    // The key stayed with the provider: the other host was never asked.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// The body of a failed request is needed only for the start of the error text, so reading stops
// early even though 50 MB are on offer.
TEST(MisbehavingProvider, ARefusalWithAHugeBodyIsReadOnlyForItsMessage)
{
    WireHarness h;
    const std::size_t huge = 50 * MB;
    for (int attempt = 0; attempt < 4; ++attempt)
        h.fake.enqueue("/chat/completions", fakes::serverErrorWithHugeBody(huge));
    Outcome outcome = call(h, WireFamily::OpenAi, "OpenAI", "/v1", false);
    // This opening is 21 characters long, so 379 x's fill the quoted body up to 400.
    const std::string start = R"({"error":{"message":")";
    EXPECT_EQ(outcome.error, "[OpenAI] 500 Internal Server Error: " + start + std::string(400 - start.size(), 'x'));
    // Retried as a 500 is; no attempt took in the whole body, let alone all four.
    EXPECT_EQ(h.fake.requestCount(), 4u);
    EXPECT_LT(h.fake.bodyBytesSent(), huge);
}

// Plain and streamed replies must both survive broken bytes; a JSON parser that rejects invalid
// UTF-8 would otherwise lose the whole answer.
TEST(MisbehavingProvider, TextThatIsNotUtf8IsKeptWithReplacementCharactersAndLoggedOnce)
{
    struct Case {
        const char* name;
        WireFamily family;
        const char* versionPath;
        const char* path;
        ScriptedResponse script;
        bool stream;
    };
    // "caf" + Latin-1 "é", a lone continuation byte, and a cut-off emoji.
    const std::string bytes = "caf\xE9 ok \x80 end \xF0\x9F\x98";
    const std::string R = "\xEF\xBF\xBD";
    // The cut-off emoji is three bytes but one broken sequence, so it gives one U+FFFD; the two
    // stray bytes give one each, three in total.
    const std::string expected = "caf" + R + " ok " + R + " end " + R;
    std::vector<Case> cases = {
        {"gemini plain", WireFamily::Gemini, "/v1beta", ":generateContent",
         fakes::withRawText(ScriptedResponse::json(200, fakes::geminiReply(FILL)), bytes), false},
        {"gemini stream", WireFamily::Gemini, "/v1beta", ":streamGenerateContent",
         fakes::withRawText(fakes::geminiStream({FILL}), bytes), true},
        {"openai stream", WireFamily::OpenAi, "/v1", "/chat/completions",
         fakes::withRawText(fakes::openAiChatStream({FILL}), bytes), true},
        {"anthropic plain", WireFamily::Anthropic, "/v1", "/messages",
         fakes::withRawText(ScriptedResponse::json(200, fakes::anthropicReply(FILL)), bytes), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lock covers log lines written from a thread other than the test's.
        std::mutex mutex;
        std::vector<std::string> lines;
        auto previous = log::setSink([&](const log::LogLine& line) {
            std::lock_guard lock(mutex);
            if (line.message.find("invalid UTF-8") != std::string::npos)
                lines.push_back(line.prefix + " " + line.message);
        });
        WireHarness h;
        h.fake.enqueue(c.path, c.script);
        // One label for every family keeps the expected log line the same across rows.
        Outcome outcome = call(h, c.family, "Google", c.versionPath, c.stream);
        // The sink refers to locals of this pass, so the previous one is put back before they go
        // out of scope.
        log::setSink(previous);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.text, expected);
        // One line with the total is expected, streamed or not: three sequences do not make three
        // warnings.
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "[cloudModelService] the reply from Google held 3 invalid UTF-8 sequence(s), replaced "
                             "with U+FFFD"}));
    }
}

} // namespace
} // namespace zornes::gateway
