#pragma once
// `CloudModelService`, the `ModelGateway` of the core: resolves the model by
// id or role, paces the call per provider, checks the spend caps of the
// call's cost scope, runs the plain provider call (streamed when a token
// callback is given) or the tool-calling loop, penalises a provider that
// refused the call as too frequent, and charges and records the cost to the
// scope's frames only. A tool loop is checked against the caps before each of
// its provider calls and charged for each, so a long loop cannot run past a
// cap. Borrows the registry, limiter, guard, ledger and HTTP
// client, which must outlive it. Core thread only.

#include "core/gateway/budget/budget_guard.hpp"
#include "core/gateway/budget/cost_ledger.hpp"
#include "core/gateway/generate/generate_types.hpp"
#include "core/gateway/generate/local_models_port.hpp"
#include "core/gateway/generate/provider_transport.hpp"
#include "core/gateway/generate/runtime_models.hpp"
#include "core/gateway/pacing/provider_rate_limiter.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/gateway/tools/provider_http.hpp"
#include "core/gateway/tools/tool_executor.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace zornes::gateway {

struct CloudModelServiceDeps {
    ModelRegistry& registry;
    ProviderRateLimiter& limiter;
    BudgetGuard& budget;
    CostLedger& ledger;
    ProviderHttp http;
    /// The providers' bases, read at every call (settings may change them); built-in when empty.
    std::function<ProviderEndpoints()> endpoints;
    /// Runs the agent tools of tool-loop calls; null: calls with tools fail.
    ToolExecutor* tools = nullptr;
    /// Reaches the local runtime's modes; null: runtime calls fail as not running.
    RuntimeModels* runtime = nullptr;
    /// Reaches the in-page models; null: their calls fail as not downloaded.
    LocalModelPort* local = nullptr;
};

/// Tool rounds of an in-page model when the caller sets none.
inline constexpr int LOCAL_MAX_TOOL_ROUNDS = 3;

/// "Kestrivel Runtime is not running. Start the runtime or use Auto Detect in Settings. Last checked " + origin + "."
std::string runtimeNotRunningMessage(std::string_view origin);

class CloudModelService : public ModelGateway {
public:
    explicit CloudModelService(CloudModelServiceDeps deps) : m_deps(std::move(deps)) {}

    boost::asio::awaitable<GenerateResult> generate(std::string prompt, GenerateOptions options) override;

private:
    ModelInfo resolveModel(const GenerateOptions& options);
    boost::asio::awaitable<GenerateResult> call(const ModelInfo& model, const std::string& prompt,
                                                const GenerateOptions& options);
    boost::asio::awaitable<GenerateResult> plain(const ModelInfo& model, const ResolvedTransport& resolved,
                                                 const std::string& prompt, const GenerateOptions& options);
    /// A call to an in-page model: plain, or the tool loop over the local adapter.
    boost::asio::awaitable<GenerateResult> localCall(const ModelInfo& model, const std::string& prompt,
                                                     const GenerateOptions& options);
    /// The tool loop over `adapter`; `fallback` answers without tools when the provider refuses them.
    boost::asio::awaitable<GenerateResult> toolLoop(const ModelInfo& model, ToolAdapter& adapter,
                                                    const ProviderTransport& transport, const std::string& prompt,
                                                    const GenerateOptions& options,
                                                    std::function<boost::asio::awaitable<GenerateResult>()> fallback);
    /// A plain call to a runtime mode.
    boost::asio::awaitable<GenerateResult> runtimePlain(const ModelInfo& model, const std::string& prompt,
                                                        const GenerateOptions& options);
    /// Refuses a call whose worst case would take a frame of the call's scope over its cap.
    void checkCaps(const ModelInfo& model, const std::string& input, const GenerateOptions& options);
    /// Charges one successful provider call to the scope's budget frames and ledger run.
    void charge(const std::string& modelId, const std::optional<TokenUsage>& usage, const std::string& input,
                const std::string& content, const GenerateOptions& options);

    CloudModelServiceDeps m_deps;
};

} // namespace zornes::gateway
