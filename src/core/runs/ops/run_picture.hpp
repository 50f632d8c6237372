#pragma once
// A stored run's task picture for the operations on it: the blackboard
// rebuilt from its stored artifacts (`blackboardFromRecords`), the
// `ResumeAudit` of what a resume would run, and the task states a resume
// starts from (a task counts done only when its artifact still exists). Pure;
// any thread.

#include "core/engine/run_types.hpp"
#include "core/foundation/json.hpp"
#include "core/runs/artifact_records.hpp"
#include "core/runs/run_records.hpp"

#include <string>
#include <vector>

namespace zornes::runs {

struct ResumeAudit {
    int64_t eligible = 0;
    int64_t blocked = 0;
    int64_t alreadyDone = 0;
};

Json toJson(const ResumeAudit& audit);

/// One entry per task id of the records that have one and are not final; later records replace earlier ones.
engine::Blackboard blackboardFromRecords(const std::vector<ArtifactRecord>& records, int64_t now);

/// Without a plan all zero; a task stored "done" is done, others eligible when every dependency is done.
ResumeAudit resumeAuditOf(const RunRecord& run);

/// "done" for a task stored done whose artifact the blackboard holds, else "queued";
/// attempts and role from the stored state (defaults 0 and the task's role).
engine::TaskStateMap resumeTaskStates(const engine::Plan& plan, const Json& storedStates,
                                      const engine::Blackboard& blackboard);

/// Takes the merge tree's synthesis tasks that did not finish (stored done with their artifact) out of
/// the plan, with their edges: a continued run builds its merge tree again over the finished work, so
/// they never run as ordinary tasks. A task counts as the tree's when it carries the level key or the
/// stored spawn ledger says it was spawned for the merge; gives the ids taken out.
std::vector<std::string> dropUnfinishedMergeTreeTasks(engine::Plan& plan, const Json& storedStates,
                                                      const Json& telemetry, const engine::Blackboard& blackboard);

/// The stored status of a task (default "queued").
std::string storedTaskStatus(const Json& storedStates, const std::string& taskId);

} // namespace zornes::runs
