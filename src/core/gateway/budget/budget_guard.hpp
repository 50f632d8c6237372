#pragma once
// `budgetGuard`: spend caps. A capped piece of work (a run, a mission) runs in
// a `BudgetFrame`; a mission's frame is the parent of its runs' frames. Before
// a call the guard tests the call's worst case against every frame of the
// call's cost scope, outermost first, and refuses the call (cancelling that
// frame's work) when one would go over its cap; after a successful call it
// charges the actual cost to each of them. A call is charged only to the
// frames its cost scope names, never to whatever work happens to be open.
// Core thread only.

#include "core/foundation/cancel_source.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/budget/budget_exceeded_error.hpp"
#include "core/gateway/budget/pricing.hpp"
#include "core/gateway/budget/spend_totals.hpp"
#include "core/gateway/gateway_types.hpp"
#include "core/gateway/generate/generate_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zornes::gateway {

struct BudgetSnapshot {
    double budgetUsd = 0;
    double spentUsd = 0;
    double remainingUsd = 0;
    int64_t calls = 0;
    ModelSpendMap byModel;

    Json toJson() const;
};

struct BudgetLedgerEntry {
    std::string modelId;
    int64_t inputTokens = 0;
    int64_t outputTokens = 0;
    double costUsd = 0;
    /// A token count was estimated.
    bool estimated = false;
    int64_t at = 0;
};

/// One capped piece of work.
class BudgetFrame {
public:
    double budgetUsd = 0;
    double spentUsd = 0;
    int64_t calls = 0;
    ModelSpendMap byModel;
    std::vector<BudgetLedgerEntry> ledger;
    /// The work passes this signal to everything it starts; a refused call cancels it.
    CancelSignal controller;
    std::function<void(const BudgetSnapshot&)> onSpend;
    /// The enclosing frame (a mission's), checked and charged with this one.
    std::shared_ptr<BudgetFrame> parent;

    BudgetSnapshot snapshot() const;
};

struct BudgetOptions {
    /// An outer cancellation; the frame is cancelled with it.
    CancelSignal signal;
    std::function<void(const BudgetSnapshot&)> onSpend;
    /// The enclosing frame; its controller stands in for `signal` when none is given.
    std::shared_ptr<BudgetFrame> parent;
};

struct CallEstimate {
    std::string modelId;
    std::string prompt;
    std::string systemInstruction;
    std::optional<int64_t> maxOutputTokens;
};

struct CallCharge {
    std::string modelId;
    std::optional<TokenUsage> usage;
    std::string prompt;
    std::string systemInstruction;
    std::string content;
};

class BudgetGuard {
public:
    BudgetGuard(ModelLookup lookup, Sources sources);

    /// True while a frame is open.
    bool active() const { return !m_open.empty(); }
    /// The innermost open frame's snapshot.
    std::optional<BudgetSnapshot> current() const;

    /// Runs `work` inside a new frame capped at `usd`, closing that frame however the work ends.
    template <class T>
    boost::asio::awaitable<T> runWithBudget(double usd,
                                            std::function<boost::asio::awaitable<T>(std::shared_ptr<BudgetFrame>)> work,
                                            BudgetOptions options = {})
    {
        auto frame = openFrame(usd, std::move(options));
        FrameCloser closer{this, frame};
        co_return co_await work(frame);
    }

    /// Refuses a call that would take a frame of `scope` over its cap: cancels
    /// that frame's controller and throws BudgetExceededError. Nothing without frames.
    void preCallCheck(const CostScope& scope, const CallEstimate& call);
    /// Charges a successful call to every frame of `scope`; returns its cost (0 without frames).
    double accrue(const CostScope& scope, const CallCharge& call);
    /// Worst case: estimated input, `maxOutputTokens` (else 4,096) output, at the model's price.
    double worstCaseCost(const CallEstimate& call) const;

private:
    struct FrameCloser {
        BudgetGuard* guard;
        std::shared_ptr<BudgetFrame> frame;
        ~FrameCloser() { guard->closeFrame(frame); }
    };

    std::shared_ptr<BudgetFrame> openFrame(double usd, BudgetOptions options);
    void closeFrame(const std::shared_ptr<BudgetFrame>& frame);
    /// The scope's frames, outermost first.
    static std::vector<BudgetFrame*> chain(const CostScope& scope);

    ModelLookup m_lookup;
    Sources m_sources;
    std::vector<std::shared_ptr<BudgetFrame>> m_open;
};

/// "Budget cap reached: $0.9900 spent of $1.00 (next call ~$0.0101 would exceed it). Call refused."
std::string budgetExceededMessage(double budgetUsd, double spentUsd, double attemptedUsd);

} // namespace zornes::gateway
