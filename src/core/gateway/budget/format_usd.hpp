#pragma once
// Money text (`formatUsd`) and the spend range of a run before it starts
// (`estimateRunSpend`). Pure functions; any thread.

#include "core/gateway/budget/pricing.hpp"

#include <optional>
#include <string>

namespace zornes::gateway {

/// "$—" when not finite; whole dollars from 100, two decimals from 1, three
/// from 0.01, "$0" for zero, else four decimals. Halves round as JavaScript's toFixed.
std::string formatUsd(double amount);

struct SpendEstimate {
    double minUsd = 0;
    double maxUsd = 0;
    bool usedDefaultPrice = false;
    std::string modelId;
};

struct SpendEstimateInput {
    int variantCount = 1;
    std::string promptText;
    std::string modelId;
};

/// Short (700 output tokens) to long (6,000) answers per variant, plus 30 %;
/// nothing when the model is not in the catalogue.
std::optional<SpendEstimate> estimateRunSpend(const SpendEstimateInput& input, const ModelLookup& lookup);

} // namespace zornes::gateway
