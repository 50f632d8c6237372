#pragma once
// `zorneInsightService` as the core's `InsightLedger`: the record of which
// task roles and models made artifacts that passed verification and won
// judging, one `InsightRecord` per finished engine run, the last 120 kept as a
// JSON array under the kv key "kestrivel_zorne_insights_v1"; and the bias
// (`InsightBias`) it gives a new run from three similar earlier runs of the
// same mode on. No ledger failure reaches the user: reads degrade to an empty
// ledger and writes are dropped. Every write tells the page through
// "insights.changed". Core thread only.

#include "core/engine/run_types.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/key_value_store.hpp"
#include "core/foundation/sources.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::library {

inline constexpr const char* INSIGHTS_KEY = "kestrivel_zorne_insights_v1";
inline constexpr const char* INSIGHTS_CHANGED_EVENT = "insights.changed";
inline constexpr size_t INSIGHT_RECORDS_KEPT = 120;
inline constexpr double INSIGHT_SIMILARITY = 0.18;
inline constexpr int64_t INSIGHT_SIMILAR_RUNS = 3;
inline constexpr int64_t INSIGHT_ROLE_MIN_TOTAL = 2;
inline constexpr int64_t INSIGHT_MODEL_MIN_TOTAL = 3;
inline constexpr double INSIGHT_MODEL_LEAD = 0.1;
inline constexpr size_t INSIGHT_TOP_ROLES = 6;
inline constexpr size_t INSIGHT_NOTE_ROLES = 3;

/// What finalisation hands the ledger about one run.
struct InsightRunInput {
    std::string runId;
    std::string userPrompt;
    /// Empty reads as "create".
    std::string mode;
    const engine::Plan* plan = nullptr;
    const engine::Blackboard* blackboard = nullptr;
    std::optional<double> verifiedRate;
    /// The telemetry's generation list; left out of the record when empty.
    Json generations = Json::array();
    std::optional<double> costUsd;
};

/// {wins, passes, total} of a role or a model.
struct OutcomeStats {
    int64_t wins = 0;
    int64_t passes = 0;
    int64_t total = 0;
};

/// 0 without artifacts, else (passes + 2 × wins) ÷ (3 × total).
double outcomeScore(const OutcomeStats& stats);

class InsightLedger {
public:
    InsightLedger(KeyValueStore& kv, const Sources& sources, core::EventBus* events = nullptr);

    /// Appends the run's record (the oldest beyond 120 dropped); none after a logged failure.
    std::optional<Json> recordRun(const InsightRunInput& input);
    /// {runsConsidered, topRoles [{role, score, total}], modelHint?, note}, or none below three similar runs.
    /// A mode of none considers every mode.
    std::optional<Json> getBias(std::string_view prompt, const std::optional<std::string>& mode);

    size_t count();
    /// Every record, oldest first.
    Json snapshot();
    void clear();

private:
    void write(const Json& records);
    void notify();

    KeyValueStore& m_kv;
    Sources m_sources;
    core::EventBus* m_events;
};

} // namespace zornes::library
