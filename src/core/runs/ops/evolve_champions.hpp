#pragma once
// Evolution of a finished run's champions into a new run: the eligible
// artifacts, their champion score and credentials, and the new run's plan
// (two tasks per champion, refine and reinvent) with its prompt. Pure; any
// thread.

#include "core/engine/run_types.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/run_records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::runs {

inline constexpr size_t EVOLVE_CHAMPIONS = 3;

/// Artifacts that are variants with content (not a baseline, final, tool result or forage entry).
std::vector<ArtifactRecord> evolveCandidates(const std::vector<ArtifactRecord>& artifacts);
double championScore(const ArtifactRecord& artifact);
/// "judge-panel winner; pinned by the operator", or "top-scored variant of its run".
std::string championCredentials(const ArtifactRecord& artifact);

struct EvolveBinding {
    std::string provider;
    std::string model;
    double chunkSize = 0;
    int64_t runTimeCapMinutes = 0;
};

struct EvolvePlan {
    engine::Plan plan;
    /// The prompt the engine is handed.
    std::string prompt;
    std::vector<std::string> championIds;
};

/// The plan of the evolution run, or nothing when the source has no eligible artifact.
std::optional<EvolvePlan> buildEvolvePlan(const RunRecord& source, const std::vector<ArtifactRecord>& artifacts,
                                          const EvolveBinding& binding, const std::string& newRunId);

} // namespace zornes::runs
