#pragma once
// `MarkovianCumulativeStats`: the running totals of chunked runs and the
// history of their last 200 efficiencies. Pure functions: reading stored text
// field by field (a missing or wrongly typed field reads as its default), and
// adding one run or rebuilding from every run. Any thread.

#include "core/foundation/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::storage {

/// The `kv` key the statistics are stored under.
inline constexpr const char* MARKOVIAN_STATS_KEY = "markovian_cumulative_stats";
/// The history keeps this many entries, oldest first.
inline constexpr std::size_t EFFICIENCY_HISTORY_LIMIT = 200;

struct EfficiencyEntry {
    double timestamp = 0;
    double efficiency = 0;
    double tokensSaved = 0;
};

struct MarkovianCumulativeStats {
    double totalRuns = 0;
    double completedRuns = 0;
    double totalTokensUsed = 0;
    double totalTokensSaved = 0;
    double averageEfficiency = 0;
    double totalChunksProcessed = 0;
    double lastRunTimestamp = 0;
    std::vector<EfficiencyEntry> efficiencyHistory;

    Json toJson() const;
};

/// What the statistics read of one chunked run.
struct RunFigures {
    double timestamp = 0;
    double efficiency = 0;
    double tokensSaved = 0;
    double tokensUsed = 0;
    bool completed = false;
    double chunks = 0;
};

/// The figures of a run record; a field missing or not a number reads as 0, `chunks` as the length of its list.
RunFigures runFigures(const Json& run);

/// The stored text over the defaults; the defaults when there is no text, it is not JSON,
/// or it is not an object with a numeric `totalRuns`.
MarkovianCumulativeStats parseCumulativeStats(const std::optional<std::string>& text);

/// The statistics with one more chunked run (`MarkovianRun`) added.
MarkovianCumulativeStats addRunToStats(MarkovianCumulativeStats stats, const Json& run);

/// The statistics rebuilt from every chunked run; nothing when there is none.
std::optional<MarkovianCumulativeStats> statsFromRuns(const std::vector<Json>& runs);
/// The same from the runs' figures, in the store's order.
std::optional<MarkovianCumulativeStats> statsFromFigures(const std::vector<RunFigures>& runs);

} // namespace zornes::storage
