// Task operations on a run in flight: they change the run's scheduler, plan
// and blackboard, which its live view and the driver's snapshots are made of.
#include "core/engine/zorne_run_state.hpp"

namespace zornes::engine {

std::shared_ptr<ZorneService::RunState> ZorneService::openRun(const std::string& runId) const
{
    auto it = m_liveRuns.find(runId);
    std::shared_ptr<RunState> state = it == m_liveRuns.end() ? nullptr : it->second.lock();
    return state && !state->closing ? state : nullptr;
}

std::optional<LiveRunPicture> ZorneService::livePicture(const std::string& runId) const
{
    auto it = m_liveRuns.find(runId);
    std::shared_ptr<RunState> state = it == m_liveRuns.end() ? nullptr : it->second.lock();
    if (!state)
        return std::nullopt;
    return LiveRunPicture{state->plan, state->scheduler->getAllTaskState(), state->blackboard, state->signal,
        state->costScope, state->closing};
}

std::optional<TaskState> ZorneService::holdLiveTask(const std::string& runId, const std::string& taskId)
{
    std::shared_ptr<RunState> state = openRun(runId);
    const TaskState* current = state ? state->scheduler->getTaskState(taskId) : nullptr;
    if (!current)
        return std::nullopt;
    TaskState previous = *current;
    state->operations->add();
    state->scheduler->setTaskState(taskId, TaskState{TaskStatus::Running, previous.attempts + 1,
        previous.assigned_agent_role, std::nullopt});
    state->emitNow();
    return previous;
}

void ZorneService::settleLiveTask(const std::string& runId, const std::string& taskId, std::optional<Artifact> artifact,
    const TaskState& previous)
{
    // A held run waits for this: it is still registered, closing or not.
    auto it = m_liveRuns.find(runId);
    std::shared_ptr<RunState> state = it == m_liveRuns.end() ? nullptr : it->second.lock();
    if (!state)
        return;
    if (artifact) {
        state->blackboard.set(taskId, std::move(*artifact));
        state->scheduler->markTaskDone(taskId);
    } else {
        state->scheduler->setTaskState(taskId, previous);
    }
    state->emitNow();
    state->operations->done();
}

bool ZorneService::resetLiveTask(const std::string& runId, const std::string& taskId, const TaskState& queued)
{
    std::shared_ptr<RunState> state = openRun(runId);
    if (!state || !state->scheduler->getTaskState(taskId))
        return false;
    state->blackboard.erase(taskId);
    state->scheduler->setTaskState(taskId, queued);
    state->emitNow();
    return true;
}

bool ZorneService::setLiveModelOverride(const std::string& runId, const std::string& taskId,
    const std::optional<std::string>& modelId)
{
    std::shared_ptr<RunState> state = openRun(runId);
    const TaskPtr* task = state ? state->plan.findTask(taskId) : nullptr;
    if (!task)
        return false;
    (*task)->model_override = modelId;
    state->planChanged();
    state->emitNow();
    return true;
}

} // namespace zornes::engine
