// "cost.*", "budget.current" and "pacing.penalized": what a run has spent,
// what a run is likely to spend, and which providers are slowed down.
#include "core/gateway/budget/format_usd.hpp"
#include "core/gateway/methods/gateway_methods.hpp"
#include "core/gateway/methods/method_params.hpp"

namespace zornes::gateway {

namespace {

namespace asio = boost::asio;

// Serves the ledger's and the budget's snapshots alike; the type only needs a const toJson().
// Having no snapshot is a normal answer, sent as null, and not an error.
template <class Snapshot>
Json snapshotOrNull(const std::optional<Snapshot>& snapshot)
{
    return snapshot ? snapshot->toJson() : Json(nullptr);
}

/// {variantCount, promptText, modelId?}; the model routed to CODE_GEN when no id is given.
Json estimate(ModelRegistry& registry, const Json& params)
{
    SpendEstimateInput input;
    // Without a count the input keeps the default that SpendEstimateInput gives it.
    if (auto count = core::optionalInteger(params, "variantCount"))
        input.variantCount = static_cast<int>(*count);
    input.promptText = optionalText(params, "promptText").value_or("");
    // value_or evaluates its argument up front, so the CODE_GEN route is resolved even when the
    // caller names a model.
    input.modelId = optionalText(params, "modelId").value_or(registry.getModelForMode(AppMode::CODE_GEN).id);
    ModelLookup lookup = [&registry](std::string_view id) { return registry.getModelById(id); };
    auto spend = estimateRunSpend(input, lookup);
    // No estimate is answered with JSON null, which the page must tell apart from an estimate of
    // zero.
    if (!spend)
        return nullptr;
    return Json{{"minUsd", spend->minUsd},
                {"maxUsd", spend->maxUsd},
                {"usedDefaultPrice", spend->usedDefaultPrice},
                {"modelId", spend->modelId},
                {"minText", formatUsd(spend->minUsd)},
                {"maxText", formatUsd(spend->maxUsd)}};
}

} // namespace

void installSpendMethods(core::MethodRegistry& methods, core::EventBus& events, GatewayParts parts)
{
    // Runs once at installation, not per call. The callback keeps a reference to the bus, so the
    // bus must live as long as the ledger can notify.
    parts.ledger.subscribe([&events] { events.emit(std::string(COST_CHANGED_EVENT), Json::object()); });

    // `parts` is a by-value parameter that ends with this function, while the handlers live on.
    // Capturing these references binds each handler to the borrowed object itself; capturing
    // `parts` by reference would dangle.
    CostLedger& ledger = parts.ledger;
    BudgetGuard& budget = parts.budget;
    ProviderRateLimiter& limiter = parts.limiter;
    ModelRegistry& registry = parts.registry;

    methods.add("cost.active", [&ledger](Json) -> asio::awaitable<Json> { co_return snapshotOrNull(ledger.active()); });
    methods.add("cost.get", [&ledger](Json raw) -> asio::awaitable<Json> {
        Json params = paramsObject(raw, "cost.get");
        co_return snapshotOrNull(ledger.get(requireText(params, "runId")));
    });
    methods.add("cost.estimateRun", [&registry](Json raw) -> asio::awaitable<Json> {
        co_return estimate(registry, paramsObject(raw, "cost.estimateRun"));
    });
    methods.add("budget.current", [&budget](Json) -> asio::awaitable<Json> { co_return snapshotOrNull(budget.current()); });
    methods.add("pacing.penalized",
                [&limiter](Json) -> asio::awaitable<Json> { co_return Json(limiter.penalizedProviders()); });
}

} // namespace zornes::gateway
