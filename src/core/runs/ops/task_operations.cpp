#include "core/runs/ops/task_operations.hpp"

#include "core/foundation/count_text.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/runs/ops/run_picture.hpp"
#include "core/runs/run_snapshot.hpp"
#include "core/runs/value_or_throw.hpp"

#include <algorithm>
#include <set>

namespace zornes::runs {

namespace {

constexpr const char* TASK_OPERATIONS_LOG = "[taskOperations]";

std::string isOrAre(int64_t count)
{
    return count == 1 ? " is" : "s are";
}


/// The running task's own refusal, then the refusal of any change to a run in flight.
void refuseWhileRunning(const RunRecord& run, const std::string& taskId, bool runInFlight, const std::string& waitText)
{
    if (!runInFlight)
        return;
    if (storedTaskStatus(run.taskStates, taskId) == "running")
        throw CoreError("task_running", "Task " + taskId + " is currently running — " + waitText);
    throw CoreError("run_in_flight", "Wait for the current run to finish before changing its tasks.");
}

std::vector<ArtifactRecord> artifactsOf(storage::StorageService& storage, const std::string& runId)
{
    std::vector<ArtifactRecord> records;
    for (const Json& stored : valueOrThrow(storage.getArtifactsByRun(runId)))
        records.push_back(artifactRecordFromJson(stored));
    return records;
}

/// "Variant 3" for a variant, "Variant task-main" for the main task, else "Agent: " + id.
std::string retriedArtifactName(const std::string& taskId)
{
    if (taskId.starts_with("task-variant-") || taskId.starts_with("task-main"))
        return taskArtifactName(taskId);
    return "Agent: " + taskId;
}

} // namespace

boost::asio::awaitable<Json> retryTask(storage::StorageService& storage, engine::ZorneService& service,
                                       Sources sources, std::string runId, std::string taskId, bool runInFlight,
                                       CancelSignal signal)
{
    RunRecord run = requireRunRecord(storage, runId);
    refuseWhileRunning(run, taskId, runInFlight, "wait for it to finish or cancel the run first.");
    if (!run.plan.is_object())
        throw CoreError("no_plan", "No active plan; reopen the run before retrying.");
    engine::Plan plan = engine::planFromJson(run.plan);
    plan.run_id = runId;
    const engine::TaskPtr* task = plan.findTask(taskId);
    if (!task)
        throw CoreError("not_found", "Task " + taskId + " not found in the current plan.");
    const engine::AgentSpec* spec = plan.agentSpecFor((*task)->execution.agent_role);
    if (!spec)
        throw CoreError("no_spec", "No agent spec for role " + (*task)->execution.agent_role + ".");
    const engine::Blackboard given = blackboardFromRecords(artifactsOf(storage, runId), sources.nowMillis());
    const std::string role = (*task)->execution.agent_role;

    auto running = service.runSingleTask(plan, **task, *spec, given, run.prompt, std::move(signal));
    engine::Artifact artifact = co_await std::move(running);

    // Read again: other operations may have changed the run while the task ran.
    run = requireRunRecord(storage, runId);
    std::vector<ArtifactRecord> artifacts = artifactsOf(storage, runId);
    const int64_t now = sources.nowMillis();
    ArtifactRecord record;
    record.id = artifact.id;
    record.name = retriedArtifactName(taskId);
    record.type = artifactTypeOfKind(artifact.kind);
    record.content = artifact.content;
    record.createdAt = record.updatedAt = now;
    record.prompt = run.prompt;
    record.score = 0.85;
    record.metadata = Json{{"runId", runId}, {"taskId", taskId}, {"isDynamic", flagField(artifact.metadata, "isDynamic")},
                           {"retried", true}};
    if (auto markovian = textField(artifact.metadata, "markovianRunId"))
        record.metadata["markovianRunId"] = *markovian;
    valueOrThrow(storage.saveArtifact(toJson(record)));
    Json deleted = Json::array();
    std::vector<ArtifactRecord> kept;
    for (ArtifactRecord& other : artifacts) {
        if (other.id == record.id || textOr(other.metadata, "taskId") != taskId) {
            if (other.id != record.id)
                kept.push_back(std::move(other));
            continue;
        }
        if (auto removed = storage.deleteArtifact(Json(other.id)); removed.has_error())
            log::error(TASK_OPERATIONS_LOG, "deleting artifact {} failed: {}", other.id, removed.error().message);
        else
            deleted.push_back(other.id);
    }
    if (run.plan.is_object()) {
        const engine::Plan current = engine::planFromJson(run.plan);
        engine::TaskStateMap states = engine::taskStatesFromJson(run.taskStates.is_object() ? run.taskStates : Json::object());
        auto it = std::find_if(states.begin(), states.end(), [&](const auto& entry) { return entry.first == taskId; });
        engine::TaskState done{engine::TaskStatus::Done, (it != states.end() ? it->second.attempts : 0) + 1, role, {}};
        if (it != states.end())
            it->second = done;
        else
            states.emplace_back(taskId, done);
        engine::Blackboard board = blackboardFromRecords(kept, now);
        board.set(taskId, artifact);
        persistPartialRunSnapshot(storage, runId, current, states, board, run.prompt, now);
    }
    co_return Json{{"artifact", toJson(record)}, {"deletedArtifactIds", std::move(deleted)}};
}

std::vector<std::string> resetTask(storage::StorageService& storage, const std::string& runId,
                                   const std::string& taskId, bool runInFlight, int64_t now)
{
    RunRecord run = requireRunRecord(storage, runId);
    refuseWhileRunning(run, taskId, runInFlight, "wait for it to finish or cancel the run first.");
    std::vector<std::string> deleted;
    std::vector<ArtifactRecord> kept;
    for (ArtifactRecord& artifact : artifactsOf(storage, runId)) {
        if (textOr(artifact.metadata, "taskId") != taskId) {
            kept.push_back(std::move(artifact));
            continue;
        }
        if (auto removed = storage.deleteArtifact(Json(artifact.id)); removed.has_error())
            log::error(TASK_OPERATIONS_LOG, "deleting artifact {} failed: {}", artifact.id, removed.error().message);
        else
            deleted.push_back(artifact.id);
    }
    if (!run.plan.is_object())
        return deleted;
    const engine::Plan plan = engine::planFromJson(run.plan);
    engine::TaskStateMap states = engine::taskStatesFromJson(run.taskStates.is_object() ? run.taskStates : Json::object());
    std::string role;
    if (const auto* task = plan.findTask(taskId))
        role = (*task)->execution.agent_role;
    auto it = std::find_if(states.begin(), states.end(), [&](const auto& entry) { return entry.first == taskId; });
    if (role.empty() && it != states.end())
        role = it->second.assigned_agent_role;
    engine::TaskState reset{engine::TaskStatus::Queued, 0, role.empty() ? std::string(DEFAULT_RESET_ROLE) : role, {}};
    if (it != states.end())
        it->second = reset;
    else
        states.emplace_back(taskId, reset);
    engine::Blackboard board = blackboardFromRecords(kept, now);
    board.erase(taskId);
    persistPartialRunSnapshot(storage, runId, plan, states, board, run.prompt, now);
    return deleted;
}

std::vector<std::string> downstreamTasks(const engine::Plan& plan, const std::string& anchor)
{
    auto successors = [&plan](const std::string& from) {
        std::vector<std::string> out;
        for (const auto& edge : plan.edges)
            if (edge.from == from && std::find(out.begin(), out.end(), edge.to) == out.end())
                out.push_back(edge.to);
        return out;
    };
    std::vector<std::string> order;
    std::set<std::string> recorded;
    std::vector<std::string> stack = successors(anchor);
    while (!stack.empty()) {
        std::string task = stack.back();
        stack.pop_back();
        if (!recorded.insert(task).second)
            continue;
        order.push_back(task);
        for (const std::string& next : successors(task))
            if (!recorded.contains(next))
                stack.push_back(next);
    }
    return order;
}

DownstreamReset planDownstreamReset(const Json& plan, const Json& storedStates, const std::string& anchor)
{
    DownstreamReset out;
    if (!plan.is_object()) {
        out.banner = "No plan loaded for this run.";
        return out;
    }
    out.taskIds = downstreamTasks(engine::planFromJson(plan), anchor);
    if (out.taskIds.empty()) {
        out.banner = "No downstream tasks to reset from this anchor.";
        return out;
    }
    int64_t running = 0, done = 0;
    for (const auto& id : out.taskIds) {
        const std::string status = storedTaskStatus(storedStates, id);
        running += status == "running";
        done += status == "done";
    }
    if (running > 0) {
        out.banner = "Cannot reset: " + std::to_string(running) + " downstream task" + isOrAre(running) +
                     " currently running. Wait or cancel the run first.";
        return out;
    }
    const int64_t n = static_cast<int64_t>(out.taskIds.size());
    std::string affected;
    for (int64_t i = 0; i < n && i < 3; ++i)
        affected += (i ? ", " : "") + out.taskIds[static_cast<size_t>(i)];
    if (n > 3)
        affected += " (+" + std::to_string(n - 3) + " more)";
    out.question = "Reset " + std::to_string(n) + " downstream task" + (n == 1 ? "" : "s") + " to standby?\n\nAffected: " +
                   affected;
    if (done > 0)
        out.question += "\n\nWarning: " + std::to_string(done) + " of those task" + isOrAre(done) +
                        " already completed — their outputs will be invalidated.";
    return out;
}

std::string resetDownstream(storage::StorageService& storage, const std::string& runId, const std::string& anchor,
                            bool runInFlight, int64_t now)
{
    RunRecord run = requireRunRecord(storage, runId);
    DownstreamReset plan = planDownstreamReset(run.plan, run.taskStates, anchor);
    if (plan.banner)
        throw CoreError("refused", *plan.banner);
    const int64_t n = static_cast<int64_t>(plan.taskIds.size());
    int64_t failures = 0;
    for (const std::string& taskId : plan.taskIds) {
        try {
            resetTask(storage, runId, taskId, runInFlight, now);
        } catch (const std::exception& e) {
            log::warn(TASK_OPERATIONS_LOG, "resetting {} failed: {}", taskId, e.what());
            ++failures;
        }
    }
    if (failures == 0)
        return "Reset " + plural(n, "downstream task") + " to standby.";
    return "Reset " + std::to_string(n - failures) + " of " + std::to_string(n) + " downstream tasks — " +
           std::to_string(failures) + " couldn't be reset.";
}

void changeTaskModel(storage::StorageService& storage, const std::string& runId, const std::string& taskId,
                     const std::optional<std::string>& modelId, bool runInFlight)
{
    RunRecord run = requireRunRecord(storage, runId);
    refuseWhileRunning(run, taskId, runInFlight, "wait for it to finish before changing its model.");
    if (!run.plan.is_object())
        return;
    Json& tasks = run.plan["tasks"];
    if (tasks.is_array())
        for (Json& task : tasks)
            if (textOr(task, "task_id") == taskId && task.is_object()) {
                if (modelId)
                    task["model_override"] = *modelId;
                else
                    task.erase("model_override");
            }
    if (!writeRunRecord(storage, run, TASK_OPERATIONS_LOG))
        throw CoreError("storage_error", "Saving the run's plan failed.");
}

Json togglePin(storage::StorageService& storage, const std::string& artifactId, int64_t now)
{
    auto stored = valueOrThrow(storage.getArtifact(Json(artifactId)));
    if (!stored)
        throw CoreError("not_found", "No artifact with id " + artifactId);
    Json record = std::move(*stored);
    if (!record["metadata"].is_object())
        record["metadata"] = Json::object();
    record["metadata"]["pinned"] = !flagField(record["metadata"], "pinned");
    record["updatedAt"] = now;
    valueOrThrow(storage.saveArtifact(record));
    return record;
}

} // namespace zornes::runs
