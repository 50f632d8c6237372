// The cloud model service against the loopback fake of each wire format.
#include "core/gateway/generate/cloud_model_service.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/generate/provider_timeouts_setting.hpp"
#include "core/gateway/pacing/error_classification.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"

#include "fakes/fake_provider.hpp"
#include "fakes/misbehaving_replies.hpp"
#include "fakes/provider_replies.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

using fakes::FakeProvider;
using fakes::FakeUsage;
using fakes::ScriptedResponse;
namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* KEY = "sk-test-0123456789";
constexpr const char* RUN = "run-1";

// One wire format: what the fake must serve and what the service must give back for it.
// `plainReply` reports 7 input and 3 output tokens and `stream` reports 5 and 2, so the count that
// was charged tells which of the two was read.
struct Family {
    const char* name;
    const char* modelId;
    const char* provider;
    // Where the fake queues a plain reply. Gemini streams through another method, so a test that
    // streams must swap `:generateContent` for `:streamGenerateContent`; the other two formats use
    // one path for both.
    const char* path;
    Json plainReply;
    ScriptedResponse stream;
    std::vector<std::string> pieces;
    const char* missingKeyText;
};

// The order is part of the contract: tests below take index 0 as OpenAI and index 1 as Gemini, so
// a new family belongs at the end.
std::vector<Family> families()
{
    // Split inside a word, so the pieces join to "Hello, world" only when nothing is trimmed or
    // inserted between chunks.
    const std::vector<std::string> pieces = {"Hel", "lo, ", "world"};
    return {
        {"openai", "gpt-5.6-sol", "openai", "/chat/completions", fakes::openAiChatReply("plain answer", FakeUsage{7, 3}),
         fakes::openAiChatStream(pieces, FakeUsage{5, 2}), pieces,
         "Missing OpenAI API key. Add one in Settings \xE2\x86\x92 Cloud Models."},
        {"gemini", "gemini-3.5-flash", "google", ":generateContent", fakes::geminiReply("plain answer", FakeUsage{7, 3}),
         fakes::geminiStream(pieces, FakeUsage{5, 2}), pieces,
         "Missing Google API key. Add one in Settings \xE2\x86\x92 Cloud Models."},
        {"anthropic", "claude-fable-5", "anthropic", "/messages",
         fakes::anthropicReply("plain answer", FakeUsage{7, 3}), fakes::anthropicStream(pieces, FakeUsage{5, 2}), pieces,
         "Missing Anthropic API key. Add one in Settings \xE2\x86\x92 Cloud Models."},
    };
}

/// What one call left behind: its answer or error, and what was charged where.
struct Outcome {
    // Empty when the call ended in a `CoreError`; `error` and `errorCode` are then filled instead.
    std::optional<GenerateResult> result;
    std::string error;
    std::string errorCode;
    int64_t frameCalls = 0;
    // The ledger numbers turn to -1 when the ledger has no entry for the run, so an expected 0
    // means "run open, nothing charged" and not "run missing".
    int64_t ledgerCalls = 0;
    int64_t ledgerOutputTokens = 0;
    int64_t ledgerEstimatedCalls = 0;
    double ledgerCostUsd = 0;
    std::vector<std::string> penalized;
};

// The defaults describe an ordinary call, with a key, charged, and with no stored waits. Tests
// name just the field they change.
struct Setup {
    bool withKey = true;
    /// Charge the call to the open budget frame and run ledger.
    bool scoped = true;
    /// Stored under the provider time-outs key before the call, when set.
    std::optional<std::string> timeoutsSetting;
};

/// Runs one `generate` with every provider pointed at the fake, inside an
/// open budget frame and an open ledger run.
Outcome run(FakeProvider& fake, const Family& family, Setup setup, GenerateOptions options)
{
    // Stores, registry, limiter and ledger are new for each call, so no key, charge or penalty
    // carries over from one case to the next. They refer to each other by pointer or reference, so
    // the declaration order also keeps each one alive longer than its users.
    Outcome out;
    MemoryKeyValueStore kv;
    MemoryCredentialStore secrets;
    ApiKeyVault vault{&kv, &secrets};
    ModelRegistry registry{&kv, vault};
    if (setup.withKey)
        registry.setApiKey(family.provider, KEY);
    if (setup.timeoutsSetting)
        kv.set(std::string(PROVIDER_TIMEOUTS_KEY), *setup.timeoutsSetting);
    ModelLookup lookup = [&registry](std::string_view id) { return registry.getModelById(id); };
    // Both sources return constants, which makes repeated runs identical.
    Sources sources{[] { return int64_t{1700000000000}; }, [] { return 0.0; }};
    BudgetGuard guard(lookup, sources);
    CostLedger ledger(lookup, sources);
    // Completes at once, so a wait made through this sleeper, in the limiter or in the HTTP layer,
    // costs the test no real time.
    Sleeper noWait = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
    ProviderRateLimiter limiter([] { return 0.0; }, [] { return int64_t{0}; }, noWait);
    // Without an open run there is nothing for `ledger.get(RUN)` to find at the end, and each
    // ledger number would read -1.
    ledger.begin(RUN);
    try {
        // The client needs the loop's executor, so client and service are built inside the
        // coroutine. What it throws comes out of `runAsync` and reaches the catch below.
        out.result = fakes::runAsync([&](auto executor) -> asio::awaitable<GenerateResult> {
            net::HttpClient client(executor);
            ProviderEndpoints endpoints;
            endpoints.openai = fake.baseUrl() + "/v1";
            endpoints.google = fake.baseUrl() + "/v1beta";
            endpoints.anthropic = fake.baseUrl() + "/v1";
            CloudModelService service(CloudModelServiceDeps{.registry = registry,
                                                            .limiter = limiter,
                                                            .budget = guard,
                                                            .ledger = ledger,
                                                            .http = ProviderHttp{client, &sources, noWait,
                                                                                 [&kv] { return timeoutsFromSettings(&kv); }},
                                                            .endpoints = [endpoints] { return endpoints; }});
            // A coroutine lambda reads its captures from the closure object, not from its own
            // frame. Keeping it in a named local lets the closure outlive each suspension; a
            // temporary could be gone when the coroutine resumes.
            std::function<asio::awaitable<GenerateResult>(std::shared_ptr<BudgetFrame>)> work =
                [&](std::shared_ptr<BudgetFrame> frame) -> asio::awaitable<GenerateResult> {
                // The scope goes into a copy. When `scoped` is false the copy names neither frame
                // nor run, although both are open at that moment.
                GenerateOptions call = options;
                if (setup.scoped)
                    call.costScope = CostScope{frame, RUN};
                std::string prompt = "say hello";
                GenerateResult result;
                // The failure is held back so that the frame's call count is recorded on both
                // paths; rethrowing afterwards still lets `runWithBudget` see the work fail.
                std::exception_ptr failure;
                try {
                    auto generating = service.generate(prompt, std::move(call));
                    result = co_await std::move(generating);
                } catch (...) {
                    failure = std::current_exception();
                }
                out.frameCalls = frame->calls;
                if (failure)
                    std::rethrow_exception(failure);
                co_return result;
            };
            auto budgeted = guard.runWithBudget<GenerateResult>(100.0, work);
            co_return co_await std::move(budgeted);
        });
    } catch (const CoreError& error) {
        // Just `CoreError` becomes an outcome. Another kind of exception leaves `run` and fails
        // the test.
        out.error = error.what();
        out.errorCode = error.code();
    }
    // Read after failures too, which is how the refusal tests can tell that nothing was charged.
    auto frame = ledger.get(RUN);
    out.ledgerCalls = frame ? frame->calls : -1;
    out.ledgerOutputTokens = frame ? frame->outputTokens : -1;
    out.ledgerEstimatedCalls = frame ? frame->estimatedCalls : -1;
    out.ledgerCostUsd = frame ? frame->costUsd : -1;
    out.penalized = limiter.penalizedProviders();
    return out;
}

// Three calls per format: plain, streamed, and plain without a cost scope. Each has its own fake,
// so request counts start at zero.
TEST(CloudModelService, AnswersPlainAndStreamedCallsInEachFormatAndChargesOnlyTheNamedScope)
{
    for (const auto& family : families()) {
        SCOPED_TRACE(family.name);
        {
            FakeProvider fake;
            fake.enqueue(family.path, ScriptedResponse::json(200, family.plainReply));
            GenerateOptions options;
            options.modelId = family.modelId;
            options.systemInstruction = "be brief";
            Outcome out = run(fake, family, {}, options);
            // Must stop the test here, since the lines below dereference the result; the error
            // text is printed to show why it is empty.
            ASSERT_TRUE(out.result) << out.error;
            EXPECT_EQ(out.result->content, "plain answer");
            EXPECT_EQ(out.result->modelId, family.modelId);
            // The provider id is not the family name: the "gemini" row expects "google".
            EXPECT_EQ(out.result->provider, family.provider);
            ASSERT_TRUE(out.result->usage);
            EXPECT_EQ(out.result->usage->inputTokens, 7);
            EXPECT_EQ(out.result->usage->outputTokens, 3);
            EXPECT_EQ(out.frameCalls, 1);
            EXPECT_EQ(out.ledgerCalls, 1);
            EXPECT_EQ(out.ledgerOutputTokens, 3);
            ASSERT_EQ(fake.requestCount(), 1u);
            // Searched as raw text because each format puts the system instruction in a different
            // place in its body.
            EXPECT_NE(fake.requests()[0].body.find("be brief"), std::string::npos);
        }
        {
            FakeProvider fake;
            // Converted to `std::string` because comparing two `const char*` would compare
            // addresses.
            fake.enqueue(std::string(family.path) == ":generateContent" ? ":streamGenerateContent" : family.path,
                         family.stream);
            std::vector<std::string> tokens;
            GenerateOptions options;
            options.modelId = family.modelId;
            // Setting `onToken` is what makes the call stream. The chunk is a view, so its text is
            // copied before the callback returns.
            options.onToken = [&tokens](std::string_view chunk) { tokens.emplace_back(chunk); };
            Outcome out = run(fake, family, {}, options);
            ASSERT_TRUE(out.result) << out.error;
            // Requires one callback per text chunk, in arrival order, with no merging; the joined
            // text is checked separately below.
            EXPECT_EQ(tokens, family.pieces);
            EXPECT_EQ(out.result->content, "Hello, world");
            EXPECT_EQ(out.ledgerOutputTokens, 2);
        }
        {
            // Unscoped: a run's frames are open, yet the call counts in none.
            FakeProvider fake;
            fake.enqueue(family.path, ScriptedResponse::json(200, family.plainReply));
            GenerateOptions options;
            options.modelId = family.modelId;
            Outcome out = run(fake, family, {.scoped = false}, options);
            ASSERT_TRUE(out.result) << out.error;
            // The answer arrives as usual, yet both counts stay 0: charging follows the scope
            // named in the options, not whatever happens to be open.
            EXPECT_EQ(out.frameCalls, 0);
            EXPECT_EQ(out.ledgerCalls, 0);
        }
    }
}

// Compares the reported tokens, the ledger's tokens and the ledger's dollars for each case, so a
// token kind that is read but not billed would show up.
TEST(CloudModelService, TheUsageProvidersReportIsWhatIsCharged)
{
    struct Case {
        const char* name;
        Family family;
        /// Queued for the path; nothing queued: the fake answers in the request's format.
        std::optional<std::pair<std::string, ScriptedResponse>> script;
        // Selects whether `onToken` is set, and so which Gemini method is called; it has to agree
        // with the path in `script`.
        bool streamed;
        TokenUsage usage;
    };
    // Held in a named local because the two references below point into it.
    const auto all = families();
    const Family& openai = all[0];
    const Family& gemini = all[1];
    // Thought tokens, the third number of `FakeUsage`, are added to the output. The plain case
    // gives 3 + 20 = 23 output and 7 + 23 = 30 total; the streamed one gives 2 + 11 = 13 and 5 +
    // 13 = 18.
    const std::vector<Case> cases = {
        {"a chat completions stream asks for usage and reads it from the last chunk", openai, std::nullopt, true,
         TokenUsage{5, 7, 12}},
        {"a thinking Gemini answer bills its thoughts as output", gemini,
         std::pair{std::string(":generateContent"),
                   ScriptedResponse::json(200, fakes::geminiReply("thought through", FakeUsage{7, 3, 20}))},
         false, TokenUsage{7, 23, 30}},
        {"a streamed thinking Gemini answer too", gemini,
         std::pair{std::string(":streamGenerateContent"), fakes::geminiStream({"thought ", "through"}, FakeUsage{5, 2, 11})},
         true, TokenUsage{5, 13, 18}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        if (c.script)
            fake.enqueue(c.script->first, c.script->second);
        GenerateOptions options;
        options.modelId = c.family.modelId;
        if (c.streamed)
            options.onToken = [](std::string_view) {};
        Outcome out = run(fake, c.family, {}, options);
        ASSERT_TRUE(out.result) << out.error;
        EXPECT_EQ(out.result->usage, c.usage);
        EXPECT_EQ(out.ledgerOutputTokens, c.usage.outputTokens);
        // Zero means the charge came from reported usage; a call whose usage had to be estimated
        // would be counted here.
        EXPECT_EQ(out.ledgerEstimatedCalls, 0);
        // Returns the model by value, since the registry and the stores it was looked up in are
        // destroyed when the lambda ends.
        auto model = [&] {
            MemoryKeyValueStore kv;
            MemoryCredentialStore secrets;
            ApiKeyVault vault{&kv, &secrets};
            return *ModelRegistry{&kv, vault}.getModelById(c.family.modelId);
        }();
        const ModelPricing price = model.pricing.value_or(DEFAULT_PRICING);
        // Prices are per million tokens. For the plain Gemini case this is (7 × input price + 23 ×
        // output price) / 1,000,000, with the thoughts billed at the output price.
        EXPECT_DOUBLE_EQ(out.ledgerCostUsd,
                         (*c.usage.inputTokens * price.input + *c.usage.outputTokens * price.output) / 1'000'000.0);
    }
}

// Each of the four refusals runs against each format. The calls are scoped, so a zero count comes
// from the refusal and not from a missing scope.
TEST(CloudModelService, RefusedCallsChargeNothing)
{
    struct Case {
        const char* name;
        bool withKey;
        bool cancelFirst;
        bool cancelOnFirstToken;
        bool rateLimited;
        const char* errorCode;
    };
    const std::vector<Case> cases = {
        {"missing key", false, false, false, false, "provider_error"},
        {"cancelled before the call", true, true, false, false, "aborted"},
        {"cancelled mid-stream", true, false, true, false, "aborted"},
        {"rate limited", true, false, false, true, ""},
    };
    for (const auto& family : families()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(family.name) + ": " + c.name);
            FakeProvider fake;
            const bool streams = c.cancelOnFirstToken;
            std::string path = family.path;
            if (streams && path == ":generateContent")
                path = ":streamGenerateContent";
            // A default answers each request on the path, so a repeated attempt meets the same
            // refusal instead of the fake's ordinary answer.
            if (c.rateLimited)
                fake.setDefault(path, fakes::rateLimited());
            else if (streams) {
                // The pauses leave time for a cancel raised by the first token to take effect
                // before the stream ends. Without them the whole reply could already have arrived,
                // and the call might finish and be charged.
                ScriptedResponse slow = family.stream;
                for (auto& chunk : slow.chunks)
                    chunk.pauseBefore = 30ms;
                fake.enqueue(path, slow);
            }
            GenerateOptions options;
            options.modelId = family.modelId;
            // `run` copies the options, but the copies share this one source, so cancelling
            // through any handle reaches the call in progress.
            options.signal = CancelSource::create();
            if (c.cancelFirst)
                options.signal->cancel();
            // The callback keeps its own handle, so it doesn't depend on the local `options` it is
            // stored in.
            CancelSignal signal = options.signal;
            if (c.cancelOnFirstToken)
                options.onToken = [signal](std::string_view) { signal->cancel(); };
            // In the missing-key and cancelled-first cases nothing was queued, so the request
            // counts below are what prove that the service stopped before sending.
            Outcome out = run(fake, family, {.withKey = c.withKey}, options);
            EXPECT_FALSE(out.result);
            // An empty code in the table skips this check; the missing result is still required
            // above.
            if (*c.errorCode) {
                EXPECT_EQ(out.errorCode, c.errorCode) << out.error;
            }
            if (!c.withKey) {
                EXPECT_EQ(out.error, family.missingKeyText);
                EXPECT_EQ(fake.requestCount(), 0u);
            }
            if (c.cancelFirst) {
                EXPECT_EQ(fake.requestCount(), 0u);
            }
            if (c.rateLimited) {
                // The penalty is recorded under the provider id, so for the "gemini" row the list
                // holds "google". The other refusals say nothing about the provider's health and
                // must leave the list empty.
                EXPECT_EQ(out.penalized, std::vector<std::string>{family.provider});
            } else {
                EXPECT_TRUE(out.penalized.empty());
            }
            EXPECT_EQ(out.frameCalls, 0);
            EXPECT_EQ(out.ledgerCalls, 0);
        }
    }
}

// The status line is held back for 30 s while the stored reply wait is 1,000 ms, so the call must
// end by its own limit and name it as "1 s". The much longer first-byte value shows that a plain
// call is bounded by `replyMs`.
TEST(CloudModelService, AProviderThatDoesNotAnswerFailsWithinTheStoredWaitAndIsNotPenalised)
{
    // Copied, because the vector returned by `families()` is gone at the end of this statement.
    const Family gemini = families()[1];
    FakeProvider fake;
    fake.enqueue(gemini.path, fakes::withLateStatus(ScriptedResponse::json(200, gemini.plainReply), 30s));
    GenerateOptions options;
    options.modelId = gemini.modelId;
    Outcome out = run(fake, gemini, {.timeoutsSetting = R"({"replyMs":1000,"firstByteMs":900000})"}, options);
    EXPECT_EQ(out.error, "[Google] timed out: no answer from Google in 1 s");
    // The class is derived from the message text alone, so rewording the time-out message can
    // change how it is classified.
    EXPECT_EQ(classifyProviderError(out.error).errorClass, ErrorClass::Transient);
    // Although the error is classed as transient, the request is not sent a second time.
    EXPECT_EQ(fake.requestCount(), 1u);
    EXPECT_TRUE(out.penalized.empty());
    EXPECT_EQ(out.ledgerCalls, 0);
}

// A bad value costs just its own field, while text that is not a JSON object costs them all. A
// number out of range is moved to the nearest limit: 1 becomes 1,000 ms and 99,999,999 becomes
// 3,600,000 ms.
TEST(ProviderTimeoutsSetting, StoredWaitsAreClampedAndDamagedOnesReadAsDefaults)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        ProviderTimeouts expected;
    };
    const ProviderTimeouts defaults;
    // Expected waits are listed as first byte, reply, idle. In the clamped row `idleMs` is absent,
    // so the default is expected there.
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, defaults},
        {"damaged", "{not json", defaults},
        {"not an object", "[1,2]", defaults},
        {"each field", R"({"firstByteMs":5000,"replyMs":60000,"idleMs":7000})", {5000ms, 60000ms, 7000ms}},
        {"clamped both ways", R"({"firstByteMs":1,"replyMs":99999999})", {1000ms, 3600000ms, defaults.idle}},
        {"wrong types keep their defaults", R"({"firstByteMs":"fast","idleMs":null})", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryKeyValueStore kv;
        // Skipped for the first row, so the key is really absent and not stored as empty text.
        if (c.stored)
            kv.set(std::string(PROVIDER_TIMEOUTS_KEY), *c.stored);
        ProviderTimeouts read = timeoutsFromSettings(&kv);
        EXPECT_EQ(read.firstByte, c.expected.firstByte);
        EXPECT_EQ(read.reply, c.expected.reply);
        EXPECT_EQ(read.idle, c.expected.idle);
    }
}

} // namespace
} // namespace zornes::gateway
