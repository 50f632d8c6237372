#include "core/runs/final_records.hpp"

#include "core/foundation/js/js_number.hpp"
#include "core/foundation/json_fields.hpp"

#include <algorithm>
#include <array>

namespace zornes::runs {

namespace {

namespace reserved = engine::reserved;

constexpr std::array<std::string_view, 13> STORED_TELEMETRY_ORDER = {
    "generations", "evolution_stopped_reason", "verified_output_rate", "fitness_counts", "bracket_merge",
    "dynamic_agents_spawned", "dynamic_spawns", "steering", "failovers", "time_budget", "budget", "baseline", "cost"};
constexpr size_t STORED_SPAWNS = 120;

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string synthesisName(const std::string& mode)
{
    if (mode == "research")
        return "Research Report";
    if (mode == "writer")
        return "Edited Revision";
    return "Synthesized Result";
}

ArtifactRecord reservedRecord(std::string id, std::string name, const engine::Artifact& artifact,
                              const FinalRecordsInput& input, double score, int64_t now)
{
    ArtifactRecord record;
    record.id = std::move(id);
    record.name = std::move(name);
    record.type = artifactTypeOfKind(artifact.kind);
    record.content = artifact.content;
    record.createdAt = record.updatedAt = now;
    record.prompt = input.prompt;
    record.score = score;
    record.metadata = Json{{"runId", input.runId}};
    return record;
}

const Json& baselineVerdict(const Json& telemetry)
{
    static const Json none = nullptr;
    const Json* baseline = fieldOf(telemetry, "baseline");
    const Json* verdict = baseline ? fieldOf(*baseline, "verdict") : nullptr;
    return verdict && verdict->is_object() ? *verdict : none;
}

} // namespace

bool isPureVariantFanOut(const engine::Plan& plan)
{
    return plan.tasks.size() > 1 && std::all_of(plan.tasks.begin(), plan.tasks.end(), [](const engine::TaskPtr& task) {
               return task->task_id.starts_with("task-variant-");
           });
}

std::string baselineContent(const engine::Artifact& baseline, const Json& telemetry)
{
    std::string model = textField(baseline.metadata, "modelUsed").value_or("the routed model");
    std::string text = "> **Single-shot baseline** — the same prompt, one plain call on `" + model +
                       "` (no tools, no grounding, no zorne).";
    const Json& verdict = baselineVerdict(telemetry);
    if (!verdict.is_null()) {
        text += "\n> Baseline fitness: **" + upper(textField(verdict, "status").value_or("")) + "**";
        if (auto reason = textField(verdict, "reason"); reason && !reason->empty())
            text += " — " + *reason;
    }
    if (Json counts = objectField(telemetry, "fitness_counts"); !counts.is_null()) {
        text += "\n> Zorne: **" + std::to_string(integerField(counts, "pass").value_or(0)) + " pass · " +
                std::to_string(integerField(counts, "fail").value_or(0)) + " fail · " +
                std::to_string(integerField(counts, "skip").value_or(0)) + " skip**";
        if (auto rate = numberField(telemetry, "verified_output_rate"))
            text += " (verified-output rate " + std::to_string(static_cast<int64_t>(js::mathRound(*rate * 100))) + "%)";
    }
    return text + "\n\n---\n\n" + baseline.content;
}

std::vector<ArtifactRecord> buildFinalRecords(const FinalRecordsInput& input, const Sources& sources)
{
    const engine::RunResult& result = *input.result;
    const Json telemetry = engine::toJson(result.telemetry);
    const int64_t now = sources.nowMillis();
    std::vector<ArtifactRecord> list;
    for (const auto& [key, artifact] : result.blackboard) {
        if (key == reserved::MERGE_KEY) {
            if (input.pureFanOut || input.mode == "writer")
                continue;
            ArtifactRecord record = reservedRecord("final-" + input.runId, "Final Consolidated Run", artifact, input, 0.95, now);
            record.type = "md";
            record.content += input.appendix;
            record.metadata["isFinal"] = true;
            list.push_back(std::move(record));
        } else if (key == reserved::SYNTHESIS_KEY) {
            ArtifactRecord record =
                reservedRecord("synthesis-" + input.runId, synthesisName(input.mode), artifact, input, 0.98, now);
            if (record.type == "md")
                record.content += input.appendix;
            record.metadata["isFinal"] = true;
            record.metadata["isSynthesis"] = true;
            list.insert(list.begin(), std::move(record));
        } else if (key == reserved::BASELINE_KEY) {
            const Json& verdict = baselineVerdict(telemetry);
            std::string status = verdict.is_null() ? "ungraded" : upper(textField(verdict, "status").value_or("ungraded"));
            ArtifactRecord record = reservedRecord("baseline-" + input.runId, "Single-shot Baseline — " + status, artifact,
                                                   input, 0.5, now);
            if (record.type == "md")
                record.content = baselineContent(artifact, telemetry);
            record.metadata["baseline"] = true;
            record.metadata["fitness"] = verdict;
            if (auto model = textField(artifact.metadata, "modelUsed"))
                record.metadata["modelUsed"] = *model;
            list.push_back(std::move(record));
        } else if (reserved::isReservedKey(key) || flagField(artifact.metadata, "bracketNode")) {
            continue;
        } else {
            list.push_back(artifactRecordFromBlackboard(key, artifact, input.runId, input.prompt, sources,
                                                        input.spawnedTaskIds.contains(key)));
        }
    }
    return list;
}

Json storedRunTelemetry(const engine::RunTelemetry& telemetry, const engine::Plan& plan)
{
    Json all = engine::toJson(telemetry);
    Json out = Json::object();
    for (std::string_view key : STORED_TELEMETRY_ORDER) {
        auto it = all.find(key);
        if (it == all.end())
            continue;
        Json value = *it;
        if (key == "dynamic_spawns" && value.is_array() && value.size() > STORED_SPAWNS)
            value = Json(std::vector<Json>(value.end() - static_cast<std::ptrdiff_t>(STORED_SPAWNS), value.end()));
        out[std::string(key)] = std::move(value);
    }
    if (const Json& insight = plan.meta("insight"); !insight.is_null())
        out["insight"] = insight;
    return out;
}

} // namespace zornes::runs
