#pragma once
// The pieces every local model test sets up: the page-service channel with
// its core methods, a memory-backed registry, the core's local models over
// the channel, the gateway over them, and the fake page answering
// "localEngine".
#include "core/foundation/event_bus.hpp"
#include "core/foundation/memory_key_value_store.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/gateway/budget/budget_guard.hpp"
#include "core/gateway/budget/cost_ledger.hpp"
#include "core/gateway/generate/cloud_model_service.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/local_models/local_models.hpp"
#include "core/net/http_client.hpp"
#include "core/page_services/page_service_channel.hpp"
#include "fakes/fake_local_engine_page.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <vector>

namespace zornes::local_models {

inline constexpr const char* LLAMA = "Llama-3.2-3B-Instruct-q4f32_1-MLC";
inline constexpr const char* QWEN = "Qwen2.5-1.5B-Instruct-q4f16_1-MLC";
inline constexpr const char* HERMES = "Hermes-3-Llama-3.1-8B-q4f16_1-MLC";
/// 2023-11-14T22:13:20Z in ms, "loyw3v28" in base 36.
inline constexpr int64_t NOW = 1'700'000'000'000;

/// "echo" answers its arguments, "long" a text of 5,000 characters.
class LocalTestTools : public gateway::ToolExecutor {
public:
    std::vector<std::string> ran;

    boost::asio::awaitable<gateway::ToolOutput> executeTask(gateway::ToolTask task) override
    {
        ran.push_back(task.type);
        if (task.type == "long")
            co_return gateway::ToolOutput{Json(std::string(5'000, 'x')), std::nullopt};
        co_return gateway::ToolOutput{task.payload, std::nullopt};
    }
};

struct LocalWorld {
    explicit LocalWorld(boost::asio::any_io_executor executor, LocalEngineWaits waits = {})
        : executor(executor), channel(events, executor), local(channel, registry, &kv, &sources, waits),
          http(executor), gateway(gateway::CloudModelServiceDeps{.registry = registry,
                                                                  .limiter = limiter,
                                                                  .budget = guard,
                                                                  .ledger = ledger,
                                                                  .http = gateway::ProviderHttp{http, &sources},
                                                                  .endpoints = {},
                                                                  .tools = &tools,
                                                                  .runtime = nullptr,
                                                                  .local = &local.dispatch()}),
          page(events, methods, executor)
    {
        page_services::installPageServiceMethods(methods, channel);
        installLocalModelMethods(methods, local);
    }

    /// The page says it answers "localEngine" (a page load).
    boost::asio::awaitable<void> attach() { return attachServices(true); }
    /// The page says it answers `localEngine` or nothing.
    boost::asio::awaitable<void> attachServices(bool localEngine)
    {
        Json params = Json::object();
        params["services"] = Json::array();
        if (localEngine)
            params["services"].push_back(LOCAL_ENGINE_SERVICE);
        // The method's name must outlive the call's frame.
        const std::string method = "pageServices.attach";
        auto attaching = methods.call(method, std::move(params));
        auto answer = co_await std::move(attaching);
        if (!answer)
            throw CoreError(answer.error());
    }

    /// The page reports its engine's state.
    boost::asio::awaitable<Result<Json>> reportState(Json state)
    {
        const std::string method = STATE_METHOD;
        auto reporting = methods.call(method, std::move(state));
        co_return co_await std::move(reporting);
    }

    boost::asio::awaitable<gateway::GenerateResult> generate(gateway::GenerateOptions options,
                                                             std::string prompt = "hello")
    {
        auto generating = gateway.generate(std::move(prompt), std::move(options));
        co_return co_await std::move(generating);
    }

    /// Lets queued work run until `done` holds (at most a bounded number of turns).
    template <class Done>
    boost::asio::awaitable<bool> settle(Done done)
    {
        for (int turn = 0; turn < 1'000 && !done(); ++turn)
            co_await boost::asio::post(executor, boost::asio::use_awaitable);
        co_return done();
    }

    boost::asio::any_io_executor executor;
    core::EventBus events;
    core::MethodRegistry methods;
    page_services::PageServiceChannel channel;
    MemoryKeyValueStore kv;
    gateway::MemoryCredentialStore secrets;
    gateway::ApiKeyVault vault{&kv, &secrets};
    gateway::ModelRegistry registry{&kv, vault};
    Sources sources{[] { return NOW; }, [] { return 0.0; }};
    LocalModels local;
    gateway::ModelLookup lookup = [this](std::string_view id) { return registry.getModelById(id); };
    gateway::BudgetGuard guard{lookup, sources};
    gateway::CostLedger ledger{lookup, sources};
    gateway::Sleeper noWait = [](std::chrono::milliseconds) -> boost::asio::awaitable<void> { co_return; };
    gateway::ProviderRateLimiter limiter{[] { return 0.0; }, [] { return int64_t{0}; }, noWait};
    net::HttpClient http;
    LocalTestTools tools;
    gateway::CloudModelService gateway;
    fakes::FakeLocalEnginePage page;
};

/// Options of a call to a local model.
inline gateway::GenerateOptions localCall(const std::string& modelId)
{
    gateway::GenerateOptions options;
    options.modelId = modelId;
    return options;
}

} // namespace zornes::local_models
