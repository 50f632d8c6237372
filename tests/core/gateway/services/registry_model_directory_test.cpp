// The engine's model directory over the registry: which models count as usable.
#include "core/services/registry_model_directory.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"

#include <gtest/gtest.h>

namespace zornes::services {
namespace {

// isKeyed is asked for one model of each kind: keyed, badly keyed, unkeyed, runtime, custom and
// in-page.
TEST(RegistryModelDirectory, UsableModelsHaveAKeyOrAConfiguredProvider)
{
    MemoryKeyValueStore kv;
    gateway::MemoryCredentialStore secrets;
    gateway::ApiKeyVault vault{&kv, &secrets};
    gateway::ModelRegistry registry{&kv, vault};
    gateway::ProviderRateLimiter limiter{[] { return 0.0; }};
    RegistryModelDirectory directory{registry, limiter};
    registry.setApiKey("openai", "sk-openai-0123456789");
    // Nine characters are too few to count as a key, so google's model stays unusable.
    registry.setApiKey("google", "short-key");
    registry.saveCustomProvider(gateway::CustomProvider{"box", "Box", "http://127.0.0.1:9/v1", std::nullopt, false,
                                                        {{"m", "M", std::nullopt}}});

    struct Case {
        const char* id;
        bool usable;
    };
    // The runtime's mode counts as usable although no reachability has been reported, unlike in
    // the registry's list of available models.
    for (const Case& c : {Case{"gpt-5.6-sol", true}, Case{"gemini-3.5-flash", false}, Case{"claude-fable-5", false},
                          Case{"kestrivel/auto", true}, Case{"custom:box:m", true},
                          Case{"Qwen2.5-1.5B-Instruct-q4f16_1-MLC", false}}) {
        SCOPED_TRACE(c.id);
        auto model = directory.getModelById(c.id);
        // Unusable models are found by id as well; only isKeyed tells them apart.
        ASSERT_TRUE(model);
        EXPECT_EQ(directory.isKeyed(*model), c.usable);
    }
    // Fetched before the provider is deleted, so the answer must come from the providers as they
    // are now, not from the model object.
    auto custom = *directory.getModelById("custom:box:m");
    registry.deleteCustomProvider("box");
    EXPECT_FALSE(directory.isKeyed(custom)) << "its provider is gone";

    limiter.notifyRateLimited("openai");
    EXPECT_EQ(directory.penalizedProviders(), std::vector<std::string>{"openai"});
    // The class is derived from the error: its 429 makes it a retryable rate limit with a base
    // delay of two seconds.
    auto cls = directory.classifyProviderError(std::make_exception_ptr(gateway::ProviderError("[OpenAI] 429 Too Many Requests: slow down")));
    EXPECT_EQ(cls.errorClass, "rate_limit");
    EXPECT_TRUE(cls.retryable);
    EXPECT_EQ(cls.baseDelayMs, 2000);
}

} // namespace
} // namespace zornes::services
