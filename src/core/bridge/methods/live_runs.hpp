#pragma once
// What the bridge knows of runs that are not only stored: the planning
// entries of runs started through "run.start" that have an id but are not
// executing yet, the live entry of a run (`getLive`), and the progress events
// "run.progress" and "run.finished" told from the run lifecycle's progress map.
// Core thread only.

#include "core/foundation/event_bus.hpp"
#include "core/foundation/json.hpp"
#include "core/foundation/sources.hpp"
#include "core/runs/run_lifecycle.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zornes::bridge {

/// A run started through "run.start" with an id, not executing yet.
struct PlanningRunEntry {
    int64_t done = 0;
    int64_t total = 0;
    std::optional<std::string> prompt;
    std::optional<std::string> mode;
    std::optional<int64_t> startedAt;
    /// Set once the start failed.
    std::optional<std::string> error;
};

/// A run's live entry: "executing" with its progress counts, or its planning entry.
struct LiveEntry {
    std::string phase;
    int64_t done = 0;
    int64_t total = 0;
    /// The planning entry, for phase "planning".
    std::optional<PlanningRunEntry> planning;
};

using GetLive = std::function<std::optional<LiveEntry>(const std::string& runId)>;
using EmitEvent = std::function<void(const std::string& event, const Json& data)>;

class LiveRuns {
public:
    /// Listens to the lifecycle's "runs.progress" on `events` while it lives; `emit` pushes bridge events.
    LiveRuns(runs::RunLifecycle& lifecycle, core::EventBus& events, EmitEvent emit);
    ~LiveRuns();
    LiveRuns(const LiveRuns&) = delete;
    LiveRuns& operator=(const LiveRuns&) = delete;

    std::optional<LiveEntry> getLive(const std::string& runId) const;
    /// The executing runs, then the planning entries without an error.
    std::vector<std::string> executingRunIds() const;
    std::vector<std::string> planningRunIds() const;

    /// "run.start" got its id: the planning entry, and "run.started".
    void started(const std::string& runId, const std::string& prompt, const std::string& mode, int64_t now);
    /// A run started through "run.start" failed after it got its id.
    void failed(const std::string& runId, const std::string& error);

    /// One progress change of the lifecycle's map: the planning entry goes, and an event when the counts moved.
    void progressChanged(const std::string& runId, const runs::RunProgress& progress);

private:
    runs::RunLifecycle& m_lifecycle;
    EmitEvent m_emit;
    core::EventBus::Unsubscribe m_unsubscribe;
    std::map<std::string, PlanningRunEntry> m_planning;
    /// The last "done/total/status" told per run.
    std::map<std::string, std::string> m_signatures;
};

} // namespace zornes::bridge
