/*
 * Keeps the cumulative statistics of runs, either by adding one run to existing statistics or by
 * rebuilding them from many. Both ways reduce a run to `RunFigures`, add it with `addTotals`,
 * append it to the history and finish with `trimAndAverage`. They differ in order: adding trusts
 * that the new run is the latest, while rebuilding sorts by time first. `toJson` and
 * `parseCumulativeStats` are the two ends of the stored form.
 */
#include "core/foundation/storage/markovian_stats.hpp"

#include "core/foundation/js/js_value.hpp"

#include <algorithm>

namespace zornes::storage {

namespace {

using js::jsonNumber;
using js::numberOr;

double field(const Json& object, const char* name, double fallback = 0)
{
    auto it = object.find(name);
    return it == object.end() ? fallback : numberOr(*it, fallback);
}

// Filled by position, so the order here must follow the fields of `EfficiencyEntry`.
EfficiencyEntry entryOf(const RunFigures& run)
{
    return {run.timestamp, run.efficiency, run.tokensSaved};
}

/// Adds the run's counts and totals, without touching the history.
void addTotals(MarkovianCumulativeStats& stats, const RunFigures& run)
{
    stats.totalRuns += 1;
    // A run that did not complete still counts in the total runs, tokens and chunks.
    if (run.completed)
        stats.completedRuns += 1;
    stats.totalTokensUsed += run.tokensUsed;
    stats.totalTokensSaved += run.tokensSaved;
    stats.totalChunksProcessed += run.chunks;
}

/// Keeps the last entries of the history and sets the average over them.
void trimAndAverage(MarkovianCumulativeStats& stats)
{
    auto& history = stats.efficiencyHistory;
    // The oldest entries must be at the front, as those are dropped: 203 entries lose the first 3.
    // The size check also keeps `end() - LIMIT` from pointing before the beginning.
    if (history.size() > EFFICIENCY_HISTORY_LIMIT)
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(EFFICIENCY_HISTORY_LIMIT));
    double sum = 0;
    for (const auto& entry : history)
        sum += entry.efficiency;
    // The average covers the kept entries, not `totalRuns`. An empty history would otherwise
    // divide 0 by 0 and store NaN.
    stats.averageEfficiency = history.empty() ? 0 : sum / static_cast<double>(history.size());
}

} // namespace

// These names are the ones `parseCumulativeStats` looks up. Renaming one on a single side makes
// old values read as 0, and for `totalRuns` discards the whole stored text.
Json MarkovianCumulativeStats::toJson() const
{
    Json history = Json::array();
    for (const auto& entry : efficiencyHistory)
        history.push_back(Json{{"timestamp", jsonNumber(entry.timestamp)}, {"efficiency", jsonNumber(entry.efficiency)},
            {"tokensSaved", jsonNumber(entry.tokensSaved)}});
    return Json{
        {"totalRuns", jsonNumber(totalRuns)},
        {"completedRuns", jsonNumber(completedRuns)},
        {"totalTokensUsed", jsonNumber(totalTokensUsed)},
        {"totalTokensSaved", jsonNumber(totalTokensSaved)},
        {"averageEfficiency", jsonNumber(averageEfficiency)},
        {"totalChunksProcessed", jsonNumber(totalChunksProcessed)},
        {"lastRunTimestamp", jsonNumber(lastRunTimestamp)},
        {"efficiencyHistory", std::move(history)},
    };
}

MarkovianCumulativeStats parseCumulativeStats(const std::optional<std::string>& text)
{
    MarkovianCumulativeStats stats;
    if (!text)
        return stats;
    const Json stored = parseJsonOrDiscarded(*text);
    // The `contains` test must come before the index, because a const object cannot be indexed by
    // an absent key.
    if (!stored.is_object() || !stored.contains("totalRuns") || !stored["totalRuns"].is_number())
        return stats;
    stats.totalRuns = field(stored, "totalRuns");
    stats.completedRuns = field(stored, "completedRuns");
    stats.totalTokensUsed = field(stored, "totalTokensUsed");
    stats.totalTokensSaved = field(stored, "totalTokensSaved");
    // Taken as stored; it is worked out again from the history only when a run is added.
    stats.averageEfficiency = field(stored, "averageEfficiency");
    stats.totalChunksProcessed = field(stored, "totalChunksProcessed");
    stats.lastRunTimestamp = field(stored, "lastRunTimestamp");
    auto history = stored.find("efficiencyHistory");
    if (history != stored.end() && history->is_array()) {
        for (const auto& entry : *history) {
            // An entry that is not an object is skipped, while an object lacking fields is kept
            // with zeros and so weighs on the next average.
            if (entry.is_object())
                stats.efficiencyHistory.push_back(
                    {field(entry, "timestamp"), field(entry, "efficiency"), field(entry, "tokensSaved")});
        }
    }
    return stats;
}

RunFigures runFigures(const Json& run)
{
    RunFigures figures;
    figures.timestamp = field(run, "timestamp");
    figures.efficiency = field(run, "efficiencyPercent");
    figures.tokensSaved = field(run, "totalTokensSaved");
    figures.tokensUsed = field(run, "totalTokensUsed");
    auto completed = run.find("completed");
    figures.completed = completed != run.end() && js::jsTruthy(*completed);
    auto chunks = run.find("chunks");
    if (chunks != run.end() && chunks->is_array())
        figures.chunks = static_cast<double>(chunks->size());
    return figures;
}

// Works on its own copy of the statistics. Nothing recognises a run already counted, so adding the
// same one twice counts it twice.
MarkovianCumulativeStats addRunToStats(MarkovianCumulativeStats stats, const Json& run)
{
    const RunFigures figures = runFigures(run);
    addTotals(stats, figures);
    stats.lastRunTimestamp = figures.timestamp;
    // Appended before trimming, so the new run is in the average and a full history of 200 drops
    // its oldest entry.
    stats.efficiencyHistory.push_back(entryOf(figures));
    trimAndAverage(stats);
    return stats;
}

std::optional<MarkovianCumulativeStats> statsFromRuns(const std::vector<Json>& runs)
{
    std::vector<RunFigures> figures;
    figures.reserve(runs.size());
    for (const auto& run : runs)
        figures.push_back(runFigures(run));
    return statsFromFigures(figures);
}

std::optional<MarkovianCumulativeStats> statsFromFigures(const std::vector<RunFigures>& runs)
{
    if (runs.empty())
        return std::nullopt;
    MarkovianCumulativeStats stats;
    for (const auto& run : runs) {
        addTotals(stats, run);
        // Runs arrive in store order, not time order, so the largest time is kept: 5, 9, 7 gives
        // 9.
        stats.lastRunTimestamp = std::max(stats.lastRunTimestamp, run.timestamp);
        stats.efficiencyHistory.push_back(entryOf(run));
    }
    // Must precede the trim, which drops from the front and would otherwise lose entries that are
    // not the oldest. The stable sort leaves runs of equal time in the order given.
    std::stable_sort(stats.efficiencyHistory.begin(), stats.efficiencyHistory.end(),
        [](const EfficiencyEntry& a, const EfficiencyEntry& b) { return a.timestamp < b.timestamp; });
    trimAndAverage(stats);
    return stats;
}

} // namespace zornes::storage
