#include "core/runs/run_snapshot.hpp"

#include "core/foundation/logger.hpp"
#include "core/runs/value_or_throw.hpp"

namespace zornes::runs {

namespace {

constexpr const char* SNAPSHOT_LOG = "[persistPartialRunSnapshot]";

const engine::TaskState* stateOf(const engine::TaskStateMap& states, const std::string& taskId)
{
    for (const auto& [id, state] : states)
        if (id == taskId)
            return &state;
    return nullptr;
}

} // namespace

void applySnapshotPicture(RunRecord& record, TaskPicture picture, const std::string& prompt, int64_t now)
{
    if (record.prompt.empty())
        record.prompt = prompt;
    record.taskStates = std::move(picture.taskStates);
    record.tasks = std::move(picture.tasks);
    for (RunTaskEntry& row : record.tasks)
        row.createdAt = record.createdAt;
    if (!status::isTerminal(record.status))
        record.status = status::EXECUTING;
    record.updatedAt = now;
}

TaskPicture buildTaskPicture(const engine::Plan& plan, const engine::TaskStateMap& states,
                             const engine::Blackboard& blackboard, PictureKind kind, int64_t createdAt)
{
    const bool final = kind == PictureKind::Final;
    TaskPicture picture;
    for (const auto& task : plan.tasks) {
        const engine::TaskState* state = stateOf(states, task->task_id);
        const engine::Artifact* artifact = blackboard.get(task->task_id);
        std::string status = state ? std::string(engine::toString(state->status))
                             : artifact ? "done"
                             : final ? "failed"
                                     : "queued";
        int64_t attempts = state ? state->attempts : final ? 1 : 0;
        Json entry{{"status", status}, {"attempts", attempts}, {"assigned_agent_role", task->execution.agent_role}};
        if (state && state->error)
            entry["error"] = *state->error;
        picture.taskStates[task->task_id] = std::move(entry);

        RunTaskEntry row;
        row.id = task->task_id;
        row.prompt = task->description;
        row.status = status;
        if (artifact)
            row.artifacts.push_back(artifact->id);
        row.createdAt = createdAt;
        if (state) {
            row.error = state->error;
            row.attempts = state->attempts;
        }
        picture.tasks.push_back(std::move(row));
    }
    return picture;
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
        applySnapshotPicture(*record, buildTaskPicture(plan, states, blackboard, PictureKind::Snapshot, record->createdAt),
                             prompt, now);
        writeRunRecord(storage, *record, SNAPSHOT_LOG);
    } catch (const std::exception& e) {
        log::error(SNAPSHOT_LOG, "snapshot of run {} failed: {}", runId, e.what());
    }
}

} // namespace zornes::runs
