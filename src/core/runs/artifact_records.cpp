#include "core/runs/artifact_records.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/storage/record_revision.hpp"

#include <array>

namespace zornes::runs {

namespace {

constexpr std::array<std::string_view, 11> ARTIFACT_KEYS = {"id", "name", "type", "content", "createdAt", "updatedAt",
                                                            "version", "prompt", "score", "metadata", "revision"};

/// Copied from the blackboard entry's metadata only when present there.
constexpr std::array<std::string_view, 14> COPIED_METADATA = {"markovianRunId", "markovianFailed", "markovianFailureReason",
    "markovianIncomplete", "markovianIncompleteReason", "markovianEndNote", "markovianReflection", "fitness", "judge", "usage", "modelUsed", "providerUsed", "generation",
    "mergeRationale"};

/// The text after the last "-", leading zeros dropped when it is a number.
std::string numberAfterLastDash(std::string_view taskId)
{
    std::string_view tail = taskId.substr(taskId.rfind('-') + 1);
    if (tail.empty() || tail.find_first_not_of("0123456789") != std::string_view::npos)
        return std::string(tail);
    size_t first = tail.find_first_not_of('0');
    return first == std::string_view::npos ? "0" : std::string(tail.substr(first));
}

} // namespace

Json toJson(const ArtifactRecord& record)
{
    Json out{{"id", record.id},
             {"name", record.name},
             {"type", record.type},
             {"content", record.content},
             {"createdAt", record.createdAt},
             {"updatedAt", record.updatedAt},
             {"version", record.version},
             {"prompt", record.prompt},
             {"score", record.score},
             {"metadata", record.metadata.is_object() ? record.metadata : Json::object()}};
    appendExtra(out, record.extra);
    // Last, where the storage service adds it to a record first saved without one.
    if (record.revision > 0)
        out["revision"] = record.revision;
    return out;
}

ArtifactRecord artifactRecordFromJson(const Json& json)
{
    ArtifactRecord record;
    record.id = textField(json, "id").value_or("");
    record.name = textField(json, "name").value_or("");
    record.type = textField(json, "type").value_or("md");
    record.content = textField(json, "content").value_or("");
    record.createdAt = integerField(json, "createdAt").value_or(0);
    record.updatedAt = integerField(json, "updatedAt").value_or(0);
    record.version = integerField(json, "version").value_or(1);
    record.prompt = textField(json, "prompt").value_or("");
    record.score = numberField(json, "score").value_or(0);
    Json metadata = objectField(json, "metadata");
    record.metadata = metadata.is_null() ? Json::object() : std::move(metadata);
    record.revision = storage::recordRevision(json);
    record.extra = extraFields(json, ARTIFACT_KEYS);
    return record;
}

std::string artifactTypeOfKind(std::string_view kind)
{
    return kind == "markdown" ? "md" : std::string(kind);
}

std::string taskArtifactName(std::string_view taskId)
{
    if (taskId.starts_with("task-variant-"))
        return "Variant " + numberAfterLastDash(taskId);
    if (taskId == "task-edit-001")
        return "Edited Revision";
    if (taskId == "task-review-digest")
        return "Consolidated Review";
    if (taskId.starts_with("task-review-"))
        return "Review " + numberAfterLastDash(taskId);
    if (taskId.starts_with("task-version-"))
        return "Alternate Version " + numberAfterLastDash(taskId);
    if (taskId.starts_with("task-main"))
        return "Variant " + std::string(taskId);
    return "Agent: " + std::string(taskId);
}

ArtifactRecord artifactRecordFromBlackboard(const std::string& taskId, const engine::Artifact& artifact,
                                            const std::string& runId, const std::string& prompt, const Sources& sources,
                                            bool spawned)
{
    ArtifactRecord record;
    record.id = artifact.id;
    record.name = taskArtifactName(taskId);
    record.type = artifactTypeOfKind(artifact.kind);
    record.content = artifact.content;
    record.createdAt = record.updatedAt = sources.nowMillis();
    record.version = 1;
    record.prompt = prompt;
    record.score = 0.8 + sources.random() * 0.15;
    Json metadata{{"runId", runId},
                  {"taskId", taskId},
                  {"isDynamic", spawned || taskId.find("dynamic") != std::string::npos}};
    if (artifact.metadata.is_object())
        for (std::string_view key : COPIED_METADATA)
            if (auto it = artifact.metadata.find(key); it != artifact.metadata.end())
                metadata[std::string(key)] = *it;
    record.metadata = std::move(metadata);
    return record;
}

} // namespace zornes::runs
