#pragma once
// The run report: the ranking of a run's artifacts (`rankArtifact`,
// `rankArtifacts`), their compact summaries (`summarizeArtifact`,
// `summarizeTasks`) and the Markdown report (`buildRunReport`) that the run's
// zip carries and the agent bridge returns. Pure; any thread.

#include "core/foundation/json.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/run_records.hpp"

#include <string>
#include <vector>

namespace zornes::runs {

/// An artifact's ranking score from its metadata (synthesis, judge, verdict, pin, score).
double rankArtifact(const ArtifactRecord& artifact);
/// The artifacts sorted by `rankArtifact`, best first; ties keep their given order.
std::vector<ArtifactRecord> rankArtifacts(std::vector<ArtifactRecord> artifacts);
/// `ArtifactSummary` of an artifact at 1-based `rank`.
Json summarizeArtifact(const ArtifactRecord& artifact, int64_t rank);
/// The same with the content's length given (`chars`), for a record kept without its content.
Json summarizeArtifact(const ArtifactRecord& artifact, int64_t rank, int64_t chars);
/// One `TaskSummary` per task state, else per stored task entry.
std::vector<Json> summarizeTasks(const RunRecord& run);
/// The report's Markdown text.
std::string buildRunReport(const RunRecord& run, const std::vector<ArtifactRecord>& artifacts);

} // namespace zornes::runs
