#include "core/gateway/budget/pricing.hpp"

#include "core/foundation/js/utf16_text.hpp"

namespace zornes::gateway {

int64_t estimateTokensFromChars(int64_t chars)
{
    if (chars <= 0)
        return 0;
    return (chars + 3) / 4;
}

int64_t estimateTokens(std::string_view text)
{
    return estimateTokensFromChars(js::jsLength(text));
}

CallTokens chargedTokens(const std::optional<TokenUsage>& usage, int64_t inputEstimate, int64_t outputEstimate)
{
    CallTokens tokens;
    const bool reportedInput = usage && usage->inputTokens;
    const bool reportedOutput = usage && usage->outputTokens;
    tokens.input = reportedInput ? *usage->inputTokens : inputEstimate;
    tokens.output = reportedOutput ? *usage->outputTokens : outputEstimate;
    tokens.estimated = !reportedInput || !reportedOutput;
    return tokens;
}

double callCost(int64_t inputTokens, int64_t outputTokens, const ModelPricing& pricing)
{
    return (static_cast<double>(inputTokens) * pricing.input + static_cast<double>(outputTokens) * pricing.output) /
           1000000.0;
}

ModelPricing pricingFor(const ModelLookup& lookup, std::string_view modelId)
{
    if (lookup && !modelId.empty()) {
        if (auto model = lookup(modelId); model && model->pricing)
            return *model->pricing;
    }
    return DEFAULT_PRICING;
}

} // namespace zornes::gateway
