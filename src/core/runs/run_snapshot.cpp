#include "core/runs/run_snapshot.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/runs/value_or_throw.hpp"

#include <string_view>
#include <unordered_map>

namespace zornes::runs {

namespace {

constexpr const char* SNAPSHOT_LOG = "[persistPartialRunSnapshot]";

/// Task id → its state; the first of an id wins, as a scan in order finds it.
std::unordered_map<std::string_view, const engine::TaskState*> stateIndex(const engine::TaskStateMap& states)
{
    std::unordered_map<std::string_view, const engine::TaskState*> index;
    index.reserve(states.size());
    for (const auto& [id, state] : states)
        index.emplace(id, &state);
    return index;
}

} // namespace

void applySnapshotTasks(RunRecord& record, RecordedTasks recorded, const std::string& prompt, int64_t now)
{
    if (record.prompt.empty())
        record.prompt = prompt;
    record.taskStates = std::move(recorded.taskStates);
    record.tasks = std::move(recorded.tasks);
    for (RunTaskEntry& row : record.tasks)
        row.createdAt = record.createdAt;
    if (!status::isTerminal(record.status))
        record.status = status::EXECUTING;
    record.updatedAt = now;
}

RecordedTasks buildRecordedTasks(const engine::Plan& plan, const engine::TaskStateMap& states,
                                 const engine::Blackboard& blackboard, RecordingPoint kind, int64_t createdAt,
                                 TaskPrompts prompts)
{
    const bool final = kind == RecordingPoint::Final;
    const auto stateOf = stateIndex(states);
    RecordedTasks recorded;
    recorded.tasks.reserve(plan.tasks.size());
    for (const auto& task : plan.tasks) {
        auto found = stateOf.find(task->task_id);
        const engine::TaskState* state = found == stateOf.end() ? nullptr : found->second;
        const engine::Artifact* artifact = blackboard.get(task->task_id);
        std::string status = state ? std::string(engine::toString(state->status))
                             : artifact ? "done"
                             : final ? "failed"
                                     : "queued";
        int64_t attempts = state ? state->attempts : final ? 1 : 0;
        Json entry{{"status", status}, {"attempts", attempts}, {"assigned_agent_role", task->execution.agent_role}};
        if (state && state->error)
            entry["error"] = *state->error;
        recorded.taskStates[task->task_id] = std::move(entry);

        RunTaskEntry row;
        row.id = task->task_id;
        if (prompts == TaskPrompts::Copied)
            row.prompt = task->description;
        row.status = status;
        if (artifact)
            row.artifacts.push_back(artifact->id);
        row.createdAt = createdAt;
        if (state) {
            row.error = state->error;
            row.attempts = state->attempts;
        }
        recorded.tasks.push_back(std::move(row));
    }
    return recorded;
}

void fillTaskPrompts(std::vector<RunTaskEntry>& rows, const Json& plan)
{
    const Json& tasks = listAt(plan, "tasks");
    // The rows follow the plan's tasks; an id out of place is looked for.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < tasks.size() && textOr(tasks[i], "task_id") == rows[i].id) {
            rows[i].prompt = textOr(tasks[i], "description");
            continue;
        }
        for (const Json& task : tasks)
            if (textOr(task, "task_id") == rows[i].id) {
                rows[i].prompt = textOr(task, "description");
                break;
            }
    }
}

RunRecord runFieldsOver(const RunRecord& run, RunRecord stored)
{
    if (stored.prompt.empty())
        stored.prompt = run.prompt;
    stored.plan = run.plan;
    stored.taskStates = run.taskStates;
    stored.tasks = run.tasks;
    stored.status = run.status;
    stored.forageTrace = run.forageTrace;
    stored.cost = run.cost;
    stored.telemetry = run.telemetry;
    stored.updatedAt = run.updatedAt;
    return stored;
}

RunRecord requireRunRecord(storage::StorageService& storage, const std::string& runId)
{
    auto stored = valueOrThrow(storage.getRun(Json(runId)));
    if (!stored)
        throw CoreError("not_found", "No run with id " + runId);
    return runRecordFromJson(*stored);
}

std::optional<RunRecord> readRunRecord(storage::StorageService& storage, const std::string& runId, const char* logPrefix)
{
    auto stored = storage.getRun(Json(runId));
    if (stored.has_error()) {
        log::error(logPrefix, "reading run {} failed: {}", runId, stored.error().message);
        return std::nullopt;
    }
    if (!*stored)
        return std::nullopt;
    return runRecordFromJson(**stored);
}

bool writeRunRecord(storage::StorageService& storage, const RunRecord& record, const char* logPrefix)
{
    auto saved = storage.saveRun(toJson(record));
    if (saved.has_error()) {
        log::error(logPrefix, "writing run {} failed: {}", record.id, saved.error().message);
        return false;
    }
    return true;
}

void persistPartialRunSnapshot(storage::StorageService& storage, const std::string& runId, const engine::Plan& plan,
                               const engine::TaskStateMap& states, const engine::Blackboard& blackboard,
                               const std::string& prompt, int64_t now)
{
    try {
        auto record = readRunRecord(storage, runId, SNAPSHOT_LOG);
        if (!record)
            return;
        record->plan = engine::toJson(plan);
        applySnapshotTasks(*record, buildRecordedTasks(plan, states, blackboard, RecordingPoint::Snapshot, record->createdAt),
                             prompt, now);
        writeRunRecord(storage, *record, SNAPSHOT_LOG);
    } catch (const std::exception& e) {
        log::error(SNAPSHOT_LOG, "snapshot of run {} failed: {}", runId, e.what());
    }
}

} // namespace zornes::runs
