/*
 * Checks where generateForMode sends a call: to the model gateway when the mode's model can be
 * reached with a key or is a routed runtime model, otherwise to the fallback generation. The
 * fixture builds a registry over in-memory stores, and a fake gateway and a fallback that record
 * what they receive. A test picks a model for a mode, may add a key, runs the coroutine to its end
 * and then compares the reply and the records. The last test also covers the bound form that takes
 * role names as strings.
 */
#include "core/planning/generate_for_mode.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace zornes::planning {
namespace {

namespace asio = boost::asio;
using gateway::AppMode;

struct GatewayCall {
    std::string prompt;
    std::optional<AppMode> mode;
    std::optional<std::string> system;
    std::optional<std::string> modelId;
};

class FakeGateway : public gateway::ModelGateway {
public:
    // The call is recorded before the failure check, so a refused call is in the list too. As this
    // is a coroutine, the throw surfaces when the result is awaited, not when generate is called.
    asio::awaitable<gateway::GenerateResult> generate(std::string prompt, gateway::GenerateOptions options) override
    {
        calls.push_back({prompt, options.mode, options.systemInstruction, options.modelId});
        if (fail) {
            throw CoreError("provider_error", "the provider refused");
        }
        gateway::GenerateResult result;
        result.content = "gateway reply";
        co_return result;
    }

    std::vector<GatewayCall> calls;
    bool fail = false;
};

class GenerateForModeTest : public ::testing::Test {
protected:
    // m_services holds pointers to the fixture's members and a lambda that captures this, so it
    // must not be used after the fixture is gone.
    GenerateForModeTest()
    {
        m_services.registry = &m_registry;
        m_services.gateway = &m_gateway;
        m_services.fallback = [this](std::string text) -> asio::awaitable<std::string> {
            m_fallbackTexts.push_back(text);
            co_return "fallback reply";
        };
    }

    // ADD_FAILURE marks the test as failed but lets it go on, hence the empty id for a provider
    // without models.
    std::string modelOf(std::string_view provider)
    {
        for (const gateway::ModelInfo& model : m_registry.getAllModels()) {
            if (model.provider == provider) {
                return model.id;
            }
        }
        ADD_FAILURE() << "no model of " << provider;
        return "";
    }

    // Runs one call to completion on its own io_context. The coroutine makes progress only inside
    // context.run(), so that must come before future.get(), which would otherwise block forever.
    // get() also rethrows what the coroutine threw, which the error test relies on.
    std::string run(std::string prompt, std::optional<std::string> system, AppMode role, std::string shape)
    {
        asio::io_context context;
        auto future = asio::co_spawn(
            context, generateForMode(m_services, std::move(prompt), std::move(system), role, std::move(shape)),
            asio::use_future);
        context.run();
        return future.get();
    }

    // The order of the members matters: the vault takes the addresses of the two stores, and the
    // registry takes the vault, so each must be declared after what it uses.
    MemoryKeyValueStore m_kv;
    gateway::MemoryCredentialStore m_credentials;
    gateway::ApiKeyVault m_vault{&m_kv, &m_credentials};
    gateway::ModelRegistry m_registry{&m_kv, m_vault};
    FakeGateway m_gateway;
    GenerateForModeServices m_services;
    std::vector<std::string> m_fallbackTexts;
};

TEST_F(GenerateForModeTest, KeyedCallsGoThroughTheGateway)
{
    m_registry.setModelForMode(AppMode::ARCHITECT, modelOf("google"));
    // The key is what sends this call to the gateway; the next test sets the same model without
    // one and lands in the fallback.
    m_registry.setApiKey("google", "AIzaSyExampleKeyForTests");
    EXPECT_EQ(run("plan this", "be brief", AppMode::ARCHITECT, "planner"), "gateway reply");
    ASSERT_EQ(m_gateway.calls.size(), 1u);
    EXPECT_EQ(m_gateway.calls[0].prompt, "plan this");
    EXPECT_EQ(m_gateway.calls[0].mode, AppMode::ARCHITECT);
    EXPECT_EQ(m_gateway.calls[0].system, "be brief");
    EXPECT_EQ(m_gateway.calls[0].modelId, std::nullopt);
    EXPECT_TRUE(m_fallbackTexts.empty());
}

TEST_F(GenerateForModeTest, UnkeyedCallsGoToTheFallbackGeneration)
{
    m_registry.setModelForMode(AppMode::ARCHITECT, modelOf("google"));
    EXPECT_EQ(run("plan this", "be brief", AppMode::ARCHITECT, "planner"), "fallback reply");
    EXPECT_EQ(run("plan this", std::nullopt, AppMode::ARCHITECT, "text"), "fallback reply");
    // The fallback takes a single text, so the system instruction is put in front of the prompt
    // with a blank line between them. Without an instruction the prompt goes through unchanged.
    EXPECT_EQ(m_fallbackTexts, (std::vector<std::string>{"be brief\n\nplan this", "plan this"}));
    EXPECT_TRUE(m_gateway.calls.empty());
}

TEST_F(GenerateForModeTest, RuntimeModelsTakeTheRoutedModelOfTheShape)
{
    // No key is set in this test, yet the call reaches the gateway. The route gets the mode's
    // model id and the shape, and the id it returns replaces the model in the gateway options.
    m_registry.setModelForMode(AppMode::ARCHITECT, m_registry.getBuiltInKestrivelModels().front().id);
    std::vector<std::string> shapes;
    m_services.kestrivelRoute = [&](std::string modelId, std::string shape) -> asio::awaitable<std::optional<std::string>> {
        shapes.push_back(modelId + " " + shape);
        co_return "kestrivel:planner-class";
    };
    EXPECT_EQ(run("plan this", "be brief", AppMode::ARCHITECT, "planner"), "gateway reply");
    EXPECT_EQ(shapes, std::vector<std::string>{m_registry.getBuiltInKestrivelModels().front().id + " planner"});
    ASSERT_EQ(m_gateway.calls.size(), 1u);
    EXPECT_EQ(m_gateway.calls[0].modelId, "kestrivel:planner-class");
}

TEST_F(GenerateForModeTest, TheCallsErrorReachesTheCaller)
{
    m_registry.setModelForMode(AppMode::CODE_GEN, modelOf("google"));
    // Without the key the call would go to the fallback, and the gateway's failure would not be
    // reached.
    m_registry.setApiKey("google", "AIzaSyExampleKeyForTests");
    m_gateway.fail = true;
    EXPECT_THROW(run("x", std::nullopt, AppMode::CODE_GEN, "text"), CoreError);

    // Bound for the angle planner: role names route, an empty system text is none.
    m_gateway.fail = false;
    // The bound form takes the role as text and the system instruction as a plain string, so
    // "CODE_GEN" has to arrive as the enum value and "" as no instruction.
    GenerateForMode bound = bindGenerateForMode(m_services);
    asio::io_context context;
    auto future = asio::co_spawn(context, bound("p", "", "CODE_GEN", "text"), asio::use_future);
    context.run();
    EXPECT_EQ(future.get(), "gateway reply");
    EXPECT_EQ(m_gateway.calls.back().system, std::nullopt);
    EXPECT_EQ(m_gateway.calls.back().mode, AppMode::CODE_GEN);
}

} // namespace
} // namespace zornes::planning
