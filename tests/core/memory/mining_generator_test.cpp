// The mining generator the core installs: a worker-role call with the system
// instruction and a capped answer, through planning's model function and a
// gateway that records what it was asked.
#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/memory/mining_generator.hpp"

#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zornes::memory {
namespace {

namespace asio = boost::asio;

class RecordingGateway : public gateway::ModelGateway {
public:
    asio::awaitable<gateway::GenerateResult> generate(std::string prompt, gateway::GenerateOptions options) override
    {
        // The call is recorded before the failure check, so a refused call can be inspected too.
        calls.push_back({std::move(prompt), std::move(options)});
        // Thrown inside the coroutine, the error reaches the caller when it awaits the result, as
        // a provider's failure would.
        if (fail)
            throw CoreError("provider_error", "the provider refused");
        gateway::GenerateResult result;
        result.content = R"(["Prefers dark mode in every editor"])";
        co_return result;
    }

    std::vector<std::pair<std::string, gateway::GenerateOptions>> calls;
    bool fail = false;
};

class MiningGeneratorTest : public ::testing::Test {
protected:
    MiningGeneratorTest()
    {
        // The worker is the first google model in the registry's own list, so the test does not
        // depend on a particular model id. The check for an empty name stops later models from
        // replacing it.
        for (const gateway::ModelInfo& model : m_registry.getAllModels())
            if (model.provider == "google" && m_worker.empty())
                m_worker = model.id;
        // The generator asks by mode and not by model, so CODE_GEN has to be mapped to the chosen
        // worker, and the provider given a key, before a call is made.
        m_registry.setModelForMode(gateway::AppMode::CODE_GEN, m_worker);
        m_registry.setApiKey("google", "AIzaSyExampleKeyForTests");
        // The services hold plain pointers to members of this fixture, so they are valid only as
        // long as the fixture is.
        m_services.registry = &m_registry;
        m_services.gateway = &m_gateway;
    }

    std::string mine(std::string prompt, std::string system)
    {
        MiningGenerator generator = gatewayMiningGenerator(m_services, INTERACTION_GENERATOR_FAILED);
        // The arguments are moved into the generator, so the lambda can be run just once.
        return fakes::runAsync([&](auto) { return generator(std::move(prompt), std::move(system)); });
    }

    // The order of these members matters: the vault takes the addresses of the two stores, and the
    // registry takes the vault, so each is built after what it uses and destroyed before it.
    MemoryKeyValueStore m_kv;
    gateway::MemoryCredentialStore m_credentials;
    gateway::ApiKeyVault m_vault{&m_kv, &m_credentials};
    gateway::ModelRegistry m_registry{&m_kv, m_vault};
    RecordingGateway m_gateway;
    planning::GenerateForModeServices m_services;
    std::string m_worker;
};

TEST_F(MiningGeneratorTest, AMiningCallAsksTheWorkerForAtMost1024OutputTokens)
{
    // Guards the setup: if the registry listed no google model, the worker would be an empty name
    // and the checks below would mean little.
    ASSERT_FALSE(m_worker.empty());
    // The answer comes back as the raw text of the model, brackets included; the generator does
    // not parse it.
    EXPECT_EQ(mine("Event type: chat_message\nContent:\nuse dark mode", "Extract durable preferences."),
              R"(["Prefers dark mode in every editor"])");
    ASSERT_EQ(m_gateway.calls.size(), 1u);
    const auto& [prompt, options] = m_gateway.calls[0];
    EXPECT_EQ(prompt, "Event type: chat_message\nContent:\nuse dark mode");
    EXPECT_EQ(options.mode, gateway::AppMode::CODE_GEN);
    EXPECT_EQ(options.systemInstruction, "Extract durable preferences.");
    EXPECT_EQ(options.maxOutputTokens, 1024);
}

TEST_F(MiningGeneratorTest, AFailedCallReadsAsAnEmptyAnswer)
{
    m_gateway.fail = true;
    // The gateway's exception must not escape the generator. The caller sees an empty string
    // instead.
    EXPECT_EQ(mine("Event type: correction\nContent:\nno", "Extract rules."), "");
    // One recorded call also shows that the failure is not retried.
    ASSERT_EQ(m_gateway.calls.size(), 1u);
    EXPECT_EQ(m_gateway.calls[0].second.maxOutputTokens, 1024);
}

} // namespace
} // namespace zornes::memory
