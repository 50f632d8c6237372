#pragma once
// The state of one run in flight, shared by the pieces of ZorneService: its
// plan, blackboard, scheduler, live updates, telemetry and the task
// operations acting on it. Private to the engine. Core thread only.

#include "core/engine/live_run_view.hpp"
#include "core/engine/run_clock.hpp"
#include "core/engine/zorne_scheduler.hpp"
#include "core/engine/zorne_service.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zornes::engine {

/// The log prefix of the run driver's pieces.
inline constexpr std::string_view ZORNE_SERVICE_LOG = "[ZorneService]";

/// The run's cancel source has fired.
inline bool isCancelled(const CancelSignal& signal)
{
    return signal && signal->cancelled();
}

/// Plan revisions are unique across runs, so that one never passes for another run's.
inline uint64_t nextPlanRevision()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

struct ZorneService::RunState {
    std::string runId;
    Plan plan;
    Blackboard blackboard;
    std::unique_ptr<ZorneScheduler> scheduler;
    std::string userPrompt;
    RunSpawnOptions spawnOptions;
    CancelSignal signal;
    gateway::CostScope costScope;
    std::function<void(const LiveRunView&)> onUpdate;
    std::unique_ptr<LiveUpdates> live;
    /// Taken afresh at every change of the plan (its tasks included), so that the live view converts it only then.
    uint64_t planRevision = nextPlanRevision();
    std::vector<std::pair<std::string, std::string>> streams;
    RunTelemetry telemetry;
    int64_t spawnCount = 0;
    FitnessGenerate fitnessGenerate;
    boost::asio::any_io_executor executor;
    /// Task operations running one of the run's tasks themselves; the run ends after they settle.
    std::unique_ptr<WaitGroup> operations;
    /// Set once the run winds down: from then on it takes no new task operation.
    bool closing = false;

    void emit()
    {
        if (!onUpdate)
            return;
        LiveRunView view;
        view.run_id = runId;
        view.plan = &plan;
        view.planRevision = planRevision;
        view.taskStates = scheduler->getAllTaskState();
        view.blackboard = &blackboard;
        view.streamingArtifacts = streams;
        onUpdate(view);
    }
    void planChanged() { planRevision = nextPlanRevision(); }
    void requestUpdate()
    {
        if (live && onUpdate)
            live->request();
    }
    void emitNow()
    {
        if (live && onUpdate)
            live->emitNow();
    }
    std::string* streamBuffer(const std::string& taskId, bool create)
    {
        for (auto& [id, text] : streams)
            if (id == taskId)
                return &text;
        if (!create)
            return nullptr;
        streams.emplace_back(taskId, std::string());
        return &streams.back().second;
    }
    void dropStream(const std::string& taskId)
    {
        std::erase_if(streams, [&](const auto& entry) { return entry.first == taskId; });
    }
};

} // namespace zornes::engine
