/*
 * Rebuilds how far a stored run had got from its JSON record and artifacts. The blackboard is
 * built first; the merge-tree cut and the resume states then both take a task as finished only if
 * its stored status is "done" and the blackboard holds its artifact, so a lost artifact makes the
 * task run again. The audit works from the record alone and goes by stored status without looking
 * at artifacts. For a resume, the cut has to come before the states are made, because those follow
 * the plan's task list.
 */
#include "core/runs/ops/run_picture.hpp"

#include "core/engine/merge_tree.hpp"
#include "core/foundation/json_fields.hpp"

#include <set>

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
        // A zero time counts as absent: updatedAt, then createdAt, then the caller's now.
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
        // A chain A, B, C with just A stored done gives alreadyDone 1, eligible 1 (B) and blocked
        // 1 (C).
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
        // Attempts are kept even when the task goes back to queued.
        state.attempts = integerField(stored, "attempts").value_or(0);
        state.assigned_agent_role = textOr(stored, "assigned_agent_role", task->execution.agent_role);
        states.emplace_back(task->task_id, std::move(state));
    }
    return states;
}

std::vector<std::string> dropUnfinishedMergeTreeTasks(engine::Plan& plan, const Json& storedStates,
                                                      const Json& telemetry, const engine::Blackboard& blackboard)
{
    std::set<std::string> spawnedForMerge;
    // A spawned merge task need not carry the level key, so the ledger's bracket_merge entries
    // name such tasks too.
    for (const Json& spawn : listAt(telemetry, "dynamic_spawns"))
        if (textOr(spawn, "reason") == "bracket_merge")
            spawnedForMerge.insert(textOr(spawn, "task_id"));
    // The set answers lookups, the vector keeps plan order for the caller.
    std::set<std::string> dropped;
    std::vector<std::string> order;
    for (const auto& task : plan.tasks) {
        const bool ofTree = task->extra.contains(engine::MERGE_TREE_LEVEL_KEY) || spawnedForMerge.contains(task->task_id);
        const bool finished = storedTaskStatus(storedStates, task->task_id) == "done" && blackboard.contains(task->task_id);
        if (ofTree && !finished) {
            dropped.insert(task->task_id);
            order.push_back(task->task_id);
        }
    }
    if (dropped.empty())
        return order;
    std::erase_if(plan.tasks, [&](const engine::TaskPtr& task) { return dropped.contains(task->task_id); });
    std::erase_if(plan.edges, [&](const engine::Edge& edge) { return dropped.contains(edge.from) || dropped.contains(edge.to); });
    // Dependencies on dropped ids go as well, or a kept task would wait for a task the plan no
    // longer has.
    for (auto& task : plan.tasks)
        std::erase_if(task->depends_on, [&](const std::string& id) { return dropped.contains(id); });
    return order;
}

} // namespace zornes::runs
