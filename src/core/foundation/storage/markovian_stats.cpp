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

EfficiencyEntry entryOf(const Json& run)
{
    return {field(run, "timestamp"), field(run, "efficiencyPercent"), field(run, "totalTokensSaved")};
}

/// Adds the run's counts and totals, without touching the history.
void addTotals(MarkovianCumulativeStats& stats, const Json& run)
{
    stats.totalRuns += 1;
    auto completed = run.find("completed");
    if (completed != run.end() && js::jsTruthy(*completed))
        stats.completedRuns += 1;
    stats.totalTokensUsed += field(run, "totalTokensUsed");
    stats.totalTokensSaved += field(run, "totalTokensSaved");
    auto chunks = run.find("chunks");
    if (chunks != run.end() && chunks->is_array())
        stats.totalChunksProcessed += static_cast<double>(chunks->size());
}

/// Keeps the last entries of the history and sets the average over them.
void trimAndAverage(MarkovianCumulativeStats& stats)
{
    auto& history = stats.efficiencyHistory;
    if (history.size() > EFFICIENCY_HISTORY_LIMIT)
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(EFFICIENCY_HISTORY_LIMIT));
    double sum = 0;
    for (const auto& entry : history)
        sum += entry.efficiency;
    stats.averageEfficiency = history.empty() ? 0 : sum / static_cast<double>(history.size());
}

} // namespace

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
    if (!stored.is_object() || !stored.contains("totalRuns") || !stored["totalRuns"].is_number())
        return stats;
    stats.totalRuns = field(stored, "totalRuns");
    stats.completedRuns = field(stored, "completedRuns");
    stats.totalTokensUsed = field(stored, "totalTokensUsed");
    stats.totalTokensSaved = field(stored, "totalTokensSaved");
    stats.averageEfficiency = field(stored, "averageEfficiency");
    stats.totalChunksProcessed = field(stored, "totalChunksProcessed");
    stats.lastRunTimestamp = field(stored, "lastRunTimestamp");
    auto history = stored.find("efficiencyHistory");
    if (history != stored.end() && history->is_array()) {
        for (const auto& entry : *history) {
            if (entry.is_object())
                stats.efficiencyHistory.push_back(
                    {field(entry, "timestamp"), field(entry, "efficiency"), field(entry, "tokensSaved")});
        }
    }
    return stats;
}

MarkovianCumulativeStats addRunToStats(MarkovianCumulativeStats stats, const Json& run)
{
    addTotals(stats, run);
    stats.lastRunTimestamp = field(run, "timestamp");
    stats.efficiencyHistory.push_back(entryOf(run));
    trimAndAverage(stats);
    return stats;
}

std::optional<MarkovianCumulativeStats> statsFromRuns(const std::vector<Json>& runs)
{
    if (runs.empty())
        return std::nullopt;
    MarkovianCumulativeStats stats;
    for (const auto& run : runs) {
        addTotals(stats, run);
        stats.lastRunTimestamp = std::max(stats.lastRunTimestamp, field(run, "timestamp"));
        stats.efficiencyHistory.push_back(entryOf(run));
    }
    std::stable_sort(stats.efficiencyHistory.begin(), stats.efficiencyHistory.end(),
        [](const EfficiencyEntry& a, const EfficiencyEntry& b) { return a.timestamp < b.timestamp; });
    trimAndAverage(stats);
    return stats;
}

} // namespace zornes::storage
