#include "core/gateway/budget/budget_guard.hpp"

#include "core/foundation/js/js_number.hpp"
#include "core/foundation/logger.hpp"

#include <algorithm>

namespace zornes::gateway {

namespace {
constexpr int64_t DEFAULT_WORST_CASE_OUTPUT = 4096;
} // namespace

std::string budgetExceededMessage(double budgetUsd, double spentUsd, double attemptedUsd)
{
    return "Budget cap reached: $" + js::toFixed(spentUsd, 4) + " spent of $" + js::toFixed(budgetUsd, 2) +
           " (next call ~$" + js::toFixed(attemptedUsd, 4) + " would exceed it). Call refused.";
}

Json BudgetSnapshot::toJson() const
{
    return Json{{"budgetUsd", budgetUsd},
                {"spentUsd", spentUsd},
                {"remainingUsd", remainingUsd},
                {"calls", calls},
                {"byModel", byModel.toJson()}};
}

BudgetSnapshot BudgetFrame::snapshot() const
{
    return BudgetSnapshot{budgetUsd, spentUsd, std::max(0.0, budgetUsd - spentUsd), calls, byModel};
}

BudgetGuard::BudgetGuard(ModelLookup lookup, Sources sources) : m_lookup(std::move(lookup)), m_sources(std::move(sources))
{
}

std::optional<BudgetSnapshot> BudgetGuard::current() const
{
    if (m_open.empty())
        return std::nullopt;
    return m_open.back()->snapshot();
}

std::shared_ptr<BudgetFrame> BudgetGuard::openFrame(double usd, BudgetOptions options)
{
    auto frame = std::make_shared<BudgetFrame>();
    frame->budgetUsd = usd;
    frame->onSpend = std::move(options.onSpend);
    frame->parent = std::move(options.parent);
    CancelSignal outer = options.signal ? options.signal : frame->parent ? frame->parent->controller : nullptr;
    frame->controller = outer ? outer->makeChild() : CancelSource::create();
    m_open.push_back(frame);
    return frame;
}

void BudgetGuard::closeFrame(const std::shared_ptr<BudgetFrame>& frame)
{
    std::erase(m_open, frame);
}

std::vector<BudgetFrame*> BudgetGuard::chain(const CostScope& scope)
{
    std::vector<BudgetFrame*> frames;
    for (BudgetFrame* frame = scope.budget.get(); frame; frame = frame->parent.get())
        frames.push_back(frame);
    std::reverse(frames.begin(), frames.end());
    return frames;
}

double BudgetGuard::worstCaseCost(const CallEstimate& call) const
{
    int64_t input = estimateTokens(call.prompt) + estimateTokens(call.systemInstruction);
    int64_t output = call.maxOutputTokens.value_or(DEFAULT_WORST_CASE_OUTPUT);
    return callCost(input, output, pricingFor(m_lookup, call.modelId));
}

void BudgetGuard::preCallCheck(const CostScope& scope, const CallEstimate& call)
{
    auto frames = chain(scope);
    if (frames.empty())
        return;
    double worst = worstCaseCost(call);
    for (BudgetFrame* frame : frames) {
        if (frame->spentUsd + worst > frame->budgetUsd) {
            std::string message = budgetExceededMessage(frame->budgetUsd, frame->spentUsd, worst);
            frame->controller->cancel(message);
            throw BudgetExceededError(frame->budgetUsd, frame->spentUsd, worst, message);
        }
    }
}

double BudgetGuard::accrue(const CostScope& scope, const CallCharge& call)
{
    auto frames = chain(scope);
    if (frames.empty())
        return 0;
    const auto [input, output, estimated] = chargedTokens(call.usage,
        estimateTokens(call.prompt) + estimateTokens(call.systemInstruction), estimateTokens(call.content));
    double cost = callCost(input, output, pricingFor(m_lookup, call.modelId));
    int64_t now = m_sources.nowMillis();
    for (BudgetFrame* frame : frames) {
        frame->spentUsd += cost;
        frame->calls += 1;
        frame->byModel.add(call.modelId, input, output, cost);
        frame->ledger.push_back(BudgetLedgerEntry{call.modelId, input, output, cost, estimated, now});
        if (frame->onSpend) {
            try {
                frame->onSpend(frame->snapshot());
            } catch (const std::exception& error) {
                log::warn("[budgetGuard]", "onSpend listener failed: {}", error.what());
            }
        }
    }
    return cost;
}

} // namespace zornes::gateway
