#pragma once
// The retries of tasks of stored runs (runs not in flight) that run now. A
// task being retried counts as running for every operation on it, and its run
// is not continued until its retries end. While any of them runs, the run
// answers "runs.cancel" through one source tracked on the engine host; each
// retry runs under its own child of it. Core thread only.

#include "core/engine/engine_methods.hpp"
#include "core/foundation/cancel_source.hpp"

#include <map>
#include <set>
#include <string>

namespace zornes::runs {

class StoredRunRetries {
public:
    explicit StoredRunRetries(engine::EngineHost& host) : m_host(host) {}
    StoredRunRetries(const StoredRunRetries&) = delete;
    StoredRunRetries& operator=(const StoredRunRetries&) = delete;

    /// Marks the task being retried until `leave`; gives the source its retry runs under a child of
    /// (the run's own when the host tracks it already).
    CancelSignal enter(const std::string& runId, const std::string& taskId);
    void leave(const std::string& runId, const std::string& taskId);

    bool retrying(const std::string& runId, const std::string& taskId) const;
    /// Whether any task of the run is being retried.
    bool retrying(const std::string& runId) const { return m_runs.contains(runId); }
    std::set<std::string> retriedTasks(const std::string& runId) const;

private:
    struct Entry {
        CancelSignal source;
        /// The source was made for the retries and is untracked when they end.
        bool own = false;
        std::set<std::string> tasks;
    };
    engine::EngineHost& m_host;
    std::map<std::string, Entry> m_runs;
};

} // namespace zornes::runs
