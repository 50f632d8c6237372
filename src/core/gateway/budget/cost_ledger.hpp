#pragma once
// `costLedger`: token and dollar totals of each run by model. The engine opens
// a run's frame with `begin` and closes it with `end`; a call is recorded in
// the frame its cost scope names. Only one run is tracked at a time: `begin`
// closes any other open frame. At most 50 finished snapshots are kept, oldest
// dropped first. Work outside any run (a phone's enhance requests) records
// into a frame opened aside, which runs neither close nor show as active.
// Snapshots are copies. Core thread only.

#include "core/foundation/event_bus.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/budget/pricing.hpp"
#include "core/gateway/budget/spend_totals.hpp"
#include "core/gateway/gateway_types.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zornes::gateway {

inline constexpr size_t COMPLETED_CAP = 50;

struct CostLedgerFrame {
    std::string runId;
    int64_t calls = 0;
    int64_t inputTokens = 0;
    int64_t outputTokens = 0;
    double costUsd = 0;
    /// Calls whose tokens were partly estimated.
    int64_t estimatedCalls = 0;
    ModelSpendMap byModel;
    int64_t startedAt = 0;
    int64_t updatedAt = 0;

    Json toJson() const;
};

struct CostRecord {
    std::string modelId;
    std::optional<TokenUsage> usage;
    int64_t promptChars = 0;
    int64_t contentChars = 0;
};

class CostLedger {
public:
    using Listener = std::function<void()>;
    using Unsubscribe = std::function<void()>;

    CostLedger(ModelLookup lookup, Sources sources);

    /// Opens the run's frame, closing every other; nothing when it is open already.
    void begin(const std::string& runId);
    /// Opens a frame beside the run's that `begin` leaves open and `active` does not show; nothing when
    /// it is open already.
    void beginAside(const std::string& id);
    /// Closes the run's frame and returns its final snapshot; nothing when it is not open.
    std::optional<CostLedgerFrame> end(const std::string& runId);
    /// Charges one call to the open frame of `runId`; nothing when there is none.
    void record(const std::string& runId, const CostRecord& call);

    /// The innermost open frame.
    std::optional<CostLedgerFrame> active() const;
    /// The open frame of the run, else its finished snapshot.
    std::optional<CostLedgerFrame> get(const std::string& runId) const;

    /// Listeners are called without arguments after every change; a failing one is skipped.
    Unsubscribe subscribe(Listener listener);
    void reset();

private:
    void storeFinished(const CostLedgerFrame& frame);
    void notify();

    ModelLookup m_lookup;
    Sources m_sources;
    std::vector<CostLedgerFrame> m_open;
    std::vector<CostLedgerFrame> m_aside;
    /// Oldest first.
    std::vector<CostLedgerFrame> m_finished;
    std::map<uint64_t, Listener> m_listeners;
    uint64_t m_nextListener = 1;
};

} // namespace zornes::gateway
