/*
 * Tracks which tasks of a run may start, by keeping a status and a count of unfinished
 * dependencies for each node of a graph. Nodes and states sit in two parallel vectors that only
 * grow, and m_index maps a task id to its shared position in both. A queued task with a zero count
 * is ready; finishing it lowers the counts of its dependents, while a failure aborts the queued
 * tasks behind it. Changes that can add or reopen dependencies recount everything. Listeners are
 * told last, once counts and statuses agree again.
 */
#include "core/engine/zorne_scheduler.hpp"

#include <algorithm>
#include <set>

namespace zornes::engine {

namespace {

void addUnique(std::vector<std::string>& list, const std::string& id)
{
    if (std::find(list.begin(), list.end(), id) == list.end())
        list.push_back(id);
}

} // namespace

// abortBlocked cuts the task id back out of this text by length, so a change of wording here needs
// the same change there.
std::string abortedByDependencyText(const std::string& failedTaskId)
{
    return "dependency " + failedTaskId + " failed";
}

Json toJson(const DagSnapshot& snapshot)
{
    Json dependsOn = Json::object();
    for (const auto& [id, list] : snapshot.dependsOn)
        dependsOn[id] = list;
    Json dependents = Json::object();
    for (const auto& [id, list] : snapshot.dependents)
        dependents[id] = list;
    return Json{{"taskIds", snapshot.taskIds}, {"dependsOn", dependsOn}, {"dependents", dependents}};
}

// Edges come from plan.edges alone; a task's own depends_on is not read here, unlike in
// addDynamicTasks. A repeated task id keeps its first entry and an edge naming an unknown task is
// dropped. Nodes go in first because addEdge needs both ends to exist.
ZorneScheduler::ZorneScheduler(const Plan& plan)
{
    for (const auto& task : plan.tasks)
        if (!m_index.contains(task->task_id))
            addNode(task, {});
    for (const auto& edge : plan.edges)
        if (m_index.contains(edge.from) && m_index.contains(edge.to))
            addEdge(edge.from, edge.to);
    // Every task is still queued here, so all dependencies are open and the count is the length of
    // the list. A repeated edge counts once, as addEdge keeps the lists unique.
    for (auto& n : m_nodes)
        n.inDegree = static_cast<int64_t>(n.dependsOn.size());
}

// Index, node and state are added together: the position stored in m_index is the size before the
// push and serves both vectors. The caller checks that the id is new and sets inDegree once the
// edges are in. Growing m_nodes can invalidate a Node pointer obtained earlier from node().
size_t ZorneScheduler::addNode(const TaskPtr& spec, const std::vector<std::string>& dependsOn)
{
    Node n;
    n.taskId = spec->task_id;
    for (const auto& dep : dependsOn)
        addUnique(n.dependsOn, dep);
    n.spec = spec;
    m_index.emplace(n.taskId, m_nodes.size());
    m_nodes.push_back(std::move(n));
    m_states.push_back(TaskState{TaskStatus::Queued, 0, spec->execution.agent_role, std::nullopt});
    return m_nodes.size() - 1;
}

// Records the edge at both ends, so that completions and failures can walk forward and recounts
// can look back. Returns false for an unknown task or an edge already present at both ends; one
// held at a single end is completed and counts as new.
bool ZorneScheduler::addEdge(const std::string& from, const std::string& to)
{
    Node* source = node(from);
    Node* target = node(to);
    if (!source || !target)
        return false;
    bool known = std::find(source->dependents.begin(), source->dependents.end(), to) != source->dependents.end()
        && std::find(target->dependsOn.begin(), target->dependsOn.end(), from) != target->dependsOn.end();
    addUnique(source->dependents, to);
    addUnique(target->dependsOn, from);
    return !known;
}

ZorneScheduler::Node* ZorneScheduler::node(const std::string& taskId)
{
    auto it = m_index.find(taskId);
    return it == m_index.end() ? nullptr : &m_nodes[it->second];
}

const ZorneScheduler::Node* ZorneScheduler::node(const std::string& taskId) const
{
    auto it = m_index.find(taskId);
    return it == m_index.end() ? nullptr : &m_nodes[it->second];
}

std::function<void()> ZorneScheduler::subscribe(Listener listener)
{
    return m_listeners.subscribe(std::move(listener), ChangeListeners::Initial::CallNow);
}

void ZorneScheduler::notify()
{
    m_listeners.notify();
}

// Counts from the statuses instead of adjusting, so the result holds after any status change,
// including one away from done. A dependency without a node counts as open and keeps its task from
// becoming ready.
void ZorneScheduler::recomputeInDegrees()
{
    for (auto& n : m_nodes) {
        int64_t open = 0;
        for (const auto& dep : n.dependsOn) {
            auto it = m_index.find(dep);
            if (it == m_index.end() || m_states[it->second].status != TaskStatus::Done)
                ++open;
        }
        n.inDegree = open;
    }
}

void ZorneScheduler::addDynamicTasks(const std::vector<TaskPtr>& specs, const std::vector<Edge>& edges)
{
    for (const auto& spec : specs)
        if (!m_index.contains(spec->task_id))
            addNode(spec, spec->depends_on);
    for (const auto& edge : edges)
        if (m_index.contains(edge.from) && m_index.contains(edge.to))
            addEdge(edge.from, edge.to);
    // A new edge may lead to a task already in the graph, or come from one that has already ended,
    // so all counts are redone. A task added behind a done one starts with that dependency closed;
    // behind a failed one it is aborted at once, or it would wait for good.
    recomputeInDegrees();
    abortBlocked();
    notify();
}

// Only done carries over. Tasks that were running, failed or aborted keep the state they have
// here, which on a fresh scheduler is queued, so they run again.
void ZorneScheduler::hydrate(const TaskStateMap& taskStates)
{
    for (const auto& [id, state] : taskStates) {
        auto it = m_index.find(id);
        if (it == m_index.end() || state.status != TaskStatus::Done)
            continue;
        auto& target = m_states[it->second];
        target.status = TaskStatus::Done;
        // A done task has run at least once: a stored count of 0 becomes 1, while 3 stays 3.
        target.attempts = state.attempts > 0 ? state.attempts : 1;
        target.error.reset();
    }
    recomputeInDegrees();
    notify();
}

std::vector<TaskPtr> ZorneScheduler::getReadyTasks() const
{
    std::vector<TaskPtr> ready;
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_states[i].status == TaskStatus::Queued && m_nodes[i].inDegree == 0)
            ready.push_back(m_nodes[i].spec);
    std::stable_sort(ready.begin(), ready.end(),
        [](const TaskPtr& a, const TaskPtr& b) { return a->execution.priority > b->execution.priority; });
    return ready;
}

// The strict comparison keeps the earliest node among equals, matching the head of getReadyTasks:
// priorities 1, 5, 5 give the second node. Null means nothing is ready now, not that the run is
// complete.
TaskPtr ZorneScheduler::takeNextReady()
{
    const Node* best = nullptr;
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_states[i].status == TaskStatus::Queued && m_nodes[i].inDegree == 0
            && (!best || m_nodes[i].spec->execution.priority > best->spec->execution.priority))
            best = &m_nodes[i];
    if (!best)
        return nullptr;
    // The spec is copied out before markTaskRunning notifies, as best points into m_nodes and
    // would dangle if a listener added tasks.
    TaskPtr spec = best->spec;
    markTaskRunning(spec->task_id);
    return spec;
}

// Counts a start, so a task run a second time shows 2 attempts. Neither its status nor its open
// dependencies are checked; picking a ready task is up to the caller.
void ZorneScheduler::markTaskRunning(const std::string& taskId)
{
    auto it = m_index.find(taskId);
    if (it == m_index.end())
        return;
    m_states[it->second].status = TaskStatus::Running;
    m_states[it->second].attempts += 1;
    notify();
}

void ZorneScheduler::markTaskDone(const std::string& taskId)
{
    auto it = m_index.find(taskId);
    if (it == m_index.end())
        return;
    auto& state = m_states[it->second];
    // A repeated call for a done task must not lower the counts twice. A task waiting on two
    // others goes from 2 to 1 to 0 and is then ready.
    if (state.status != TaskStatus::Done) {
        state.status = TaskStatus::Done;
        state.error.reset();
        for (const auto& dependent : m_nodes[it->second].dependents)
            if (Node* d = node(dependent); d && d->inDegree > 0)
                d->inDegree -= 1;
    }
    notify();
}

void ZorneScheduler::markTaskFailed(const std::string& taskId, const std::string& errorText)
{
    auto it = m_index.find(taskId);
    if (it == m_index.end())
        return;
    m_states[it->second].status = TaskStatus::Failed;
    m_states[it->second].error = errorText;
    // The id is passed as the place to walk from and as the cause to name. In a chain a, b, c, a
    // failure of a leaves both b and c with the error "dependency a failed".
    abortDependents(taskId, taskId);
    notify();
}

// Moving a task from done back to queued raises the count of each dependent by one, hence the full
// recount. Dependents aborted earlier are not revived: each needs its own call, and after the
// failed task's, or abortBlocked aborts it again.
void ZorneScheduler::setTaskState(const std::string& taskId, const TaskState& state)
{
    auto it = m_index.find(taskId);
    if (it == m_index.end())
        return;
    m_states[it->second] = state;
    recomputeInDegrees();
    abortBlocked();
    notify();
}

bool ZorneScheduler::abortDependents(const std::string& taskId, const std::string& failedTaskId)
{
    bool changed = false;
    std::vector<std::string> pending{taskId};
    while (!pending.empty()) {
        std::string current = pending.back();
        pending.pop_back();
        const Node* n = node(current);
        if (!n)
            continue;
        // A dependent that is not queued is left alone and not walked through. The status changes
        // before the push, so a task is pushed at most once and a cycle cannot loop.
        for (const auto& dependent : n->dependents) {
            auto& state = m_states[m_index.at(dependent)];
            if (state.status != TaskStatus::Queued)
                continue;
            state.status = TaskStatus::Aborted;
            state.error = abortedByDependencyText(failedTaskId);
            changed = true;
            pending.push_back(dependent);
        }
    }
    return changed;
}

bool ZorneScheduler::abortBlocked()
{
    bool changed = false;
    bool again = true;
    // Node order is not dependency order, so aborting a late node can block an earlier one already
    // passed. Sweeps repeat until one changes nothing, which must come because each repeat needs a
    // task that has just left queued.
    while (again) {
        again = false;
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            if (m_states[i].status != TaskStatus::Queued)
                continue;
            for (const auto& dep : m_nodes[i].dependsOn) {
                auto it = m_index.find(dep);
                if (it == m_index.end())
                    continue;
                const auto& depState = m_states[it->second];
                if (depState.status == TaskStatus::Failed || depState.status == TaskStatus::Aborted) {
                    bool depAborted = depState.status == TaskStatus::Aborted;
                    std::string root = dep;
                    // Names the task that failed first, not the one in between. The text has 11
                    // characters before the id and 7 after it: "dependency t1 failed" is 20 long,
                    // and 20 - 11 - 7 = 2 characters give t1.
                    if (depAborted && depState.error && depState.error->starts_with("dependency "))
                        root = depState.error->substr(11, depState.error->size() - 11 - 7);
                    m_states[i].status = TaskStatus::Aborted;
                    m_states[i].error = abortedByDependencyText(root);
                    changed = again = true;
                    break;
                }
            }
        }
    }
    return changed;
}

// Null for an unknown id. The pointer leads into m_states, so later changes show through it and
// adding tasks can invalidate it.
const TaskState* ZorneScheduler::getTaskState(const std::string& taskId) const
{
    auto it = m_index.find(taskId);
    return it == m_index.end() ? nullptr : &m_states[it->second];
}

TaskStateMap ZorneScheduler::getAllTaskState() const
{
    TaskStateMap out;
    out.reserve(m_nodes.size());
    for (size_t i = 0; i < m_nodes.size(); ++i)
        out.emplace_back(m_nodes[i].taskId, m_states[i]);
    return out;
}

std::vector<std::string> ZorneScheduler::idsWithStatus(TaskStatus status) const
{
    std::vector<std::string> ids;
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_states[i].status == status)
            ids.push_back(m_nodes[i].taskId);
    return ids;
}

// A graph without tasks counts as complete.
bool ZorneScheduler::isComplete() const
{
    return std::all_of(m_states.begin(), m_states.end(), [](const TaskState& s) { return isTerminal(s.status); });
}

DagSnapshot ZorneScheduler::getDagSnapshot() const
{
    DagSnapshot snapshot;
    for (const auto& n : m_nodes) {
        snapshot.taskIds.push_back(n.taskId);
        snapshot.dependsOn.emplace_back(n.taskId, n.dependsOn);
        snapshot.dependents.emplace_back(n.taskId, n.dependents);
    }
    return snapshot;
}

int ZorneScheduler::priorityOf(const std::string& taskId) const
{
    const Node* n = node(taskId);
    return n ? n->spec->execution.priority : 0;
}

// Works on its own copy of the dependency counts and ignores statuses. Tasks on or behind a cycle,
// or behind an id without a node, never reach 0 and are left out, so a result shorter than size()
// means no full order exists.
std::vector<std::string> ZorneScheduler::topologicalSort() const
{
    std::vector<int64_t> counts(m_nodes.size());
    for (size_t i = 0; i < m_nodes.size(); ++i)
        counts[i] = static_cast<int64_t>(m_nodes[i].dependsOn.size());
    // Candidates ordered by priority descending, then task id ascending.
    auto before = [this](size_t a, size_t b) {
        int pa = m_nodes[a].spec->execution.priority;
        int pb = m_nodes[b].spec->execution.priority;
        if (pa != pb)
            return pa > pb;
        // The id decides ties because std::set drops an element equivalent to one it holds;
        // without it, one of two tasks with the same priority would be lost.
        return m_nodes[a].taskId < m_nodes[b].taskId;
    };
    std::set<size_t, decltype(before)> candidates(before);
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (counts[i] == 0)
            candidates.insert(i);
    std::vector<std::string> order;
    while (!candidates.empty()) {
        size_t next = *candidates.begin();
        candidates.erase(candidates.begin());
        order.push_back(m_nodes[next].taskId);
        for (const auto& dependent : m_nodes[next].dependents) {
            size_t d = m_index.at(dependent);
            if (--counts[d] == 0)
                candidates.insert(d);
        }
    }
    return order;
}

// A task's level is one more than the highest level among its dependencies. If a leads to b and c,
// and both lead to d, the levels are a, then b and c, then d.
std::vector<std::vector<std::string>> ZorneScheduler::analyzeParallelismLevels() const
{
    auto order = topologicalSort();
    // Without a full order no levels can be given, so all tasks form a single one in node order.
    if (order.size() < m_nodes.size()) {
        std::vector<std::string> all;
        for (const auto& n : m_nodes)
            all.push_back(n.taskId);
        return {all};
    }
    std::unordered_map<std::string, size_t> levelOf;
    size_t maxLevel = 0;
    for (const auto& id : order) {
        const Node* n = node(id);
        size_t level = 0;
        for (const auto& dep : n->dependsOn) {
            auto it = levelOf.find(dep);
            size_t depLevel = it == levelOf.end() ? 0 : it->second;
            level = std::max(level, depLevel + 1);
        }
        levelOf[id] = level;
        maxLevel = std::max(maxLevel, level);
    }
    // With no tasks maxLevel is still 0, which would otherwise give one empty level.
    std::vector<std::vector<std::string>> levels(order.empty() ? 0 : maxLevel + 1);
    for (const auto& id : order)
        levels[levelOf[id]].push_back(id);
    for (auto& level : levels)
        std::stable_sort(level.begin(), level.end(),
            [this](const std::string& a, const std::string& b) { return priorityOf(a) > priorityOf(b); });
    return levels;
}

} // namespace zornes::engine
