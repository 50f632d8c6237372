/*
 * Keeps one entry per stored run with the set of its tasks being retried. The first enter creates
 * the entry, later ones share its cancel source, and the leave that empties the set drops it, so
 * each enter needs its leave on every path.
 */
#include "core/runs/ops/stored_run_retries.hpp"

namespace zornes::runs {

CancelSignal StoredRunRetries::enter(const std::string& runId, const std::string& taskId)
{
    auto it = m_runs.find(runId);
    if (it == m_runs.end()) {
        Entry entry{m_host.activeRun(runId), false, {}};
        if (!entry.source) {
            entry.source = CancelSource::create();
            entry.own = true;
            m_host.trackRun(runId, entry.source);
        }
        it = m_runs.emplace(runId, std::move(entry)).first;
    }
    it->second.tasks.insert(taskId);
    return it->second.source;
}

void StoredRunRetries::leave(const std::string& runId, const std::string& taskId)
{
    auto it = m_runs.find(runId);
    if (it == m_runs.end())
        return;
    it->second.tasks.erase(taskId);
    if (!it->second.tasks.empty())
        return;
    // Only a source made here that the host still tracks is untracked; a different one tracked
    // meanwhile under this run id stays.
    if (it->second.own && m_host.activeRun(runId) == it->second.source)
        m_host.untrackRun(runId);
    m_runs.erase(it);
}

bool StoredRunRetries::retrying(const std::string& runId, const std::string& taskId) const
{
    auto it = m_runs.find(runId);
    return it != m_runs.end() && it->second.tasks.contains(taskId);
}

std::set<std::string> StoredRunRetries::retriedTasks(const std::string& runId) const
{
    auto it = m_runs.find(runId);
    return it == m_runs.end() ? std::set<std::string>{} : it->second.tasks;
}

} // namespace zornes::runs
