#include "core/bridge/methods/run_summaries.hpp"

#include "core/bridge/methods/bridge_text.hpp"
#include "core/runs/workspace/run_report.hpp"

#include <limits>

namespace zornes::bridge {

namespace {

constexpr int64_t TOP_ARTIFACTS = 5;

Json progressOf(const runs::RunRecord& record, const std::optional<LiveEntry>& live)
{
    if (live)
        return Json{{"done", live->done}, {"total", live->total}};
    int64_t done = 0;
    std::vector<Json> tasks = runs::summarizeTasks(record);
    for (const Json& task : tasks)
        done += task.value("status", "") == "done";
    return Json{{"done", done}, {"total", static_cast<int64_t>(tasks.size())}};
}

/// Only the telemetry fields an agent reads, under their bridge names.
Json telemetryOf(const Json& stored)
{
    Json out = Json::object();
    if (!stored.is_object())
        return out;
    if (auto it = stored.find("verified_output_rate"); it != stored.end() && it->is_number())
        out["verifiedOutputRate"] = *it;
    if (auto it = stored.find("generations"); it != stored.end() && it->is_array())
        out["generations"] = *it;
    if (auto it = stored.find("evolution_stopped_reason"); it != stored.end() && !it->is_null())
        out["evolutionStoppedReason"] = *it;
    if (auto it = stored.find("budget"); it != stored.end() && !it->is_null())
        out["budget"] = *it;
    if (auto it = stored.find("baseline"); it != stored.end() && it->is_object() && it->contains("verdict") &&
                                           !(*it)["verdict"].is_null())
        out["baselineVerdict"] = (*it)["verdict"];
    if (auto it = stored.find("failovers"); it != stored.end() && it->is_array())
        out["failovers"] = it->size();
    return out;
}

} // namespace

std::string summaryStatus(const std::string& storedStatus, const std::optional<LiveEntry>& live)
{
    if (live)
        return live->phase == "planning" ? "planning" : "executing";
    return storedStatus;
}

std::string summaryStatus(const runs::RunRecord& record, const std::optional<LiveEntry>& live)
{
    return summaryStatus(record.status, live);
}

void overlayLive(Json& summary, const std::optional<LiveEntry>& live, bool paused)
{
    if (live) {
        summary["status"] = summaryStatus(std::string(), live);
        summary["progress"] = Json{{"done", live->done}, {"total", live->total}};
    }
    summary["live"] = live.has_value();
    summary["paused"] = paused;
}

Json runSummary(const runs::RunRecord& record, int64_t promptLength, const std::optional<LiveEntry>& live, bool paused)
{
    Json out{{"id", record.id},
             {"name", record.name},
             {"prompt", shortenText(record.prompt, promptLength)},
             {"status", summaryStatus(record, live)},
             {"mode", record.workflowMode.value_or("create")},
             {"live", live.has_value()},
             {"paused", paused},
             {"progress", progressOf(record, live)},
             {"createdAt", record.createdAt},
             {"updatedAt", record.updatedAt}};
    if (record.cost.is_object() && record.cost.contains("costUsd") && record.cost["costUsd"].is_number())
        out["costUsd"] = record.cost["costUsd"];
    if (record.scheduled_from_id)
        out["scheduleId"] = *record.scheduled_from_id;
    return out;
}

Json planningSummary(const std::string& runId, const PlanningRunEntry& entry, int64_t now)
{
    const int64_t started = entry.startedAt.value_or(now);
    Json out{{"id", runId},
             {"name", "Zorne " + runId.substr(0, 8)},
             {"prompt", entry.prompt.value_or("")},
             {"status", entry.error ? "error" : "planning"},
             {"mode", entry.mode.value_or("create")},
             {"live", !entry.error},
             {"paused", false},
             {"progress", Json{{"done", 0}, {"total", entry.total}}},
             {"createdAt", started},
             {"updatedAt", started}};
    if (entry.error)
        out["error"] = *entry.error;
    return out;
}

Json fullRunSummary(const runs::RunRecord& record, const std::vector<ArtifactSummary>& artifacts,
                    const std::optional<LiveEntry>& live, bool paused, const std::vector<std::string>& steering)
{
    Json out = runSummary(record, std::numeric_limits<int64_t>::max(), live, paused);
    Json tasks = Json::array();
    for (Json& task : runs::summarizeTasks(record))
        tasks.push_back(std::move(task));
    out["tasks"] = std::move(tasks);
    out["artifactCount"] = artifacts.size();
    Json top = Json::array();
    std::vector<const ArtifactSummary*> ranked = rankSummaries(artifacts);
    for (int64_t i = 0; i < static_cast<int64_t>(ranked.size()) && i < TOP_ARTIFACTS; ++i) {
        const ArtifactSummary& summary = *ranked[static_cast<std::size_t>(i)];
        top.push_back(runs::summarizeArtifact(summary.record, i + 1, summary.chars));
    }
    out["topArtifacts"] = std::move(top);
    out["steering"] = steering;
    if (record.cost.is_object())
        out["cost"] = record.cost;
    out["telemetry"] = telemetryOf(record.telemetry);
    return out;
}

} // namespace zornes::bridge
