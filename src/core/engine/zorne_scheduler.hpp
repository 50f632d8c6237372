#pragma once
// ZorneScheduler: the dependency graph of one run and the TaskState of every
// task in it. Holds the live TaskSpec of each task (shared with the plan), so
// steering and failover changes are what the runner reads. Has no timers and
// calls no model; every method completes at once. When a task fails, every
// queued task that depends on it, directly or not, is marked "aborted" with the
// failed task named in its error, so that a pass always ends. Core thread only.

#include "core/engine/change_listeners.hpp"
#include "core/engine/run_types.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zornes::engine {

struct DagSnapshot {
    std::vector<std::string> taskIds;
    std::vector<std::pair<std::string, std::vector<std::string>>> dependsOn;
    std::vector<std::pair<std::string, std::vector<std::string>>> dependents;
};

Json toJson(const DagSnapshot& snapshot);

/// The error of a task aborted because `failedTaskId` failed.
std::string abortedByDependencyText(const std::string& failedTaskId);

class ZorneScheduler {
public:
    using Listener = std::function<void()>;

    explicit ZorneScheduler(const Plan& plan);

    /// Calls the listener once now and after every change; returns the unsubscribe function.
    std::function<void()> subscribe(Listener listener);

    /// Adds appended tasks (their `depends_on` as dependencies) and the given edges.
    void addDynamicTasks(const std::vector<TaskPtr>& specs, const std::vector<Edge>& edges);
    /// Restores the "done" tasks of an earlier attempt of the same run.
    void hydrate(const TaskStateMap& taskStates);

    /// Queued tasks without open dependencies, by priority (stable over node order).
    std::vector<TaskPtr> getReadyTasks() const;
    /// Takes the first ready task and marks it running, in one step.
    TaskPtr takeNextReady();

    void markTaskRunning(const std::string& taskId);
    void markTaskDone(const std::string& taskId);
    void markTaskFailed(const std::string& taskId, const std::string& errorText);
    /// Puts a task in `state`, as an operation on the run does: queued dependents wait again on a
    /// task no longer done, and a queued task behind a failed one is aborted.
    void setTaskState(const std::string& taskId, const TaskState& state);

    const TaskState* getTaskState(const std::string& taskId) const;
    TaskStateMap getAllTaskState() const;
    /// Ids of tasks whose status is `status`, in node order.
    std::vector<std::string> idsWithStatus(TaskStatus status) const;
    bool isComplete() const;
    DagSnapshot getDagSnapshot() const;
    int priorityOf(const std::string& taskId) const;
    std::vector<std::string> topologicalSort() const;
    std::vector<std::vector<std::string>> analyzeParallelismLevels() const;
    size_t size() const { return m_nodes.size(); }

private:
    struct Node {
        std::string taskId;
        int64_t inDegree = 0;
        std::vector<std::string> dependsOn;
        std::vector<std::string> dependents;
        TaskPtr spec;
    };

    Node* node(const std::string& taskId);
    const Node* node(const std::string& taskId) const;
    size_t addNode(const TaskPtr& spec, const std::vector<std::string>& dependsOn);
    bool addEdge(const std::string& from, const std::string& to);
    void recomputeInDegrees();
    /// Marks queued transitive dependents of `taskId` aborted; true when any changed.
    bool abortDependents(const std::string& taskId, const std::string& failedTaskId);
    /// Aborts queued tasks that depend on a failed or aborted task.
    bool abortBlocked();
    void notify();

    std::vector<Node> m_nodes;
    std::vector<TaskState> m_states;
    std::unordered_map<std::string, size_t> m_index;
    ChangeListeners m_listeners{"[ZorneScheduler]"};
};

} // namespace zornes::engine
