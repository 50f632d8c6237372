#pragma once
// The gateway's core methods for the page: model routing ("routing.*"), the
// catalogue ("models.all", "models.available"), custom providers
// ("customProviders.list/save/delete/test"), API keys ("keys.*") and the spend read-outs
// ("cost.*", "budget.current", "pacing.penalized"). A key goes in and never
// comes back out. Every routing change raises "quelt:model-routing-changed"
// after it is stored; a cost-ledger change raises "cost.changed". Both carry
// no data. The parts are borrowed and must outlive the registry. Core thread only.

#include "core/foundation/event_bus.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/gateway/budget/budget_guard.hpp"
#include "core/gateway/budget/cost_ledger.hpp"
#include "core/gateway/generate/legacy_tool_client.hpp"
#include "core/gateway/pacing/provider_rate_limiter.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/net/http_client.hpp"

#include <string_view>

namespace zornes::gateway {

inline constexpr std::string_view ROUTING_CHANGED_EVENT = "quelt:model-routing-changed";
inline constexpr std::string_view COST_CHANGED_EVENT = "cost.changed";

struct GatewayParts {
    ModelRegistry& registry;
    BudgetGuard& budget;
    CostLedger& ledger;
    ProviderRateLimiter& limiter;
    /// Reaches custom providers for "customProviders.test".
    net::HttpClient& http;
};

/// Registers every gateway method and forwards ledger changes as events.
void installGatewayMethods(core::MethodRegistry& methods, core::EventBus& events, GatewayParts parts);

// One group each; installGatewayMethods calls them all.
void installRoutingMethods(core::MethodRegistry& methods, core::EventBus& events, ModelRegistry& registry);
void installCatalogueMethods(core::MethodRegistry& methods, ModelRegistry& registry, net::HttpClient& http);
void installKeyMethods(core::MethodRegistry& methods, ModelRegistry& registry);
void installSpendMethods(core::MethodRegistry& methods, core::EventBus& events, GatewayParts parts);
/// "legacyFallback.get" and "legacyFallback.set": the tool path's fallback model and whether it has a key.
void installLegacyFallbackMethods(core::MethodRegistry& methods, ModelRegistry& registry, LegacyToolClient& client);

} // namespace zornes::gateway
