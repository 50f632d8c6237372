#include "core/gateway/budget/format_usd.hpp"

#include "core/foundation/js/js_number.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::gateway {

std::string formatUsd(double amount)
{
    if (!std::isfinite(amount))
        return "$\u2014";
    if (amount >= 100)
        return "$" + js::toFixed(amount, 0);
    if (amount >= 1)
        return "$" + js::toFixed(amount, 2);
    if (amount >= 0.01)
        return "$" + js::toFixed(amount, 3);
    if (amount == 0)
        return "$0";
    return "$" + js::toFixed(amount, 4);
}

std::optional<SpendEstimate> estimateRunSpend(const SpendEstimateInput& input, const ModelLookup& lookup)
{
    auto model = lookup ? lookup(input.modelId) : std::nullopt;
    if (!model)
        return std::nullopt;
    SpendEstimate estimate;
    estimate.modelId = model->id;
    estimate.usedDefaultPrice = !model->pricing;
    ModelPricing pricing = model->pricing.value_or(DEFAULT_PRICING);
    double n = std::max(1, input.variantCount);
    int64_t inputTokens = estimateTokens(input.promptText) + 1000;
    estimate.minUsd = n * callCost(inputTokens, 700, pricing) * 1.3;
    estimate.maxUsd = n * callCost(inputTokens, 6000, pricing) * 1.3;
    return estimate;
}

} // namespace zornes::gateway
