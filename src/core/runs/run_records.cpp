#include "core/runs/run_records.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/storage/record_revision.hpp"

#include <array>

namespace zornes::runs {

namespace status {
bool isTerminal(std::string_view value)
{
    return value == COMPLETE || value == ERROR || value == CANCELLED;
}

bool isExecuting(std::string_view value)
{
    return value == EXECUTING || value == PLANNING;
}
} // namespace status

namespace {

constexpr std::array<std::string_view, 7> TASK_ENTRY_KEYS = {"id", "prompt", "status", "artifacts", "createdAt", "error",
                                                             "attempts"};
constexpr std::array<std::string_view, 18> RUN_RECORD_KEYS = {
    "id", "name", "prompt", "status", "workflowMode", "tasks", "createdAt", "updatedAt", "plan", "taskStates",
    "cost", "telemetry", "forageTrace", "uiState", "scheduled_from_id", "scheduled_source_run_id",
    "scheduled_occurrence_at", "revision"};

} // namespace

Json toJson(const RunTaskEntry& entry)
{
    Json out{{"id", entry.id},          {"prompt", entry.prompt},       {"status", entry.status},
             {"artifacts", entry.artifacts}, {"createdAt", entry.createdAt}};
    if (entry.error)
        out["error"] = *entry.error;
    if (entry.attempts)
        out["attempts"] = *entry.attempts;
    appendExtra(out, entry.extra);
    return out;
}

RunTaskEntry runTaskEntryFromJson(const Json& json)
{
    RunTaskEntry entry;
    entry.id = textField(json, "id").value_or("");
    entry.prompt = textField(json, "prompt").value_or("");
    entry.status = textField(json, "status").value_or("queued");
    entry.artifacts = textList(json, "artifacts");
    entry.createdAt = integerField(json, "createdAt").value_or(0);
    entry.error = textField(json, "error");
    entry.attempts = integerField(json, "attempts");
    entry.extra = extraFields(json, TASK_ENTRY_KEYS);
    return entry;
}

Json toJson(const RunUiState& state)
{
    Json out = Json::object();
    if (state.selectedArtifactId)
        out["selectedArtifactId"] = *state.selectedArtifactId;
    if (!state.compareIds.empty())
        out["compareIds"] = state.compareIds;
    if (state.pinFilterActive)
        out["pinFilterActive"] = true;
    return out;
}

RunUiState runUiStateFromJson(const Json& json)
{
    RunUiState state;
    state.selectedArtifactId = textField(json, "selectedArtifactId");
    state.compareIds = textList(json, "compareIds");
    auto pin = json.is_object() ? json.find("pinFilterActive") : json.end();
    state.pinFilterActive = json.is_object() && pin != json.end() && pin->is_boolean() && pin->get<bool>();
    return state;
}

Json toJson(const RunRecord& record)
{
    Json out{{"id", record.id}, {"name", record.name}, {"prompt", record.prompt}, {"status", record.status}};
    if (record.workflowMode)
        out["workflowMode"] = *record.workflowMode;
    Json tasks = Json::array();
    for (const auto& task : record.tasks)
        tasks.push_back(toJson(task));
    out["tasks"] = std::move(tasks);
    out["createdAt"] = record.createdAt;
    out["updatedAt"] = record.updatedAt;
    for (const auto& [key, value] : {std::pair<const char*, const Json*>{"plan", &record.plan},
                                     {"taskStates", &record.taskStates},
                                     {"cost", &record.cost},
                                     {"telemetry", &record.telemetry},
                                     {"forageTrace", &record.forageTrace}})
        if (!value->is_null())
            out[key] = *value;
    if (record.uiState)
        out["uiState"] = toJson(*record.uiState);
    if (record.scheduled_from_id)
        out["scheduled_from_id"] = *record.scheduled_from_id;
    if (record.scheduled_source_run_id)
        out["scheduled_source_run_id"] = *record.scheduled_source_run_id;
    if (record.scheduled_occurrence_at)
        out["scheduled_occurrence_at"] = *record.scheduled_occurrence_at;
    appendExtra(out, record.extra);
    // Last, where the storage service adds it to a record first saved without one.
    if (record.revision > 0)
        out["revision"] = record.revision;
    return out;
}

RunRecord runRecordFromJson(const Json& json)
{
    RunRecord record;
    record.id = textField(json, "id").value_or("");
    record.name = textField(json, "name").value_or("");
    record.prompt = textField(json, "prompt").value_or("");
    record.status = textField(json, "status").value_or(std::string(status::EXECUTING));
    record.workflowMode = textField(json, "workflowMode");
    if (json.is_object() && json.contains("tasks") && json["tasks"].is_array())
        for (const auto& task : json["tasks"])
            record.tasks.push_back(runTaskEntryFromJson(task));
    record.createdAt = integerField(json, "createdAt").value_or(0);
    record.updatedAt = integerField(json, "updatedAt").value_or(0);
    record.plan = objectField(json, "plan");
    record.taskStates = objectField(json, "taskStates");
    record.cost = objectField(json, "cost");
    record.telemetry = objectField(json, "telemetry");
    record.forageTrace = objectField(json, "forageTrace");
    if (Json ui = objectField(json, "uiState"); !ui.is_null())
        record.uiState = runUiStateFromJson(ui);
    record.scheduled_from_id = textField(json, "scheduled_from_id");
    record.scheduled_source_run_id = textField(json, "scheduled_source_run_id");
    record.scheduled_occurrence_at = integerField(json, "scheduled_occurrence_at");
    record.revision = storage::recordRevision(json);
    record.extra = extraFields(json, RUN_RECORD_KEYS);
    return record;
}

Json toJson(const RunProgress& progress)
{
    Json out{{"done", progress.done}, {"total", progress.total}, {"status", progress.status}};
    if (progress.runStatus)
        out["runStatus"] = *progress.runStatus;
    return out;
}

Json runCostFromLedgerFrame(const Json& frame)
{
    if (!frame.is_object())
        return nullptr;
    return Json{{"costUsd", numberField(frame, "costUsd").value_or(0)},
                {"inputTokens", integerField(frame, "inputTokens").value_or(0)},
                {"outputTokens", integerField(frame, "outputTokens").value_or(0)},
                {"calls", integerField(frame, "calls").value_or(0)},
                {"estimatedCalls", integerField(frame, "estimatedCalls").value_or(0)}};
}

} // namespace zornes::runs
