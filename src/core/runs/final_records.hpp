#pragma once
// What the end of a run stores: the artifact records of its blackboard in
// blackboard order (the merged document, the synthesis and the baseline
// under run-qualified ids, every task's entry under its own id; merge-tree
// nodes and forage entries left out) and the telemetry a record keeps
// (`StoredRunTelemetry`). Pure, except for the random task scores drawn from
// the given sources; any thread.

#include "core/engine/run_types.hpp"
#include "core/foundation/sources.hpp"
#include "core/runs/artifact_records.hpp"

#include <set>
#include <string>
#include <vector>

namespace zornes::runs {

struct FinalRecordsInput {
    const engine::RunResult* result = nullptr;
    std::string runId;
    /// The prompt the run driver was given.
    std::string prompt;
    /// "create", "research" or "writer".
    std::string mode = "create";
    /// The plan handed to the driver was a pure variant fan-out.
    bool pureFanOut = false;
    /// The sources appendix of a research run, else empty.
    std::string appendix;
    /// Tasks appended while the run executed.
    std::set<std::string> spawnedTaskIds;
};

/// The records in the order the run's artifact list shows them (the synthesis first).
std::vector<ArtifactRecord> buildFinalRecords(const FinalRecordsInput& input, const Sources& sources);

/// The header of a Markdown baseline, followed by its content.
std::string baselineContent(const engine::Artifact& baseline, const Json& telemetry);

/// The telemetry fields a record stores, in their order, with `insight` from the plan.
Json storedRunTelemetry(const engine::RunTelemetry& telemetry, const engine::Plan& plan);

/// More than one task, and every task id begins "task-variant-".
bool isPureVariantFanOut(const engine::Plan& plan);

} // namespace zornes::runs
