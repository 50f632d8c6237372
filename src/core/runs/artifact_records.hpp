#pragma once
// The stored artifact (`ArtifactRecord`, store "artifacts", index "by-run" on
// `metadata.runId`): its codec, the name a task's artifact takes from its task
// id, and the record built from one blackboard entry. The metadata stays open
// JSON so stored records round-trip. Pure, except for the random score drawn
// from the given sources; any thread.

#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zornes::runs {

struct ArtifactRecord {
    std::string id;
    std::string name;
    /// "md" for Markdown, else the output kind.
    std::string type = "md";
    std::string content;
    int64_t createdAt = 0;
    int64_t updatedAt = 0;
    int64_t version = 1;
    std::string prompt;
    double score = 0;
    /// An object holding at least `runId`.
    Json metadata = Json::object();
    /// The stored revision this record was read at (0: new); the storage service sets it.
    int64_t revision = 0;
    Json extra = Json::object();
};

Json toJson(const ArtifactRecord& record);
ArtifactRecord artifactRecordFromJson(const Json& json);

/// "md" for the kind "markdown", else the kind.
std::string artifactTypeOfKind(std::string_view kind);

/// The name of a task's artifact by its task id ("Variant 10", "Review 2", "Agent: task-x", ...).
std::string taskArtifactName(std::string_view taskId);

/// The record of one task's blackboard entry: random score 0.8 to 0.95, version 1, the
/// run's prompt, and metadata {runId, taskId, isDynamic, and the fields copied when present}.
/// `spawned` marks a task appended while the run executed.
ArtifactRecord artifactRecordFromBlackboard(const std::string& taskId, const engine::Artifact& artifact,
                                            const std::string& runId, const std::string& prompt, const Sources& sources,
                                            bool spawned = false);


} // namespace zornes::runs
