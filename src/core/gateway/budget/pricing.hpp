#pragma once
// Prices and token estimates shared by the budget guard, the cost ledger and
// the spend estimate. Pure functions; any thread.

#include "core/gateway/gateway_types.hpp"
#include "core/gateway/registry/model_info.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace zornes::gateway {

/// Dollars per million tokens for a model without pricing, or a call without a model.
inline constexpr ModelPricing DEFAULT_PRICING{3, 15};

/// The catalogue lookup the cost services use (the registry's `getModelById`).
using ModelLookup = std::function<std::optional<ModelInfo>(std::string_view modelId)>;

/// A text counts as ceil(length / 4) tokens, its length in UTF-16 units.
int64_t estimateTokens(std::string_view text);
/// ceil(max(0, chars) / 4).
int64_t estimateTokensFromChars(int64_t chars);

/// The tokens a call is charged for: the reported counts, else the estimates.
struct CallTokens {
    int64_t input = 0;
    int64_t output = 0;
    /// Either count was estimated.
    bool estimated = false;
};

/// The usage's counts where it reports them, the given estimates where it does not.
CallTokens chargedTokens(const std::optional<TokenUsage>& usage, int64_t inputEstimate, int64_t outputEstimate);

/// (input × input price + output × output price) / 1,000,000.
double callCost(int64_t inputTokens, int64_t outputTokens, const ModelPricing& pricing);

/// The model's price, else the default.
ModelPricing pricingFor(const ModelLookup& lookup, std::string_view modelId);

} // namespace zornes::gateway
