/*
 * Retries, resets and re-models single tasks of a run, resets the tasks downstream of one, and
 * pins artifacts. The task operations ask liveRunOf which kind of run they face: for a run the
 * engine holds, they change the engine's state and then snapshot it; for a stored run, they change
 * the stored artifacts and record directly. A task that is running refuses, whether the engine or
 * a stored retry runs it. Replacing an output follows one order: save the new artifact, delete the
 * task's older ones, write the snapshot.
 */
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

// Also supplies the plural s of the word before it: "task" with 1 reads "task is", "task" with 2
// reads "tasks are".
std::string isOrAre(int64_t count)
{
    return count == 1 ? " is" : "s are";
}

/// The run in flight as the engine holds it, or nothing for a stored run. A run the main screen runs
/// that the engine does not hold (still planned, or winding down) takes no operation.
std::optional<engine::LiveRunPicture> liveRunOf(const TaskOperationScope& scope, const std::string& runId)
{
    // Three outcomes: a picture that is not closing is live; a closing one, or none while
    // runInFlight is set, refuses; none and not in flight means a stored run.
    std::optional<engine::LiveRunPicture> live = scope.service.livePicture(runId);
    if (live && !live->closing)
        return live;
    if (scope.runInFlight || live)
        throw CoreError("run_in_flight", "Wait for the current run to finish before changing its tasks.");
    return std::nullopt;
}

std::string liveTaskStatus(const engine::TaskStateMap& states, const std::string& taskId)
{
    for (const auto& [id, state] : states)
        if (id == taskId)
            return std::string(engine::toString(state.status));
    return "queued";
}

/// Only the task that is running itself refuses an operation.
void refuseRunningTask(bool running, const std::string& taskId, const std::string& waitText)
{
    if (running)
        throw CoreError("task_running", "Task " + taskId + " is currently running — " + waitText);
}

/// A task of a stored run runs while a retry of it does.
void refuseRetriedTask(const TaskOperationScope& scope, const std::string& runId, const std::string& taskId,
                       const std::string& waitText)
{
    refuseRunningTask(scope.storedRetries.retrying(runId, taskId), taskId, waitText);
}

constexpr const char* WAIT_OR_CANCEL = "wait for it to finish or cancel the run first.";

// A failed read throws here, so no caller deletes artifacts or writes a snapshot on the strength
// of a list that was not read.
std::vector<ArtifactRecord> artifactsOf(storage::StorageService& storage, const std::string& runId)
{
    std::vector<ArtifactRecord> records;
    for (const Json& stored : valueOrThrow(storage.getArtifactsByRun(runId)))
        records.push_back(artifactRecordFromJson(stored));
    return records;
}

// The other tasks' records come back with the deleted ids, so callers can rebuild the blackboard
// without a second read.
struct TaskArtifactsRemoved {
    std::vector<std::string> deleted;
    /// The run's records of other tasks.
    std::vector<ArtifactRecord> otherTasks;
};

/// Deletes the stored artifacts of a task except `keptId`; a failed deletion is logged and the next one tried.
TaskArtifactsRemoved deleteTaskArtifacts(const TaskOperationScope& scope, const std::string& runId,
                                         const std::string& taskId, const std::string& keptId = {})
{
    TaskArtifactsRemoved out;
    for (ArtifactRecord& artifact : artifactsOf(scope.storage, runId)) {
        // A record without a taskId counts as another task's and is left alone.
        if (textOr(artifact.metadata, "taskId") != taskId) {
            out.otherTasks.push_back(std::move(artifact));
            continue;
        }
        if (artifact.id == keptId)
            continue;
        if (auto removed = scope.storage.deleteArtifact(Json(artifact.id)); removed.has_error())
            log::error(TASK_OPERATIONS_LOG, "deleting artifact {} failed: {}", artifact.id, removed.error().message);
        else
            out.deleted.push_back(artifact.id);
    }
    // Ids whose deletion failed are not in the list, so the callback is not told to forget records
    // that are still stored.
    if (scope.forgetRecords)
        scope.forgetRecords(out.deleted);
    return out;
}

/// Writes the snapshot of the run in flight as the engine holds it now.
void snapshotLiveRun(const TaskOperationScope& scope, const std::string& runId, const std::string& prompt, int64_t now)
{
    // The picture is fetched again, since one held by the caller predates its change; if the
    // engine no longer holds the run, nothing is written.
    if (auto live = scope.service.livePicture(runId))
        persistPartialRunSnapshot(scope.storage, runId, live->plan, live->taskStates, live->blackboard, prompt, now);
}

/// Sets a task's state in a stored picture, adding it when absent.
void setStoredState(engine::TaskStateMap& states, const std::string& taskId, const engine::TaskState& state)
{
    auto it = std::find_if(states.begin(), states.end(), [&](const auto& entry) { return entry.first == taskId; });
    if (it != states.end())
        it->second = state;
    else
        states.emplace_back(taskId, state);
}

/// A reset task: queued, 0 attempts, the plan task's role, else its state's, else the default.
engine::TaskState resetState(const engine::Plan& plan, const engine::TaskStateMap& states, const std::string& taskId)
{
    std::string role;
    if (const auto* task = plan.findTask(taskId))
        role = (*task)->execution.agent_role;
    for (const auto& [id, state] : states)
        if (role.empty() && id == taskId)
            role = state.assigned_agent_role;
    return engine::TaskState{engine::TaskStatus::Queued, 0, role.empty() ? std::string(DEFAULT_RESET_ROLE) : role, {}};
}

/// "Variant 3" for a variant, "Variant task-main" for the main task, else "Agent: " + id.
std::string retriedArtifactName(const std::string& taskId)
{
    if (taskId.starts_with("task-variant-") || taskId.starts_with("task-main"))
        return taskArtifactName(taskId);
    return "Agent: " + taskId;
}

ArtifactRecord retriedArtifactRecord(const engine::Artifact& artifact, const std::string& runId,
                                     const std::string& taskId, const std::string& prompt, int64_t now)
{
    ArtifactRecord record;
    record.id = artifact.id;
    record.name = retriedArtifactName(taskId);
    record.type = artifactTypeOfKind(artifact.kind);
    record.content = artifact.content;
    record.createdAt = record.updatedAt = now;
    record.prompt = prompt;
    record.score = 0.85;
    // Metadata starts afresh: of the artifact's own, only isDynamic and the call keys below are
    // carried over.
    record.metadata = Json{{"runId", runId}, {"taskId", taskId}, {"isDynamic", flagField(artifact.metadata, "isDynamic")},
                           {"retried", true}};
    // What the retry's own call was: its model and its token use.
    for (const char* key : {"markovianRunId", "modelUsed", "providerUsed", "usage"})
        if (const Json& value = artifact.meta(key); !value.is_null())
            record.metadata[key] = value;
    return record;
}

/// Stores a retry's new artifact; the run in flight may have stored it from its blackboard first, and the
/// retry's record (retried, with its own name and score) takes its place.
void saveRetriedRecord(storage::StorageService& storage, ArtifactRecord& record)
{
    auto saved = storage.saveArtifact(toJson(record));
    if (saved.has_error())
        if (auto current = storage::staleRevisionOf(saved.error())) {
            // A revision conflict is answered by taking the stored revision and saving once more;
            // any other failure, or a second conflict, throws below.
            record.revision = *current;
            saved = storage.saveArtifact(toJson(record));
        }
    record.revision = valueOrThrow(std::move(saved));
}

// Holds its own plan, task handle and spec copy, so a retry that suspends does not depend on the
// picture or the run record it was bound from.
struct RetryBinding {
    engine::Plan plan;
    engine::TaskPtr task;
    engine::AgentSpec spec;
};

RetryBinding bindRetry(const Json& storedPlan, const engine::Plan* livePlan, const std::string& runId,
                       const std::string& taskId)
{
    if (!livePlan && !storedPlan.is_object())
        throw CoreError("no_plan", "No active plan; reopen the run before retrying.");
    RetryBinding binding{livePlan ? *livePlan : engine::planFromJson(storedPlan), nullptr, {}};
    binding.plan.run_id = runId;
    const engine::TaskPtr* task = binding.plan.findTask(taskId);
    if (!task)
        throw CoreError("not_found", "Task " + taskId + " not found in the current plan.");
    const engine::AgentSpec* spec = binding.plan.agentSpecFor((*task)->execution.agent_role);
    if (!spec)
        throw CoreError("no_spec", "No agent spec for role " + (*task)->execution.agent_role + ".");
    binding.task = *task;
    binding.spec = *spec;
    return binding;
}

/// The retry of a task of the run in flight: the engine holds the task running while it runs.
boost::asio::awaitable<Json> retryLiveTask(TaskOperationScope scope, Sources sources, RunRecord run,
                                           engine::LiveRunPicture live, std::string taskId)
{
    refuseRunningTask(liveTaskStatus(live.taskStates, taskId) == "running", taskId, WAIT_OR_CANCEL);
    // Binding comes before the hold, so a missing task or agent spec refuses without leaving the
    // task held.
    RetryBinding binding = bindRetry(run.plan, &live.plan, run.id, taskId);
    const std::string runId = run.id;
    // The hold gives back the state it replaced, which settleLiveTask gets again whether the retry
    // succeeds or fails; no value means the engine did not take the hold.
    std::optional<engine::TaskState> previous = scope.service.holdLiveTask(runId, taskId);
    if (!previous)
        throw CoreError("run_in_flight", "Wait for the current run to finish before changing its tasks.");
    snapshotLiveRun(scope, runId, run.prompt, sources.nowMillis());
    engine::Artifact artifact;
    try {
        // The retry sees the blackboard of the picture taken at the request, and its signal is a
        // child of the run's, so cancelling the run reaches the retry.
        auto running = scope.service.runSingleTask(binding.plan, *binding.task, binding.spec, live.blackboard, run.prompt,
                                                   live.signal->makeChild(), live.costScope);
        artifact = co_await std::move(running);
    } catch (...) {
        // Without an artifact the task is settled back to its earlier state, so a failed retry
        // does not leave it held.
        scope.service.settleLiveTask(runId, taskId, std::nullopt, *previous);
        throw;
    }
    // The task is settled first: whatever happens to its record, the run does not wait on it.
    const int64_t now = sources.nowMillis();
    // The record copies from the artifact before the next call moves it to the engine.
    ArtifactRecord record = retriedArtifactRecord(artifact, runId, taskId, run.prompt, now);
    scope.service.settleLiveTask(runId, taskId, std::move(artifact), *previous);
    saveRetriedRecord(scope.storage, record);
    if (scope.keepRecord)
        scope.keepRecord(record);
    // Older artifacts go only after the new one is saved, so a failed save leaves the task's
    // previous output in storage.
    TaskArtifactsRemoved removed = deleteTaskArtifacts(scope, runId, taskId, record.id);
    snapshotLiveRun(scope, runId, run.prompt, now);
    co_return Json{{"artifact", toJson(record)}, {"deletedArtifactIds", Json(removed.deleted)}};
}

} // namespace

// Gives plan and states in the stored JSON shape for both kinds of run, so the downstream check
// needs one code path. Throws for a run that is in flight but not held by the engine.
TaskOperationView taskOperationView(const TaskOperationScope& scope, const std::string& runId)
{
    if (auto live = liveRunOf(scope, runId))
        return {engine::toJson(live->plan),
                buildRecordedTasks(live->plan, live->taskStates, live->blackboard, RecordingPoint::Snapshot, 0,
                                 TaskPrompts::LeftOut)
                    .taskStates};
    RunRecord run = requireRunRecord(scope.storage, runId);
    Json states = std::move(run.taskStates);
    // Tasks being retried are shown as running in this copy only; the stored record keeps its own
    // status.
    for (const std::string& taskId : scope.storedRetries.retriedTasks(runId)) {
        if (!states.is_object())
            states = Json::object();
        states[taskId]["status"] = "running";
    }
    return {run.plan, std::move(states)};
}

// A live run goes to retryLiveTask; a stored one runs here under StoredRunRetries, which blocks a
// second retry of this task and a continuation of the run. Different tasks of one stored run can
// be retried at the same time.
boost::asio::awaitable<Json> retryTask(TaskOperationScope scope, Sources sources, std::string runId, std::string taskId)
{
    RunRecord run = requireRunRecord(scope.storage, runId);
    if (auto live = liveRunOf(scope, runId)) {
        auto retrying = retryLiveTask(scope, sources, std::move(run), std::move(*live), taskId);
        co_return co_await std::move(retrying);
    }
    refuseRetriedTask(scope, runId, taskId, WAIT_OR_CANCEL);
    RetryBinding binding = bindRetry(run.plan, nullptr, runId, taskId);
    const engine::Blackboard given = blackboardFromRecords(artifactsOf(scope.storage, runId), sources.nowMillis());
    const std::string role = binding.task->execution.agent_role;

    CancelSignal source = scope.storedRetries.enter(runId, taskId);
    engine::Artifact artifact;
    try {
        auto running = scope.service.runSingleTask(binding.plan, *binding.task, binding.spec, given, run.prompt,
                                                   source->makeChild());
        artifact = co_await std::move(running);
    } catch (...) {
        // Failure and success each call leave once; a task left entered would refuse later
        // operations and keep the run from being continued.
        scope.storedRetries.leave(runId, taskId);
        throw;
    }
    // Nothing suspends from here to the answer, so leaving before the record is saved lets no
    // other core-thread operation in between.
    scope.storedRetries.leave(runId, taskId);

    // Read again: other operations may have changed the run while the task ran.
    run = requireRunRecord(scope.storage, runId);
    const int64_t now = sources.nowMillis();
    ArtifactRecord record = retriedArtifactRecord(artifact, runId, taskId, run.prompt, now);
    saveRetriedRecord(scope.storage, record);
    TaskArtifactsRemoved removed = deleteTaskArtifacts(scope, runId, taskId, record.id);
    if (run.plan.is_object()) {
        const engine::Plan current = engine::planFromJson(run.plan);
        engine::TaskStateMap states = engine::taskStatesFromJson(run.taskStates.is_object() ? run.taskStates : Json::object());
        // Counts on from the freshly read state: 2 stored attempts become 3, and a task with no
        // state gets 1.
        int64_t attempts = 0;
        for (const auto& [id, state] : states)
            if (id == taskId)
                attempts = state.attempts;
        setStoredState(states, taskId, engine::TaskState{engine::TaskStatus::Done, attempts + 1, role, {}});
        // The board is made of the other tasks' records plus the new artifact, so the replaced
        // output cannot reach the snapshot even if its deletion failed.
        engine::Blackboard board = blackboardFromRecords(removed.otherTasks, now);
        board.set(taskId, artifact);
        persistPartialRunSnapshot(scope.storage, runId, current, states, board, run.prompt, now);
    }
    co_return Json{{"artifact", toJson(record)}, {"deletedArtifactIds", Json(removed.deleted)}};
}

// Deletes the task's outputs and puts it back to queued; gives the ids deleted. Downstream tasks
// are not touched.
std::vector<std::string> resetTask(const TaskOperationScope& scope, const std::string& runId,
                                   const std::string& taskId, int64_t now)
{
    RunRecord run = requireRunRecord(scope.storage, runId);
    if (auto live = liveRunOf(scope, runId)) {
        refuseRunningTask(liveTaskStatus(live->taskStates, taskId) == "running", taskId, WAIT_OR_CANCEL);
        // The engine's state is reset first, so the snapshot after the deletions is taken from the
        // reset state.
        scope.service.resetLiveTask(runId, taskId, resetState(live->plan, live->taskStates, taskId));
        std::vector<std::string> deleted = deleteTaskArtifacts(scope, runId, taskId).deleted;
        snapshotLiveRun(scope, runId, run.prompt, now);
        return deleted;
    }
    refuseRetriedTask(scope, runId, taskId, WAIT_OR_CANCEL);
    TaskArtifactsRemoved removed = deleteTaskArtifacts(scope, runId, taskId);
    if (!run.plan.is_object())
        return removed.deleted;
    const engine::Plan plan = engine::planFromJson(run.plan);
    engine::TaskStateMap states = engine::taskStatesFromJson(run.taskStates.is_object() ? run.taskStates : Json::object());
    setStoredState(states, taskId, resetState(plan, states, taskId));
    engine::Blackboard board = blackboardFromRecords(removed.otherTasks, now);
    board.erase(taskId);
    persistPartialRunSnapshot(scope.storage, runId, plan, states, board, run.prompt, now);
    return removed.deleted;
}

// Depth-first walk along the plan's edges, so the order is by discovery and not by dependency.
// With edges A-B, A-C, B-D and C-D, anchor A gives C, D, B: the stack takes C first, and D is
// already recorded when B comes up. The anchor itself appears only if a cycle leads back to it.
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
        // A task can be on the stack twice, pushed by two predecessors before it is taken; the
        // second time is skipped, which also ends cycles.
        if (!recorded.insert(task).second)
            continue;
        order.push_back(task);
        for (const std::string& next : successors(task))
            if (!recorded.contains(next))
                stack.push_back(next);
    }
    return order;
}

// Sets either a banner, which means refusal, or a question to confirm. The ids can be filled
// beside a banner, so callers test the banner first.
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
    // One running task refuses the whole reset; finished ones only add a warning further down.
    if (running > 0) {
        out.banner = "Cannot reset: " + std::to_string(running) + " downstream task" + isOrAre(running) +
                     " currently running. Wait or cancel the run first.";
        return out;
    }
    const int64_t n = static_cast<int64_t>(out.taskIds.size());
    std::string affected;
    // Names the first three and counts the rest: five tasks a to e read "a, b, c (+2 more)".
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

// Checks again from the current state, then resets the tasks one by one. A task that fails is
// logged and counted, and the others still go on; what was reset stays reset.
std::string resetDownstream(const TaskOperationScope& scope, const std::string& runId, const std::string& anchor,
                            int64_t now)
{
    TaskOperationView view = taskOperationView(scope, runId);
    DownstreamReset plan = planDownstreamReset(view.plan, view.taskStates, anchor);
    if (plan.banner)
        throw CoreError("refused", *plan.banner);
    const int64_t n = static_cast<int64_t>(plan.taskIds.size());
    int64_t failures = 0;
    for (const std::string& taskId : plan.taskIds) {
        try {
            resetTask(scope, runId, taskId, now);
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

// A live run gets the change through the engine, followed by a snapshot. For a stored run the plan
// JSON is edited and written back, where no modelId means the override is removed.
void changeTaskModel(const TaskOperationScope& scope, const std::string& runId, const std::string& taskId,
                     const std::optional<std::string>& modelId, int64_t now)
{
    RunRecord run = requireRunRecord(scope.storage, runId);
    constexpr const char* waitText = "wait for it to finish before changing its model.";
    if (auto live = liveRunOf(scope, runId)) {
        refuseRunningTask(liveTaskStatus(live->taskStates, taskId) == "running", taskId, waitText);
        scope.service.setLiveModelOverride(runId, taskId, modelId);
        snapshotLiveRun(scope, runId, run.prompt, now);
        return;
    }
    refuseRetriedTask(scope, runId, taskId, waitText);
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
    if (!writeRunRecord(scope.storage, run, TASK_OPERATIONS_LOG))
        throw CoreError("storage_error", "Saving the run's plan failed.");
}

Json togglePin(storage::StorageService& storage, const std::string& artifactId, int64_t now)
{
    // valueOrThrow raises a storage failure; an empty value inside means no artifact has this id.
    auto stored = valueOrThrow(storage.getArtifact(Json(artifactId)));
    if (!stored)
        throw CoreError("not_found", "No artifact with id " + artifactId);
    Json record = std::move(*stored);
    if (!record["metadata"].is_object())
        record["metadata"] = Json::object();
    record["metadata"]["pinned"] = !flagField(record["metadata"], "pinned");
    record["updatedAt"] = now;
    // The answer carries the revision of this save, so the caller holds the record as it is now
    // stored.
    record[storage::REVISION_FIELD] = valueOrThrow(storage.saveArtifact(record));
    return record;
}

} // namespace zornes::runs
