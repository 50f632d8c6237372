/*
 * Checks how a ModelRegistry answers from stored settings and provider keys: which model a role
 * gets, which models are listed or callable, and what a routing change writes. A test puts raw
 * JSON or flags into an in-memory settings store, or calls a setter, and then asks the registry,
 * which also has to notice writes that did not go through it. Tests and table rows build their own
 * fixture, so no key or routing carries over from one to the next. The mode id parser is checked
 * on its own, without a registry.
 */
#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/gateway/registry/kestrivel_modes.hpp"
#include "core/gateway/registry/model_registry.hpp"

#include "fakes/counting_key_value_store.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

// Fifteen characters, enough to count as a key: the catalogue test shows that ten are too few and
// eleven are accepted.
constexpr const char* LONG_KEY = "sk-abcdefghijkl";

// Members are built in the order they are declared. The vault is given pointers to both stores and
// the registry one to the settings, so the stores have to come first, which also makes them the
// last to be destroyed.
struct Fixture {
    MemoryKeyValueStore kv;
    MemoryCredentialStore secrets;
    ApiKeyVault vault{&kv, &secrets};
    ModelRegistry registry{&kv, vault};
};

// One row of the routing table: what is stored beforehand, the role that is asked for and the
// answers expected.
struct RoutingCase {
    const char* name;
    /// Stored routing object, or empty for none.
    std::string stored;
    // Providers that receive LONG_KEY before the lookup; the others stay without a key.
    std::vector<std::string> keyedProviders;
    /// A custom provider list to store, or empty.
    std::string customProviders;
    // The role to look up. Only rows with MERGER go on to check expectedMerger; in the others that
    // column is not read.
    AppMode role;
    std::string expectedModel;
    /// The merger's own model, or empty for none.
    std::string expectedMerger;
};

// Each row is asked through getModelForMode, and merger rows also through resolveMergerModel. The
// two may differ: the role lookup falls back to the worker's model, while the merger lookup
// answers nothing unless the merger has a model of its own that can be used.
TEST(ModelRegistryTest, RoutingResolvesRolesMixesInheritanceAndCustomIds)
{
    // requiresAuth is false, so the provider works without a key. The model id holds a slash and a
    // colon, so the full id custom:prov1:org/model:v2 may only be split at its first two colons.
    const std::string custom =
        R"([{"id":"prov1","name":"Box","baseUrl":"http://127.0.0.1:1/v1","requiresAuth":false,)"
        R"("models":[{"id":"org/model:v2","name":"M2"}]}])";
    // Worked example: with CODE_GEN at gpt-5.6-sol and MERGER at inherit:worker, the role lookup
    // follows the worker to gpt-5.6-sol and the merger lookup is empty. With MERGER at mix:premium
    // the role lookup skips the mix and gives the worker's default, gemini-3-flash-preview, while
    // the merger lookup walks the rotation to claude-fable-5.
    const std::vector<RoutingCase> cases = {
        {"defaults: merger inherits the worker", "", {}, "", AppMode::MERGER, "gemini-3-flash-preview", ""},
        {"defaults: architect", "", {}, "", AppMode::ARCHITECT, "gemini-3.1-pro-preview", ""},
        {"a mix policy is never resolved by the role lookup", R"({"CODE_GEN":"mix:fast"})", {"openai"}, "",
         AppMode::CODE_GEN, "gemini-3-flash-preview", ""},
        {"inherit on the worker itself falls back to its default", R"({"CODE_GEN":"inherit:worker"})", {}, "",
         AppMode::CODE_GEN, "gemini-3-flash-preview", ""},
        {"inherit follows a routed worker", R"({"CODE_GEN":"gpt-5.6-sol","MERGER":"inherit:worker"})", {"openai"},
         "", AppMode::MERGER, "gpt-5.6-sol", ""},
        {"an unknown id falls back to the role default", R"({"RESEARCH":"no-such-model"})", {}, "",
         AppMode::RESEARCH, "gemini-3.1-pro-preview", ""},
        {"damaged routing reads as defaults", "{not json", {}, "", AppMode::MISSION, "gemini-3-flash-preview", ""},
        {"a merger mix resolves to the first keyed model of its rotation", R"({"MERGER":"mix:premium"})",
         {"openai", "anthropic"}, "", AppMode::MERGER, "gemini-3-flash-preview", "claude-fable-5"},
        {"an unknown merger id answers the worker model", R"({"CODE_GEN":"gpt-5.2","MERGER":"gone"})", {}, "",
         AppMode::MERGER, "gpt-5.2", ""},
        {"a merger model without a key is routed but is no merger model", R"({"MERGER":"claude-opus-4-8"})", {}, "",
         AppMode::MERGER, "claude-opus-4-8", ""},
        {"a merger model with a key", R"({"MERGER":"claude-opus-4-8"})", {"anthropic"}, "", AppMode::MERGER,
         "claude-opus-4-8", "claude-opus-4-8"},
        {"a custom model id with colons", R"({"CODE_GEN":"custom:prov1:org/model:v2"})", {}, custom,
         AppMode::CODE_GEN, "custom:prov1:org/model:v2", ""},
        {"a runtime mode with class and disposition", R"({"ARCHITECT":"kestrivel/code.fast"})", {}, "",
         AppMode::ARCHITECT, "kestrivel/code", ""},
        {"a runtime alias", R"({"ARCHITECT":"kestrivel-deep"})", {}, "", AppMode::ARCHITECT, "kestrivel/deep", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // An empty column skips the write, so the setting is absent rather than stored as an empty
        // text.
        if (!c.stored.empty())
            f.kv.set("quelt_model_prefs_v1", c.stored);
        if (!c.customProviders.empty())
            f.kv.set("quelt_custom_providers_v1", c.customProviders);
        for (const auto& provider : c.keyedProviders)
            f.registry.setApiKey(provider, LONG_KEY);
        // The role lookup does not depend on a key: the default rows have no keyed provider and
        // still expect a model.
        ModelInfo model = f.registry.getModelForMode(c.role);
        EXPECT_EQ(model.id, c.expectedModel);
        if (c.role == AppMode::MERGER) {
            auto merger = f.registry.resolveMergerModel();
            // No merger model is turned into an empty text, which is how the table writes it.
            EXPECT_EQ(merger ? merger->id : "", c.expectedMerger);
        }
    }
}

// The steps build on one another: flags and keys set early are still in force further down, so the
// order of the blocks matters for the counts and for the rotation.
TEST(ModelRegistryTest, CatalogueAndAvailabilityFollowStoredFlagsAndKeys)
{
    Fixture f;
    // Leaves out the runtime's modes, so that the counts below move only with the cloud and local
    // models.
    auto countStatic = [&] {
        int count = 0;
        for (const auto& model : f.registry.getAllModels())
            count += model.provider != "kestrivel" ? 1 : 0;
        return count;
    };
    EXPECT_EQ(countStatic(), 47);
    // The 18 are the built-in runtime modes, listed although nothing has been discovered or
    // connected yet.
    EXPECT_EQ(f.registry.getAllModels().size(), 18u + 47u);
    // With the flag absent the count was 47, so a missing flag leaves these models in. Storing
    // false takes out two of them, 47 - 2 = 45, and they can't be found by id either.
    f.kv.set("CLAUDE_4_6_FEATURES", "false");
    EXPECT_EQ(countStatic(), 45);
    EXPECT_FALSE(f.registry.getModelById("claude-opus-4-6"));
    f.kv.set("CLAUDE_4_6_FEATURES", "true");
    ASSERT_TRUE(f.registry.getModelById("claude-opus-4-6"));
    // Being listed does not imply tool support: this model is back in the catalogue but lacks that
    // capability.
    EXPECT_FALSE(f.registry.getModelById("claude-opus-4-6")->hasCapability("tools"));

    // Hidden local models are still found by id.
    f.kv.set("quelt_local_models_eligible", "false");
    // 37 is the count with no local model in the list.
    EXPECT_EQ(countStatic(), 37);
    EXPECT_TRUE(f.registry.getModelById("Qwen2.5-7B-Instruct-q4f16_1-MLC"));
    // Removed so that the allow list alone decides what comes next: the 37 others plus the one
    // allowed id make 38.
    f.kv.remove("quelt_local_models_eligible");
    f.registry.setLocalAllowList(std::set<std::string>{"Hermes-3-Llama-3.1-8B-q4f16_1-MLC"});
    EXPECT_EQ(countStatic(), 38);

    // Keys decide availability; ten characters count as none.
    auto hasOpenAi = [&] {
        // Goes through the list of available models instead of hasApiKey, so a key change must
        // reach that list as well.
        for (const auto& model : f.registry.getAvailableModels()) {
            if (model.provider == "openai")
                return true;
        }
        return false;
    };
    EXPECT_FALSE(hasOpenAi());
    // Fourteen characters as typed but ten once trimmed. The raw length would pass, so the refusal
    // shows that the spaces are not counted.
    f.registry.setApiKey("openai", "  0123456789  ");
    EXPECT_FALSE(f.registry.hasApiKey("openai"));
    EXPECT_FALSE(hasOpenAi());
    // Eleven characters, one more than the refused key, which pins the limit from both sides.
    f.registry.setApiKey("openai", "01234567890");
    EXPECT_TRUE(f.registry.hasApiKey("openai"));
    EXPECT_TRUE(hasOpenAi());
    // The runtime counts as keyed although there is no key to fetch, so a true answer from
    // hasApiKey does not promise a value from getApiKey.
    EXPECT_TRUE(f.registry.hasApiKey("kestrivel"));
    EXPECT_FALSE(f.registry.getApiKey("kestrivel"));

    // The fast rotation lists keyed models in list order.
    f.registry.setApiKey("anthropic", LONG_KEY);
    // The openai key set above still counts, so two providers take part. Anthropic's models come
    // first although its key was added last: the rotation does not follow the order in which keys
    // were set.
    std::vector<std::string> rotation;
    for (const auto& model : f.registry.resolveMixedRotation("mix:fast"))
        rotation.push_back(model.id);
    EXPECT_EQ(rotation, (std::vector<std::string>{"claude-sonnet-4-6", "claude-sonnet-4-5-20250929", "gpt-5.6-luna",
                                                  "gpt-5.2", "gpt-5"}));
}

// A provider is saved with its key in one object, stored in two places and handed back whole, then
// renamed and deleted.
TEST(ModelRegistryTest, CustomProvidersKeepTheirKeysOutOfPlainStorage)
{
    Fixture f;
    CustomProvider provider;
    provider.id = "prov1";
    provider.name = "Box";
    provider.baseUrl = "http://127.0.0.1:9/v1";
    provider.apiKey = "custom-secret-123";
    provider.requiresAuth = true;
    provider.models = {{"org/model:v2", "M2", std::nullopt}};
    f.registry.saveCustomProvider(provider);

    // Searches the raw stored text rather than a parsed field, so the key would be found wherever
    // in the JSON it had ended up.
    EXPECT_EQ(f.kv.get("quelt_custom_providers_v1")->find("custom-secret-123"), std::string::npos);
    // The settings lack the key, so the provider returned here has to be put together again from
    // the settings and the vault.
    auto found = f.registry.getCustomProviderForModel("custom:prov1:org/model:v2");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->apiKey, std::optional<std::string>("custom-secret-123"));
    auto model = f.registry.getModelById("custom:prov1:org/model:v2");
    ASSERT_TRUE(model);
    // The shown name joins the provider's name and the model's name with a middle dot.
    EXPECT_EQ(model->name, "Box \u00b7 M2");
    // Nothing in the test sets this size; it is what the registry gives a custom model that was
    // saved without one.
    EXPECT_EQ(model->contextWindow, 32000);
    EXPECT_EQ(parseCustomModelId(model->id)->remoteModelId, "org/model:v2");

    // The id stays prov1, so the second save replaces the entry and the list keeps its size of
    // one.
    provider.name = "Renamed";
    f.registry.saveCustomProvider(provider);
    ASSERT_EQ(f.registry.getCustomProviders().size(), 1u);
    EXPECT_EQ(f.registry.getCustomProviders()[0].name, "Renamed");
    f.registry.deleteCustomProvider("prov1");
    EXPECT_TRUE(f.registry.getCustomProviders().empty());
    EXPECT_FALSE(f.registry.getModelById("custom:prov1:org/model:v2"));
}

// Covers the setters that route several roles at once. What they return is the resolved model per
// role; what getModeMap returns is the stored text, which may be a policy such as inherit:worker.
TEST(ModelRegistryTest, FamilyMixedAndRuntimeRoleRouting)
{
    {
        // Exactly two families with a pick, runtime modes unavailable: the first
        // family on CODE_GEN and RESEARCH, the second on ARCHITECT and MISSION.
        Fixture f;
        f.kv.set("kestrivel_discovered_modes_v1",
                 R"({"at":1,"rows":[{"id":"kestrivel/auto","name":"A","availability":"unavailable"}]})");
        f.kv.set("quelt_local_models_eligible", "false");
        f.registry.setApiKey("google", LONG_KEY);
        f.registry.setApiKey("anthropic", LONG_KEY);
        auto routed = f.registry.setMixedRouting();
        ASSERT_TRUE(routed);
        EXPECT_EQ((*routed)[AppMode::CODE_GEN].id, "gemini-3.1-pro-preview");
        EXPECT_EQ((*routed)[AppMode::RESEARCH].id, "gemini-3.1-pro-preview");
        EXPECT_EQ((*routed)[AppMode::ARCHITECT].id, "claude-fable-5");
        EXPECT_EQ((*routed)[AppMode::MISSION].id, "claude-fable-5");
        // The merger is stored as a policy, not as a model id, so it goes on following the worker
        // when that role is routed elsewhere.
        EXPECT_EQ(f.registry.getModeMap()[AppMode::MERGER], "inherit:worker");
        // Storing a routing, even one the registry chose itself, ends the untouched state.
        EXPECT_FALSE(f.registry.isModeMapPristine());
        EXPECT_EQ(f.registry.countAvailableFamilies(), 2);
    }
    {
        // Only auto and deep discovered: the worker falls back to auto.
        Fixture f;
        // Has to be installed before routing: while the runtime is not reported as reachable, its
        // modes are in the catalogue but can't be routed to.
        f.registry.setRuntimeReachability([] { return true; });
        f.kv.set("kestrivel_discovered_modes_v1",
                 R"({"at":1,"rows":[{"id":"kestrivel/auto","name":"Auto","disposition":"auto"},)"
                 R"({"id":"kestrivel/deep","name":"Deep","disposition":"deep"}]})");
        auto routed = f.registry.setKestrivelRoleRouting();
        ASSERT_TRUE(routed);
        EXPECT_EQ((*routed)[AppMode::CODE_GEN].id, "kestrivel/auto");
        EXPECT_EQ((*routed)[AppMode::ARCHITECT].id, "kestrivel/deep");
        // The merger gets deep directly. Had it inherited from the worker it would be auto here.
        EXPECT_EQ((*routed)[AppMode::MERGER].id, "kestrivel/deep");
        EXPECT_EQ(f.registry.getModeMap()[AppMode::RESEARCH], "kestrivel/auto");
        // An unknown id is refused with false. The valid id that follows reaches the merger too,
        // not just the four working roles.
        EXPECT_FALSE(f.registry.setAllModesTo("no-such-model"));
        EXPECT_TRUE(f.registry.setAllModesTo("kestrivel/deep"));
        EXPECT_EQ(f.registry.getModelForMode(AppMode::MERGER).id, "kestrivel/deep");
    }
}

// Each id is parsed into three forms: the id sent on the wire, a header value and a canonical id
// without the disposition.
TEST(KestrivelModesTest, ModeIdGrammar)
{
    // The header is the wire id without its kestrivel/ prefix, except for an unknown mode, where
    // it falls back to auto.
    struct Case {
        const char* id;
        const char* wireId;
        const char* header;
        const char* canonical;
    };
    // Traced: in kestrivel/code:nitro the suffix becomes the disposition fast, giving code.fast on
    // the wire and kestrivel/code as canonical id. A class without a usable disposition gets auto,
    // as code and vision.cluster do. Blanks and capitals are ignored, and an unknown name such as
    // mystery keeps its own id.
    const std::vector<Case> cases = {
        {"kestrivel/code", "kestrivel/code.auto", "code.auto", "kestrivel/code"},
        {"kestrivel/vision.cluster", "kestrivel/vision.auto", "vision.auto", "kestrivel/vision"},
        {"kestrivel/deep", "kestrivel/deep", "deep", "kestrivel/deep"},
        {"kestrivel-fast", "kestrivel/fast", "fast", "kestrivel/fast"},
        {"kestrivel/code:nitro", "kestrivel/code.fast", "code.fast", "kestrivel/code"},
        {"  KESTRIVEL ", "kestrivel/auto", "auto", "kestrivel/auto"},
        {"kestrivel/mystery", "kestrivel/mystery", "auto", "kestrivel/mystery"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto spec = parseKestrivelModeId(c.id);
        EXPECT_EQ(spec.wireId, c.wireId);
        EXPECT_EQ(spec.header, c.header);
        EXPECT_EQ(spec.canonicalId, c.canonical);
    }
    // The same 18 that the catalogue test adds to its static models.
    EXPECT_EQ(builtInKestrivelModeRows().size(), 18u);
}

// First nothing but google can be called and requests for other providers are refused; then two
// reachability reports are installed and the same questions get wider answers.
TEST(ModelRegistryTest, RoutingChoicesPickOnlyModelsThatCanBeCalledNow)
{
    // One cloud key; the runtime's modes and the in-page models are in the catalogue, unreachable.
    Fixture f;
    f.registry.setApiKey("google", LONG_KEY);
    // A set drops order and repeats, so it tells who is represented but not with how many models.
    auto providersOf = [](const std::vector<ModelInfo>& models) {
        std::set<std::string> out;
        for (const auto& model : models)
            out.insert(model.provider);
        return out;
    };
    EXPECT_EQ(providersOf(f.registry.getAvailableModels()), std::set<std::string>{"google"});
    EXPECT_EQ(f.registry.countAvailableFamilies(), 1);
    EXPECT_FALSE(f.registry.isFamilyAvailable("kestrivel"));
    auto mixed = f.registry.setMixedRouting();
    ASSERT_TRUE(mixed);
    for (const auto& [mode, model] : *mixed)
        EXPECT_EQ(model.provider, "google") << appModeName(mode) << " went to " << model.id;
    EXPECT_EQ(providersOf(f.registry.resolveMixedRotation("mix:fast")), std::set<std::string>{"google"});
    EXPECT_FALSE(f.registry.setAllModesToProviderBest("kestrivel"));
    EXPECT_FALSE(f.registry.setAllModesToFamily("qwen"));
    EXPECT_FALSE(f.registry.findRoutableKestrivelMode("kestrivel/auto"));

    // Once the runtime is connected and one in-page model loaded, those can be routed to; each report
    // is installed on its own and leaves the other in place.
    f.registry.setLocalModelReachability(
        [](std::string_view id) { return id == "Qwen2.5-Coder-1.5B-Instruct-q4f16_1-MLC"; });
    f.registry.setRuntimeReachability([] { return true; });
    auto available = f.registry.getAvailableModels();
    EXPECT_EQ(providersOf(available), (std::set<std::string>{"google", "kestrivel", "webllm"}));
    // The set above only shows that webllm is present; this makes sure that just the one loaded
    // model was let in.
    EXPECT_EQ(std::count_if(available.begin(), available.end(), [](const ModelInfo& m) { return m.provider == "webllm"; }),
              1);
    EXPECT_TRUE(f.registry.isFamilyAvailable("kestrivel"));
    // Family and provider are separate groupings: the loaded model has the provider webllm and the
    // family qwen.
    EXPECT_TRUE(f.registry.isFamilyAvailable("qwen"));
    EXPECT_TRUE(f.registry.setAllModesToProviderBest("kestrivel"));
}

/// What the registry answers about its catalogue, compared before and after a change.
struct CatalogueView {
    std::vector<std::string> all;
    std::vector<std::string> available;
    // The id of the model routed to CODE_GEN. It catches routing changes, which can leave both
    // lists as they were.
    std::string worker;
    // The defaulted comparison covers each field, so a field added later takes part by itself.
    bool operator==(const CatalogueView&) const = default;
};

// The same wiring as Fixture, but over a store that counts its reads. The vault and the credential
// store are open to the table rows, which change them without going through the registry.
struct CatalogueFixture {
    fakes::CountingKeyValueStore kv;
    MemoryCredentialStore secrets;
    ApiKeyVault vault{&kv, &secrets};
    ModelRegistry registry{&kv, vault};

    // Keeps ids only, in list order. A change that touches nothing but a model's name or abilities
    // would not show up here.
    CatalogueView view()
    {
        CatalogueView out;
        for (const auto& model : registry.getAllModels())
            out.all.push_back(model.id);
        for (const auto& model : registry.getAvailableModels())
            out.available.push_back(model.id);
        out.worker = registry.getModelForMode(AppMode::CODE_GEN).id;
        return out;
    }
};

// One change to one input of the catalogue, applied to a fixture that has already answered once.
struct CatalogueChange {
    const char* name;
    std::function<void(CatalogueFixture&)> change;
};

// For each row the registry must answer twice without reading the settings again, and must then
// give a different answer after the change. The first half fails if nothing is kept, the second if
// too much is.
TEST(ModelRegistryTest, TheCatalogueIsKeptUntilOneOfItsInputsChanges)
{
    // requiresAuth is true, so m1 is listed but not available until prov1 has a key; without that,
    // the row that sets the custom provider's key would change nothing visible.
    const std::string customNeedingKey =
        R"([{"id":"prov1","name":"Box","baseUrl":"http://127.0.0.1:1/v1","requiresAuth":true,)"
        R"("models":[{"id":"m1","name":"M1"}]}])";
    const std::string discovered =
        R"({"at":1,"rows":[{"id":"kestrivel/solo","name":"Solo","class":"","disposition":"auto"}]})";
    const std::vector<CatalogueChange> changes = {
        {"the worker's routing is set", [](auto& f) { f.registry.setModelForMode(AppMode::CODE_GEN, "gpt-5.2"); }},
        {"the routing is written to the settings by another owner",
         [](auto& f) { f.kv.set(std::string(MODE_MAP_KEY), R"({"CODE_GEN":"gpt-5"})"); }},
        {"the conditional models are switched off",
         [](auto& f) { f.kv.set(std::string(CLAUDE_46_FLAG_KEY), "false"); }},
        {"the local models are no longer offered",
         [](auto& f) { f.kv.set(std::string(LOCAL_MODELS_ELIGIBLE_KEY), "false"); }},
        {"a custom provider is saved",
         [](auto& f) {
             f.registry.saveCustomProvider({"prov2", "Other", "http://127.0.0.1:2/v1", std::nullopt, false,
                                            {{"m2", "M2", std::nullopt}}});
         }},
        {"a custom provider is deleted", [](auto& f) { f.registry.deleteCustomProvider("prov1"); }},
        {"the runtime's discovered modes are stored",
         [&](auto& f) { f.kv.set(std::string(KESTRIVEL_MODES_CACHE_KEY), discovered); }},
        {"a provider key is set", [](auto& f) { f.registry.setApiKey("openai", LONG_KEY); }},
        {"a custom provider's key is set",
         [](auto& f) { f.vault.setCustomProviderKeys(Json{{"prov1", LONG_KEY}}); }},
        {"the stored keys are loaded from the credential store",
         [](auto& f) {
             // Places the keys in the credential store first; ready() then loads them, and
             // runAsync drives it to its end before the views are compared.
             f.secrets.preset(std::string(API_KEYS_NAME), Json{{"anthropic", LONG_KEY}}.dump());
             fakes::runAsync([&](auto) { return f.registry.ready(); });
         }},
        {"the local engine reports its loadable models",
         [](auto& f) { f.registry.setLocalAllowList(std::set<std::string>{"Qwen2.5-7B-Instruct-q4f16_1-MLC"}); }},
        {"the runtime connects", [](auto& f) { f.registry.setRuntimeReachability([] { return true; }); }},
        {"an in-page model loads",
         [](auto& f) {
             f.registry.setLocalModelReachability(
                 [](std::string_view id) { return id == "Qwen2.5-Coder-3B-Instruct-q4f16_1-MLC"; });
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        CatalogueFixture f;
        // Stored for all rows, since deleting prov1 or giving it a key needs an existing provider.
        f.kv.set(std::string(CUSTOM_PROVIDERS_KEY), customNeedingKey);
        const CatalogueView before = f.view();
        // Taken after the first view, so the reads that built the catalogue are not held against
        // the second one.
        const int readsBefore = f.kv.reads;
        EXPECT_EQ(f.view(), before);
        EXPECT_EQ(f.kv.reads, readsBefore) << "the settings were read again without a change";
        c.change(f);
        EXPECT_NE(f.view(), before) << "the registry answered from a catalogue built before the change";
    }
}

} // namespace
} // namespace zornes::gateway
