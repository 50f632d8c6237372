#pragma once
// Set-up of the engine's runs against the loopback fake provider: the real
// cloud model service over the model registry (keys in a memory-backed
// vault), pacing, spend guard and cost ledger, every provider pointed at the
// fake, and the run driver over them. Calls pass through a recording gateway,
// so tests see what the core asked and how many calls were in flight. The
// gateway's retry waits are recorded and never slept, and time and
// randomness come from the fake clock, so no test waits for a back-off.

#include "engine_fixture.hpp"

#include "core/gateway/generate/cloud_model_service.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "core/net/http_client.hpp"
#include "core/services/registry_model_directory.hpp"

#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zornes::engine::testing {

inline constexpr const char* PROVIDER_KEY = "sk-test-0123456789";

/// Every string of a request's JSON body, joined: the texts the model was sent.
std::string requestText(const fakes::RecordedRequest& request);
/// The task title named in a request's system prompt ("Title of your task: …"), or empty.
std::string requestTitle(const fakes::RecordedRequest& request);
/// A reply with `text` in the wire format of the request's path, streamed when the
/// request asks; `pause` delays every chunk but the first.
fakes::ScriptedResponse replyInFormat(const fakes::RecordedRequest& request, const std::string& text,
    fakes::Pause pause = fakes::Pause{0});
/// "Output of <title>." (with a rationale block for syntheses), in the request's format.
fakes::ScriptedResponse answerTask(const fakes::RecordedRequest& request);

struct ProviderFixture {
    /// Answers the fake's requests, on the fake's own thread.
    using Responder = std::function<fakes::ScriptedResponse(const fakes::RecordedRequest&)>;

    explicit ProviderFixture(Responder responder = answerTask,
        std::vector<std::string> keyedProviders = {"google", "openai", "anthropic"});

    /// Runs the plan on the core loop until it returns.
    RunResult run(Plan plan, RunOptions options = {}, RunSpawnOptions spawn = {true, 5});
    std::string status(const RunResult& result, const std::string& taskId) const;
    /// The fake's requests whose system prompt names the task title.
    std::vector<fakes::RecordedRequest> requestsFor(const std::string& title) const;

    fakes::FakeProvider fake;
    boost::asio::io_context io;
    FakeClock clock;
    Sources sources = clock.sources();
    MemoryKeyValueStore kv;
    gateway::MemoryCredentialStore secrets;
    gateway::ApiKeyVault vault{&kv, &secrets};
    gateway::ModelRegistry registry{&kv, vault};
    gateway::ModelLookup lookup = [this](std::string_view id) { return registry.getModelById(id); };
    /// Waits the gateway asked for between attempts; none is slept.
    std::vector<std::chrono::milliseconds> gatewayWaits;
    gateway::Sleeper recordWait = [this](std::chrono::milliseconds wait) -> boost::asio::awaitable<void> {
        gatewayWaits.push_back(wait);
        co_return;
    };
    gateway::ProviderRateLimiter limiter{[] { return 0.0; }, [this] { return clock.now; }, recordWait};
    gateway::BudgetGuard budget{lookup, sources};
    gateway::CostLedger ledger{lookup, sources};
    net::HttpClient http{io.get_executor()};
    gateway::CloudModelService cloud;
    /// Records each call and passes it to the cloud model service; `afterCall` runs once it answered.
    ScriptedGateway gateway;
    std::function<void(const RecordedCall&)> afterCall;
    services::RegistryModelDirectory directory{registry, limiter};
    ZorneSettingsStore settings{kv};
    RunControl control;
    RunVerifier* verifier = nullptr;
    SpawnEngine* spawnEngine = nullptr;
    /// The dynamic roles spawned reviewers are bound with.
    RoleRegistry roles;

    ZorneService& service();

private:
    std::unique_ptr<ZorneService> m_service;
};

} // namespace zornes::engine::testing
