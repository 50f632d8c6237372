// The gateway's page methods: keys go in and never come out, routing changes
// are stored before they are announced, bad params answer clear errors.
#include "core/gateway/methods/gateway_methods.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"

#include "fakes/fake_provider.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

namespace asio = boost::asio;

// The two keys differ, so a leak found in the answers points to either the built-in or the custom
// provider path.
constexpr const char* OPENAI_KEY = "sk-openai-0123456789";
constexpr const char* CUSTOM_KEY = "sk-custom-9876543210";

// Wires the real gateway parts over in-memory stores, one fresh set per test. Members are built in
// declaration order and the later ones take pointers or references to the earlier ones (the vault
// to both stores, the registry to the vault), so reordering them would hand out parts that are not
// constructed yet. `lookup` captures `this`, so a Gateway has to stay where it was built.
struct Gateway {
    MemoryKeyValueStore kv;
    MemoryCredentialStore secrets;
    ApiKeyVault vault{&kv, &secrets};
    ModelRegistry registry{&kv, vault};
    ModelLookup lookup = [this](std::string_view id) { return registry.getModelById(id); };
    // A clock that stands still and a random source fixed at 0.0 keep time and chance out of the
    // results.
    Sources sources{[] { return int64_t{1700000000000}; }, [] { return 0.0; }};
    BudgetGuard budget{lookup, sources};
    CostLedger ledger{lookup, sources};
    ProviderRateLimiter limiter{[] { return 0.0; }};
    asio::io_context io;
    net::HttpClient http{io.get_executor()};
    core::MethodRegistry methods;
    core::EventBus events;
    /// Each event with the CODE_GEN routing stored when it was raised.
    std::vector<std::pair<std::string, std::string>> seen;
    /// Every answer given, to search for leaked keys.
    std::string answers;

    // The subscription with an empty name receives events of different names: the tests find both
    // the routing event and `cost.changed` in `seen`. The handler reads the mode map at the moment
    // of the event, so a change announced before it was stored would be recorded with the old
    // CODE_GEN value.
    Gateway()
    {
        installGatewayMethods(methods, events, GatewayParts{registry, budget, ledger, limiter, http});
        events.subscribe("", [this](const std::string& event, const Json&) {
            seen.emplace_back(event, registry.getModeMap().at(AppMode::CODE_GEN));
        });
    }

    // Runs one method to its end on the calling thread: the coroutine is spawned on `io`, `run()`
    // works until nothing is left, and the completion handler has by then filled `answered`. The
    // text of the answer, JSON on success or the message on failure, is appended to `answers`, so
    // the leak search covers errors too.
    Result<Json> call(const std::string& name, Json params = Json::object())
    {
        std::optional<Result<Json>> answered;
        asio::co_spawn(io, methods.call(name, std::move(params)), [&](std::exception_ptr, Result<Json> result) {
            answered.emplace(std::move(result));
        });
        io.run();
        // An io_context that ran out of work counts as stopped; without the restart the next
        // `run()` would return at once and leave `answered` empty.
        io.restart();
        Result<Json> answer = std::move(*answered);
        answers += answer ? dumpJson(*answer) : answer.error().message;
        return answer;
    }

    // For calls that must succeed. A failure is reported with the method name but does not end the
    // test; the caller then gets a null Json.
    Json ok(const std::string& name, Json params = Json::object())
    {
        auto answer = call(name, std::move(params));
        EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error().message);
        return answer ? *answer : Json();
    }

    // Counts by name because `seen` also collects other events, such as `cost.changed`.
    size_t routingEvents() const
    {
        return std::count_if(seen.begin(), seen.end(), [](const auto& e) { return e.first == ROUTING_CHANGED_EVENT; });
    }
};

TEST(GatewayMethods, KeysAreWriteOnly)
{
    Gateway g;
    EXPECT_EQ(g.ok("keys.has", {{"provider", "openai"}}), false);
    // The blanks and the newline around the key are there to be trimmed; the registry check below
    // expects the bare key. Line breaks inside a key are refused instead, as the bad params test
    // shows.
    Json set = g.ok("keys.set", {{"provider", "openai"}, {"key", std::string("  ") + OPENAI_KEY + "\n"}});
    EXPECT_EQ(set["hasKey"], true);
    EXPECT_EQ(set["status"]["storage"], "secure");
    EXPECT_EQ(g.registry.getApiKey("openai"), OPENAI_KEY) << "stored without the surrounding blanks";
    EXPECT_EQ(g.ok("keys.has", {{"provider", "openai"}}), true);
    // Compares the whole object, so an extra field carrying the key would fail here as well.
    EXPECT_EQ(g.ok("keys.list")[1], (Json{{"provider", "openai"}, {"hasKey", true}}));

    // The model id may hold a slash and a colon, while a colon in the provider id is refused (see
    // the bad params test).
    Json provider = {{"id", "box"}, {"name", "My Box"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"requiresAuth", true},
                     {"models", Json::array({{{"id", "org/model:v2"}, {"name", "Model"}}})}, {"apiKey", CUSTOM_KEY}};
    EXPECT_EQ(g.ok("customProviders.save", {{"provider", provider}})[0]["hasKey"], true);
    // Saved again without a key, the provider keeps the one it has; an empty key removes it.
    provider.erase("apiKey");
    provider["name"] = "Renamed Box";
    Json renamed = g.ok("customProviders.save", {{"provider", provider}});
    EXPECT_EQ(renamed[0]["name"], "Renamed Box");
    EXPECT_EQ(renamed[0]["hasKey"], true);
    // The key is read straight from the registry, since the method's answer only tells whether
    // there is one.
    EXPECT_EQ(g.registry.getCustomProviders()[0].apiKey, CUSTOM_KEY);
    // Present but empty is not the same as absent: the save above left `apiKey` out and kept the
    // key, this one clears it.
    provider["apiKey"] = "";
    EXPECT_EQ(g.ok("customProviders.save", {{"provider", provider}})[0]["hasKey"], false);

    // These two calls are made for their text alone: they add to `answers` before it is searched,
    // so the search has to stay after them.
    g.ok("keys.status");
    g.ok("customProviders.list");
    EXPECT_EQ(g.answers.find(OPENAI_KEY), std::string::npos) << g.answers;
    EXPECT_EQ(g.answers.find(CUSTOM_KEY), std::string::npos) << g.answers;
    EXPECT_EQ(g.kv.entries().count(std::string(API_KEYS_NAME)), 0u) << "keys never land in plain storage";

    // For a built-in provider, too, an empty key removes the stored one and the call still
    // succeeds.
    EXPECT_EQ(g.ok("keys.set", {{"provider", "openai"}, {"key", ""}})["hasKey"], false);
    // The openai key is already gone, so google gets one here to give `keys.clear` something to
    // remove.
    g.ok("keys.set", {{"provider", "google"}, {"key", OPENAI_KEY}});
    g.ok("keys.clear");
    EXPECT_EQ(g.ok("keys.has", {{"provider", "google"}}), false);
    EXPECT_TRUE(g.registry.getAllKeys().empty());
}

// When the credential store does not answer, setting a key still succeeds: the status changes from
// "secure" to "session" and carries a message for the user. The key must not fall back to plain
// storage, which the last check confirms.
TEST(GatewayMethods, KeysWorkForTheSessionWhenNoKeyringAnswers)
{
    Gateway g;
    // Must come before `keys.set`, because the storage reported there depends on whether the store
    // answers.
    g.secrets.setAnswering(false);
    Json set = g.ok("keys.set", {{"provider", "anthropic"}, {"key", OPENAI_KEY}});
    EXPECT_EQ(set["hasKey"], true);
    EXPECT_EQ(set["status"]["storage"], "session");
    EXPECT_FALSE(set["status"]["message"].get<std::string>().empty());
    EXPECT_EQ(g.ok("keys.has", {{"provider", "anthropic"}}), true);
    EXPECT_EQ(g.kv.entries().count(std::string(API_KEYS_NAME)), 0u);
}

TEST(GatewayMethods, TheLocalListHoldsEveryInPageModelWhateverHidesThemFromThePickers)
{
    Gateway g;
    // Collects model ids in list order. With `localOnly` it keeps the models of provider "webllm",
    // which picks the in-page models out of `models.all`; a model without a provider reads as ""
    // and is dropped.
    auto ids = [](const Json& list, bool localOnly) {
        std::vector<std::string> out;
        for (const auto& model : list) {
            if (!localOnly || model.value("provider", "") == "webllm")
                out.push_back(model.at("id").get<std::string>());
        }
        return out;
    };
    const std::vector<std::string> local = ids(g.ok("models.local"), false);
    // Stops the test on a wrong size, as `front()` on an empty vector would be undefined
    // behaviour.
    ASSERT_EQ(local.size(), 10u);
    EXPECT_EQ(local.front(), "Qwen2.5-1.5B-Instruct-q4f16_1-MLC");
    // Vectors are compared element by element, so both lists must also agree on the order.
    EXPECT_EQ(ids(g.ok("models.all"), true), local);

    // The engine's allow-list and the user's flag hide models from the pickers, not from this list.
    g.registry.setLocalAllowList(std::set<std::string>{"Qwen2.5-1.5B-Instruct-q4f16_1-MLC"});
    EXPECT_EQ(ids(g.ok("models.all"), true), std::vector<std::string>{"Qwen2.5-1.5B-Instruct-q4f16_1-MLC"});
    // The flag is written directly to the store, behind the registry's back, so the next
    // `models.all` has to pick it up from there. It outranks the allow-list: even the one allowed
    // model disappears.
    g.kv.set(std::string(LOCAL_MODELS_ELIGIBLE_KEY), "false");
    EXPECT_TRUE(ids(g.ok("models.all"), true).empty());
    EXPECT_EQ(ids(g.ok("models.local"), false), local);
}

// The rows run in order on one Gateway, so each starts from the routing the row before it left.
// For example, `routing.setAll` puts claude-fable-5 in both roles; the next row sets only MERGER
// to inherit:worker, and CODE_GEN is still expected to be claude-fable-5. Moving or removing a row
// changes what the later ones should expect.
TEST(GatewayMethods, RoutingChangesAreStoredThenAnnounced)
{
    struct Case {
        const char* method;
        Json params;
        /// CODE_GEN as stored afterwards and as the event saw it.
        const char* codeGen;
        // MERGER is tracked beside CODE_GEN to show whether a method touches one role or several.
        const char* merger;
    };
    const std::vector<Case> cases = {
        {"routing.set", {{"role", "CODE_GEN"}, {"value", "gpt-5.6-sol"}}, "gpt-5.6-sol", "inherit:worker"},
        {"routing.set", {{"role", "CODE_GEN"}, {"value", "mix:fast"}}, "mix:fast", "inherit:worker"},
        {"routing.setAll", {{"modelId", "claude-fable-5"}}, "claude-fable-5", "claude-fable-5"},
        {"routing.set", {{"role", "MERGER"}, {"value", "inherit:worker"}}, "claude-fable-5", "inherit:worker"},
        {"routing.setFamily", {{"familyId", "gpt"}}, "gpt-5.6-sol", "gpt-5.6-sol"},
        {"routing.reset", {{"role", "all"}}, "gemini-3-flash-preview", "inherit:worker"},
        {"routing.setProviderBest", {{"provider", "google"}}, "gemini-3.1-pro-preview", "gemini-3.1-pro-preview"},
        {"routing.reset", {{"role", "MERGER"}}, "gemini-3.1-pro-preview", "inherit:worker"},
        {"routing.setMixed", Json::object(), "gemini-3.1-pro-preview", "inherit:worker"},
    };
    Gateway g;
    // Keys for openai and google make the GPT and Gemini families available. There is no Anthropic
    // key, yet `routing.setAll` accepts claude-fable-5: it asks for a known model, not a callable
    // one.
    g.registry.setApiKey("openai", OPENAI_KEY);
    g.registry.setApiKey("google", OPENAI_KEY);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + dumpJson(c.params));
        // Emptied for each row, so the count below belongs to this call alone.
        g.seen.clear();
        Json view = g.ok(c.method, c.params);
        // One call raises exactly one event, even when it changes several roles. The assertion
        // also guards the access to `seen[0]`.
        ASSERT_EQ(g.seen.size(), 1u);
        // The second half is CODE_GEN as stored when the event fired. That it already equals the
        // row's final value proves the order: stored first, announced after.
        EXPECT_EQ(g.seen[0], (std::pair<std::string, std::string>{"quelt:model-routing-changed", c.codeGen}));
        EXPECT_EQ(view["modeMap"]["CODE_GEN"], c.codeGen);
        EXPECT_EQ(view["modeMap"]["MERGER"], c.merger);
        // The returned view and the registry are checked separately, so an answer that was right
        // but never stored would still fail.
        EXPECT_EQ(g.registry.getModeMap().at(AppMode::MERGER), c.merger);
    }
    // Mixed routing deals the families that can be called now (Gemini, OpenAI; no runtime is
    // connected and no in-page model loaded) over the first four roles.
    g.seen.clear();
    // The last row switched to mixed routing, and its result is read back here. The two families
    // alternate: CODE_GEN Gemini, ARCHITECT GPT, RESEARCH Gemini, MISSION GPT.
    Json mixed = g.ok("routing.get");
    EXPECT_EQ(mixed["modeMap"]["ARCHITECT"], "gpt-5.6-sol");
    EXPECT_EQ(mixed["modeMap"]["RESEARCH"], "gemini-3.1-pro-preview");
    EXPECT_EQ(mixed["modeMap"]["MISSION"], "gpt-5.6-sol");
    // `modeMap` keeps the stored "inherit:worker" for MERGER, while `resolved` gives the actual
    // model, here the same one CODE_GEN holds.
    EXPECT_EQ(mixed["resolved"]["MERGER"]["id"], "gemini-3.1-pro-preview");
    EXPECT_EQ(mixed["families"][1], (Json{{"id", "gemini"}, {"label", "Gemini"}, {"available", true},
                                          {"pick", "gemini-3.1-pro-preview"}}));
    EXPECT_EQ(g.routingEvents(), 0u) << "reading announces nothing";
}

// Checks the exact code and message of refused calls. The codes differ by cause: bad_request for
// malformed or disallowed values, not_found for unknown models or families, and rejected for a
// family that exists but has no usable model, such as claude without a key.
TEST(GatewayMethods, BadParamsAnswerClearErrorsAndChangeNothing)
{
    struct Case {
        const char* method;
        Json params;
        const char* code;
        const char* message;
    };
    const Json badUrl = {{"id", "box"}, {"name", "Box"}, {"baseUrl", "file:///etc/passwd"}};
    // The URL is a valid https one, so the colon in the id is the only thing left to refuse.
    const Json colonId = {{"id", "a:b"}, {"name", "Box"}, {"baseUrl", "https://example.test/v1"}};
    const std::vector<Case> cases = {
        {"keys.has", Json::array({1}), "bad_request", "The parameters of keys.has must be an object"},
        {"keys.set", {{"provider", "nope"}, {"key", "x"}}, "bad_request",
         "Unknown provider `nope`. Use google, openai, anthropic, opencode-go, openrouter or kestrivel."},
        {"keys.set", {{"provider", "openai"}}, "bad_request", "`key` is required"},
        {"keys.set", {{"provider", "openai"}, {"key", 42}}, "bad_request", "`key` must be a text"},
        {"keys.set", {{"provider", "openai"}, {"key", "sk-abcdefghijk\r\nX-Injected: 1"}}, "bad_request",
         "`key` must not contain line breaks or control characters"},
        {"routing.set", {{"role", "BOSS"}, {"value", "gpt-5"}}, "bad_request",
         "Unknown role `BOSS`. Use CODE_GEN, ARCHITECT, RESEARCH, MISSION or MERGER."},
        {"routing.set", {{"role", "CODE_GEN"}, {"value", "no-such-model"}}, "not_found", "Unknown model `no-such-model`."},
        {"routing.set", {{"role", "CODE_GEN"}, {"value", "inherit:worker"}}, "bad_request",
         "`inherit:worker` is not valid for role CODE_GEN."},
        {"routing.setAll", {{"modelId", "no-such-model"}}, "not_found", "Unknown model `no-such-model`."},
        {"routing.setFamily", {{"familyId", "nope"}}, "not_found", "Unknown model family `nope`."},
        {"routing.setFamily", {{"familyId", "claude"}}, "rejected", "No model of the family `claude` is available yet."},
        {"routing.setKestrivel", Json::object(), "", ""},
        {"customProviders.save", {{"provider", badUrl}}, "bad_request",
         "`provider.baseUrl` must be an http or https URL"},
        {"customProviders.save", {{"provider", colonId}}, "bad_request", "`provider.id` must not contain a colon"},
        {"cost.get", Json::object(), "bad_request", "`runId` is required"},
    };
    // One Gateway serves the whole loop and is never reset, so a change let through by any call
    // would still show in the checks after it.
    Gateway g;
    for (const auto& c : cases) {
        if (!*c.code)
            continue;
        SCOPED_TRACE(std::string(c.method) + " " + dumpJson(c.params));
        auto answer = g.call(c.method, c.params);
        // `error()` may be read only on a failed result, so an unexpected success ends the test
        // here.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, c.code);
        EXPECT_EQ(answer.error().message, c.message);
    }
    // A refused call must leave no trace: no routing event, an untouched mode map, no custom
    // provider and no key.
    EXPECT_EQ(g.routingEvents(), 0u);
    EXPECT_TRUE(g.registry.isModeMapPristine());
    EXPECT_TRUE(g.registry.getCustomProviders().empty());
    EXPECT_TRUE(g.registry.getAllKeys().empty());
}

TEST(GatewayMethods, CustomProviderCheckUsesTheStoredKeyOnce)
{
    fakes::FakeProvider fake;
    Gateway g;
    // The base URL ends in a slash on purpose. The request must still reach /v1/models, and the
    // success message shows the URL without the slash.
    Json provider = {{"id", "box"}, {"name", "Box"}, {"baseUrl", fake.baseUrl() + "/v1/"}, {"apiKey", CUSTOM_KEY}};
    g.ok("customProviders.save", {{"provider", provider}});
    // With the key gone from the parameters, the Authorization header checked below can only come
    // from the stored one.
    provider.erase("apiKey");

    fake.enqueue("/v1/models", fakes::ScriptedResponse::text(401, "no"));
    // A refusal by the server is a successful answer with `ok` false, not a method error;
    // otherwise `ok()` would report a failure.
    EXPECT_EQ(g.ok("customProviders.test", {{"provider", provider}}),
              (Json{{"ok", false}, {"message", "Server responded 401 Unauthorized."}}));
    fake.enqueue("/v1/models", fakes::ScriptedResponse::json(200, Json{{"data", Json::array()}}));
    EXPECT_EQ(g.ok("customProviders.test", {{"provider", provider}}),
              (Json{{"ok", true}, {"message", "Reached " + fake.baseUrl() + "/v1 (200)."}}));
    // Two checks, two requests: saving the provider sends nothing, and the 401 is not tried again.
    ASSERT_EQ(fake.requestCount(), 2u);
    EXPECT_EQ(fake.requests()[0].header("Authorization"), std::optional<std::string>(std::string("Bearer ") + CUSTOM_KEY));
    EXPECT_EQ(g.answers.find(CUSTOM_KEY), std::string::npos);

    // Nothing is expected to listen on port 1. A failed connection is also answered with `ok`
    // false, and its message is only required to be non-empty.
    provider["baseUrl"] = "http://127.0.0.1:1/v1";
    Json unreachable = g.ok("customProviders.test", {{"provider", provider}});
    EXPECT_EQ(unreachable["ok"], false);
    EXPECT_FALSE(unreachable["message"].get<std::string>().empty());
}

TEST(GatewayMethods, SpendReadOuts)
{
    Gateway g;
    // Without a run the answer is null, not an error.
    EXPECT_EQ(g.ok("cost.active"), nullptr);
    g.ledger.begin("run-1");
    EXPECT_EQ(g.seen.back().first, "cost.changed");
    g.ledger.record("run-1", CostRecord{"gpt-5.6-luna", TokenUsage{1000, 500, 1500}, 0, 0});
    Json active = g.ok("cost.active");
    EXPECT_EQ(active["runId"], "run-1");
    EXPECT_EQ(active["calls"], 1);
    EXPECT_EQ(g.ok("cost.get", {{"runId", "run-1"}}), active);
    // An unknown run id gives null, whereas leaving `runId` out is a bad_request.
    EXPECT_EQ(g.ok("cost.get", {{"runId", "other"}}), nullptr);

    Json spend = g.ok("cost.estimateRun", {{"variantCount", 3}, {"promptText", std::string(400, 'x')},
                                           {"modelId", "gpt-5.6-luna"}});
    // The bounds are computed in floating point, hence the tolerance. `minText` shows the same
    // lower bound rounded to three decimals: 0.02067 becomes $0.021.
    EXPECT_NEAR(spend["minUsd"].get<double>(), 0.02067, 1e-9);
    EXPECT_NEAR(spend["maxUsd"].get<double>(), 0.14469, 1e-9);
    EXPECT_EQ(spend["minText"], "$0.021");
    EXPECT_EQ(g.ok("cost.estimateRun", {{"modelId", "no-such-model"}}), nullptr);

    EXPECT_EQ(g.ok("pacing.penalized"), Json::array());
    // The limiter is told directly, without a real 429, and the method must reflect its state on
    // the next call.
    g.limiter.notifyRateLimited("anthropic");
    EXPECT_EQ(g.ok("pacing.penalized"), Json::array({"anthropic"}));
    EXPECT_EQ(g.ok("budget.current"), nullptr);
}

} // namespace
} // namespace zornes::gateway
