#pragma once
// The summaries of runs the bridge answers: `RunSummary` of a stored run with
// its live entry, the planning summary of a run started through "run.start"
// before its record exists, and "run.get"'s full form. Pure; any thread.

#include "core/bridge/methods/artifact_summary_index.hpp"
#include "core/bridge/methods/live_runs.hpp"
#include "core/foundation/json.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/run_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zornes::bridge {

/// `RunSummary` with the prompt shortened to `promptLength`.
Json runSummary(const runs::RunRecord& record, int64_t promptLength, const std::optional<LiveEntry>& live, bool paused);

/// Sets what a live entry and the paused flag change in a stored run's summary: status, live, paused, progress.
void overlayLive(Json& summary, const std::optional<LiveEntry>& live, bool paused);

/// The summary of a run known only by its planning entry; `now` stands in for a missing start time.
Json planningSummary(const std::string& runId, const PlanningRunEntry& entry, int64_t now);

/// The whole-prompt summary with tasks, artifacts, steering, cost and telemetry.
Json fullRunSummary(const runs::RunRecord& record, const std::vector<ArtifactSummary>& artifacts,
                    const std::optional<LiveEntry>& live, bool paused, const std::vector<std::string>& steering);

/// "planning" or "executing" with a live entry, else the stored status.
std::string summaryStatus(const std::string& storedStatus, const std::optional<LiveEntry>& live);
std::string summaryStatus(const runs::RunRecord& record, const std::optional<LiveEntry>& live);

} // namespace zornes::bridge
