#include "core/runs/ops/run_picture.hpp"

#include "core/foundation/json_fields.hpp"

namespace zornes::runs {

Json toJson(const ResumeAudit& audit)
{
    return Json{{"eligible", audit.eligible}, {"blocked", audit.blocked}, {"alreadyDone", audit.alreadyDone}};
}

engine::Blackboard blackboardFromRecords(const std::vector<ArtifactRecord>& records, int64_t now)
{
    engine::Blackboard board;
    for (const ArtifactRecord& record : records) {
        auto taskId = textField(record.metadata, "taskId");
        if (!taskId || flagField(record.metadata, "isFinal"))
            continue;
        engine::Artifact artifact;
        artifact.id = record.id;
        artifact.task_id = *taskId;
        artifact.kind = record.type == "md" ? std::string("markdown") : record.type;
        artifact.content = record.content;
        artifact.metadata = record.metadata;
        artifact.timestamp = record.updatedAt ? record.updatedAt : (record.createdAt ? record.createdAt : now);
        board.set(*taskId, std::move(artifact));
    }
    return board;
}

std::string storedTaskStatus(const Json& storedStates, const std::string& taskId)
{
    return textOr(objectAt(storedStates, taskId), "status", "queued");
}

ResumeAudit resumeAuditOf(const RunRecord& run)
{
    ResumeAudit audit;
    if (!run.plan.is_object())
        return audit;
    const engine::Plan plan = engine::planFromJson(run.plan);
    for (const auto& task : plan.tasks) {
        if (storedTaskStatus(run.taskStates, task->task_id) == "done") {
            ++audit.alreadyDone;
            continue;
        }
        bool ready = true;
        for (const auto& dependency : task->depends_on)
            ready = ready && storedTaskStatus(run.taskStates, dependency) == "done";
        ++(ready ? audit.eligible : audit.blocked);
    }
    return audit;
}

engine::TaskStateMap resumeTaskStates(const engine::Plan& plan, const Json& storedStates,
                                      const engine::Blackboard& blackboard)
{
    engine::TaskStateMap states;
    for (const auto& task : plan.tasks) {
        const Json& stored = objectAt(storedStates, task->task_id);
        engine::TaskState state;
        const bool done = textOr(stored, "status") == "done" && blackboard.contains(task->task_id);
        state.status = done ? engine::TaskStatus::Done : engine::TaskStatus::Queued;
        state.attempts = integerField(stored, "attempts").value_or(0);
        state.assigned_agent_role = textOr(stored, "assigned_agent_role", task->execution.agent_role);
        states.emplace_back(task->task_id, std::move(state));
    }
    return states;
}

} // namespace zornes::runs
