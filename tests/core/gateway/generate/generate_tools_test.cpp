// `generate` end to end against the loopback fake: provider bases taken from
// the settings at each call, the tool loop (round limit, results in call
// order, "ERROR: " results), spend caps checked and charged per provider call
// of a tool loop, and a custom OpenAI-compatible provider.
#include "core/gateway/generate/cloud_model_service.hpp"
#include "core/gateway/generate/provider_endpoints_setting.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"

#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

using fakes::FakeProvider;
using fakes::FakeToolCall;
using fakes::FakeUsage;
using fakes::ScriptedResponse;
namespace asio = boost::asio;

constexpr const char* TOOLS_KEY = "sk-test-0123456789";
constexpr const char* TOOLS_RUN = "run-1";

/// "echo" answers its arguments, "boom" throws.
class EchoTools : public ToolExecutor {
public:
    // Tool names in the order they were run, including those that then threw.
    std::vector<std::string> ran;

    // The exception leaves through the awaited coroutine, so it is the service that must catch it
    // and turn it into an "ERROR: " result; nothing here does.
    asio::awaitable<ToolOutput> executeTask(ToolTask task) override
    {
        // Recorded before the throw, so "boom" appears in `ran` as well.
        ran.push_back(task.type);
        if (task.type == "boom")
            throw std::runtime_error("tool blew up");
        co_return ToolOutput{task.payload, std::nullopt};
    }
};

// A model turn with no text, just tool calls, which keeps the loop going. Its counterpart
// `textTurn` has no calls and so ends the loop.
ScriptedResponse toolTurn(std::vector<FakeToolCall> calls, FakeUsage usage = {10, 2})
{
    return ScriptedResponse::json(200, fakes::openAiChatReply("", usage, calls));
}

ScriptedResponse textTurn(const std::string& text, FakeUsage usage = {10, 2})
{
    return ScriptedResponse::json(200, fakes::openAiChatReply(text, usage));
}

// Declares the names to the model and nothing more. `EchoTools` doesn't check them: it echoes the
// payload for any name but "boom".
GenerateOptions withTools(std::vector<std::string> names)
{
    GenerateOptions options;
    options.modelId = "gpt-5.6-sol";
    for (auto& name : names)
        options.tools.push_back(ToolDeclaration{name, "test tool " + name, Json{{"type", "object"}}});
    return options;
}

/// The real service over a memory-backed registry whose provider bases come
/// from the settings key, as in the app.
struct Generate {
    // Members are initialised in declaration order and the later ones hold pointers or references
    // to the earlier ones, so this order must stay: stores, vault, registry, lookup, then guard
    // and ledger.
    MemoryKeyValueStore kv;
    MemoryCredentialStore secrets;
    ApiKeyVault vault{&kv, &secrets};
    ModelRegistry registry{&kv, vault};
    // Captures `this`, so a copied or moved `Generate` would keep looking models up in the old
    // object.
    ModelLookup lookup = [this](std::string_view id) { return registry.getModelById(id); };
    Sources sources{[] { return int64_t{1700000000000}; }, [] { return 0.0; }};
    BudgetGuard guard{lookup, sources};
    CostLedger ledger{lookup, sources};
    Sleeper noWait = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
    ProviderRateLimiter limiter{[] { return 0.0; }, [] { return int64_t{0}; }, noWait};
    EchoTools tools;
    /// The frame of the last call, when it ran under a cap.
    std::shared_ptr<BudgetFrame> frame;

    explicit Generate(const FakeProvider& fake)
    {
        // Runs when the members are ready, but before the first call, which needs the base, the
        // key and the open ledger run.
        pointAt(fake);
        registry.setApiKey("openai", TOOLS_KEY);
        ledger.begin(TOOLS_RUN);
    }

    void pointAt(const FakeProvider& fake)
    {
        // Replaces the whole setting, so just the last fake is in force. The trailing slash is
        // deliberate input: requests must still arrive at `/v1/chat/completions`.
        kv.set(std::string(PROVIDER_ENDPOINTS_KEY), dumpJson(Json{{"openai", fake.baseUrl() + "/v1/"}}));
    }

    /// Runs one call, inside a budget frame capped at `capUsd` when given.
    GenerateResult run(GenerateOptions options, std::optional<double> capUsd = std::nullopt)
    {
        return fakes::runAsync([&](auto executor) -> asio::awaitable<GenerateResult> {
            net::HttpClient client(executor);
            // Client and service are new for each call, while the registry, ledger, limiter and
            // tools persist in the struct, so counts add up across calls. The endpoints callback
            // reads the store whenever it is invoked.
            CloudModelService service(CloudModelServiceDeps{
                .registry = registry,
                .limiter = limiter,
                .budget = guard,
                .ledger = ledger,
                .http = ProviderHttp{client, &sources, noWait},
                .endpoints = [this] { return endpointsFromSettings(&kv); },
                .tools = &tools});
            std::string prompt = "use the tools";
            // Without a cap no budget frame exists, so just the ledger run is named and charged.
            if (!capUsd) {
                options.costScope.ledgerRunId = TOOLS_RUN;
                auto generating = service.generate(prompt, std::move(options));
                co_return co_await std::move(generating);
            }
            // Kept in a named local for as long as the coroutine runs, because its captures live
            // in the closure.
            std::function<asio::awaitable<GenerateResult>(std::shared_ptr<BudgetFrame>)> work =
                [&](std::shared_ptr<BudgetFrame> opened) -> asio::awaitable<GenerateResult> {
                // Saved before the call starts, so a test can still inspect the frame after the
                // cap has thrown; the shared pointer keeps it alive once `runWithBudget` is done.
                frame = opened;
                options.costScope = CostScope{opened, TOOLS_RUN};
                auto generating = service.generate(prompt, std::move(options));
                co_return co_await std::move(generating);
            };
            auto budgeted = guard.runWithBudget<GenerateResult>(*capUsd, work);
            co_return co_await std::move(budgeted);
        });
    }

    // Dereferences without a check, which holds because the constructor opened this run.
    int64_t ledgerCalls() const { return ledger.get(TOOLS_RUN)->calls; }
};

// The first turn asks for two tools and later turns ask for one more each, so the model never
// stops by itself and the limit of 3 has to end the loop. The caller gets an ordinary result with
// an explanatory text, not an exception.
TEST(GenerateTools, RoundLimitCallOrderAndErrorResults)
{
    FakeProvider fake;
    // The queued turn is served first; the default takes over once the queue is empty.
    fake.enqueue("/chat/completions", toolTurn({{"c1", "boom", "{}"}, {"c2", "echo", R"({"say":"hi"})"}}));
    fake.setDefault("/chat/completions", toolTurn({{"c3", "echo", "{}"}}));
    Generate g(fake);
    GenerateOptions options = withTools({"echo", "boom"});
    options.maxToolRounds = 3;
    GenerateResult result = g.run(options);

    EXPECT_EQ(result.content,
              "Reached maxToolRounds (3); the model is still requesting tool calls. Last requested: echo.");
    EXPECT_EQ(result.modelId, "gpt-5.6-sol");
    ASSERT_EQ(fake.requestCount(), 3u);
    // Two tools from the first turn and one from each of the next two. The last echo runs even
    // though no further request carries its result.
    EXPECT_EQ(g.tools.ran, (std::vector<std::string>{"boom", "echo", "echo", "echo"}));
    // The second request carries four messages: the prompt, the assistant's turn with both calls,
    // and one result per call.
    Json messages = fake.requests()[1].json()["messages"];
    ASSERT_EQ(messages.size(), 4u);
    // The failing tool is answered under its own call id and doesn't stop the second tool from
    // running. Results keep the order of the calls.
    EXPECT_EQ(messages[2], (Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "ERROR: tool blew up"}}));
    EXPECT_EQ(messages[3], (Json{{"role", "tool"}, {"tool_call_id", "c2"}, {"content", R"({"say":"hi"})"}}));
    // Each provider call is one charged call; the answer sums the turns.
    EXPECT_EQ(g.ledgerCalls(), 3);
    // Three turns of 10 in and 2 out: 30 + 6 = 36.
    EXPECT_EQ(result.usage, (TokenUsage{30, 6, 36}));
}

TEST(GenerateTools, SpendCapIsCheckedBeforeEveryProviderCallOfTheLoop)
{
    // gpt-5.6-sol costs $5 / $30 per million tokens. Each turn reports 10,000 in
    // and 2,000 out ($0.11); a call's worst case is about $0.123 (4,096 out).
    // Under a $0.15 cap the first call passes; the second would exceed it.
    FakeProvider fake;
    // As a default this reply asks for a tool every time, so the cap is the only thing that can
    // stop the loop early.
    fake.setDefault("/chat/completions", toolTurn({{"c", "echo", "{}"}}, {10000, 2000}));
    Generate g(fake);
    GenerateOptions options = withTools({"echo"});
    try {
        g.run(options, 0.15);
        FAIL() << "the loop ran past the cap";
    } catch (const BudgetExceededError& error) {
        // The error reports the real charge, 10,000 × 5 / 1,000,000 + 2,000 × 30 / 1,000,000 =
        // 0.05 + 0.06, without the estimate of the refused call.
        EXPECT_NEAR(error.spentUsd(), 0.11, 1e-9);
        EXPECT_NEAR(error.budgetUsd(), 0.15, 1e-9);
    }
    EXPECT_EQ(fake.requestCount(), 1u);
    // The first turn's tool had already run when the second provider call was refused.
    EXPECT_EQ(g.tools.ran.size(), 1u);
    ASSERT_TRUE(g.frame);
    EXPECT_EQ(g.frame->calls, 1);
    EXPECT_TRUE(g.frame->controller->cancelled()) << "the capped work is stopped";
    EXPECT_EQ(g.ledgerCalls(), 1);

    // With room for every call, each round is charged to the frame as it happens.
    FakeProvider roomy;
    roomy.enqueue("/chat/completions", toolTurn({{"c", "echo", "{}"}}, {10000, 2000}));
    roomy.enqueue("/chat/completions", textTurn("done", {10000, 2000}));
    Generate h(roomy);
    EXPECT_EQ(h.run(withTools({"echo"}), 1.0).content, "done");
    EXPECT_EQ(h.frame->calls, 2);
    // Two turns at 0.11 each; the tolerance absorbs floating-point rounding.
    EXPECT_NEAR(h.frame->spentUsd, 0.22, 1e-9);
}

TEST(GenerateTools, ProviderBasesAreReadFromTheSettingsAtEachCall)
{
    FakeProvider first;
    FakeProvider second;
    Generate g(first);
    GenerateOptions options;
    options.modelId = "gpt-5.6-luna";
    // Nothing is queued, so the fake's built-in answer echoes the prompt.
    EXPECT_EQ(g.run(options).content, "echo: use the tools");
    // Just the stored setting changes here. The next call must reach the second fake, and the
    // first one's count must stay at 1.
    g.pointAt(second);
    g.run(options);
    EXPECT_EQ(first.requestCount(), 1u);
    ASSERT_EQ(second.requestCount(), 1u);
    EXPECT_EQ(second.requests()[0].path, "/v1/chat/completions");

    // Stored values that are not http(s) bases, or name no provider, leave the built-in ones.
    struct Case {
        const char* stored;
        std::string openai;
        std::string opencodeGo;
    };
    // A default-constructed value carries the built-in bases, so the table doesn't repeat their
    // addresses.
    const ProviderEndpoints builtIn;
    // Each field is judged by itself, and trailing slashes are removed, so `/v1//` becomes `/v1`.
    // One row uses the raw-string delimiter `j` because its text contains `)"`, which would
    // otherwise end the literal.
    const std::vector<Case> cases = {
        {R"({"openai":"https://proxy.test/v1//","anthropic":"http://127.0.0.1:1/v1"})", "https://proxy.test/v1",
         builtIn.opencodeGo},
        {R"({"openai":"file:///etc/passwd","nope":"http://x.test"})", builtIn.openai, builtIn.opencodeGo},
        {R"j({"openai":42,"opencode-go":"javascript:alert(1)"})j", builtIn.openai, builtIn.opencodeGo},
        {R"({"opencode-go":"http://go.test/v1"})", builtIn.openai, "http://go.test/v1"},
        {"not json", builtIn.openai, builtIn.opencodeGo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        MemoryKeyValueStore kv;
        kv.set(std::string(PROVIDER_ENDPOINTS_KEY), c.stored);
        ProviderEndpoints endpoints = endpointsFromSettings(&kv);
        EXPECT_EQ(endpoints.openai, c.openai);
        EXPECT_EQ(endpoints.opencodeGo, c.opencodeGo);
        EXPECT_EQ(endpoints.google, builtIn.google);
    }
    // An older, separate key still supplies this one base when the combined setting is absent.
    MemoryKeyValueStore legacy;
    legacy.set(std::string(OPENCODE_GO_BASE_URL_KEY), "http://go.local/zen/go/v1");
    EXPECT_EQ(endpointsFromSettings(&legacy).opencodeGo, "http://go.local/zen/go/v1");
}

TEST(GenerateTools, CustomOpenAiCompatibleProvider)
{
    FakeProvider fake;
    Generate g(fake);
    // The `true` marks the provider as needing a key, which the second half of the test relies on.
    CustomProvider box{"box", "My Box", fake.baseUrl() + "/v1", "sk-custom-9876543210", true,
                       {{"org/model:v2", "Model", std::nullopt}}};
    g.registry.saveCustomProvider(box);
    fake.enqueue("/chat/completions", textTurn("from the box"));
    GenerateOptions options;
    // The id is read as `custom:`, provider id, then model id. The model id has a colon of its
    // own, so splitting at every colon would lose `:v2`; the request must carry `org/model:v2`
    // whole.
    options.modelId = "custom:box:org/model:v2";
    GenerateResult result = g.run(options);
    EXPECT_EQ(result.content, "from the box");
    EXPECT_EQ(result.provider, "openai-compatible");
    ASSERT_EQ(fake.requestCount(), 1u);
    const auto request = fake.requests()[0];
    EXPECT_EQ(request.path, "/v1/chat/completions");
    EXPECT_EQ(request.json()["model"], "org/model:v2");
    // The provider's own key is sent, not the OpenAI key that the fixture also stored.
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer sk-custom-9876543210"));

    // Saving again under the same id replaces the entry. The call must now fail before anything is
    // sent, so the request count stays at 1.
    box.apiKey.reset();
    g.registry.saveCustomProvider(box);
    try {
        g.run(options);
        FAIL() << "a provider that needs a key was called without one";
    } catch (const ProviderError& error) {
        EXPECT_STREQ(error.what(), "Custom provider \"My Box\" requires an API key.");
    }
    EXPECT_EQ(fake.requestCount(), 1u);
}

} // namespace
} // namespace zornes::gateway
