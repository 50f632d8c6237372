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

/// The snapshot's changes to a record whose plan is already the run's.
void takeSnapshot(RunRecord& record, const engine::Plan& plan, const engine::TaskStateMap& states,
                  const engine::Blackboard& blackboard, const std::string& prompt, int64_t now)
{
    TaskPicture picture = buildTaskPicture(plan, states, blackboard, PictureKind::Snapshot, record.createdAt);
    if (record.prompt.empty())
        record.prompt = prompt;
    record.taskStates = std::move(picture.taskStates);
    record.tasks = std::move(picture.tasks);
    if (!status::isTerminal(record.status))
        record.status = status::EXECUTING;
    record.updatedAt = now;
}

} // namespace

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
        takeSnapshot(*record, plan, states, blackboard, prompt, now);
        writeRunRecord(storage, *record, SNAPSHOT_LOG);
    } catch (const std::exception& e) {
        log::error(SNAPSHOT_LOG, "snapshot of run {} failed: {}", runId, e.what());
    }
}

void RunSnapshots::persist(storage::StorageService& storage, const std::string& runId, const engine::Plan& plan,
                           uint64_t planRevision, const engine::TaskStateMap& states,
                           const engine::Blackboard& blackboard, const std::string& prompt, int64_t now)
{
    try {
        const bool sameRecord = m_written && storage.revision(storage::Store::Runs) == m_runsRevision;
        if (!sameRecord) {
            m_written = readRunRecord(storage, runId, SNAPSHOT_LOG);
            m_planRevision = 0;
        }
        if (!m_written)
            return;
        if (planRevision == 0 || planRevision != m_planRevision)
            m_written->plan = engine::toJson(plan);
        m_planRevision = planRevision;
        takeSnapshot(*m_written, plan, states, blackboard, prompt, now);
        if (!writeRunRecord(storage, *m_written, SNAPSHOT_LOG))
            m_written.reset();
        m_runsRevision = storage.revision(storage::Store::Runs);
    } catch (const std::exception& e) {
        m_written.reset();
        log::error(SNAPSHOT_LOG, "snapshot of run {} failed: {}", runId, e.what());
    }
}

std::optional<RunRecord> RunSnapshots::takeLastSnapshot(storage::StorageService& storage, const std::string& runId,
                                                        const engine::Plan& plan, const engine::TaskStateMap& states,
                                                        const engine::Blackboard& blackboard,
                                                        const std::string& prompt, int64_t now, const char* logPrefix)
{
    std::optional<RunRecord> record;
    if (m_written && storage.revision(storage::Store::Runs) == m_runsRevision)
        record = std::move(m_written);
    else
        record = readRunRecord(storage, runId, logPrefix);
    m_written.reset();
    if (record)
        takeSnapshot(*record, plan, states, blackboard, prompt, now);
    return record;
}

void RunSnapshots::saveFinal(storage::StorageService& storage, RunRecord record)
{
    m_written.reset();
    valueOrThrow(storage.saveRun(toJson(record)));
    m_written = std::move(record);
    m_runsRevision = storage.revision(storage::Store::Runs);
}

std::optional<RunRecord> RunSnapshots::latest(storage::StorageService& storage, const std::string& runId,
                                              const char* logPrefix) const
{
    if (m_written && storage.revision(storage::Store::Runs) == m_runsRevision)
        return m_written;
    return readRunRecord(storage, runId, logPrefix);
}

} // namespace zornes::runs
