#pragma once
// `ScheduleServices`: the scheduler and the mission service of the core,
// wired to the run lifecycle. Scheduled occurrences start background runs
// through the send handler (nothing while a run is in flight), their ends are
// reported back to the scheduler, missed runs become a notice, runs armed as
// missions run under `MissionService`, and the page reaches both through the
// core methods "schedules.*" and "missions.*" and the events
// "schedules.changed", "missions.updated" and "mission.progress"; the notice
// of runs missed while the app was closed waits until a page listens. Build on the
// starting thread; afterwards core thread only.

#include "core/foundation/core_runtime.hpp"
#include "core/missions/mission_service.hpp"
#include "core/page_services/page_service_channel.hpp"
#include "core/runs/run_lifecycle.hpp"
#include "core/schedules/scheduler.hpp"

#include <memory>

namespace zornes::schedules {

inline constexpr const char* SCHEDULES_CHANGED_EVENT = "schedules.changed";

class ScheduleServices {
public:
    ScheduleServices(core::CoreRuntime& core, storage::StorageService& storage, runs::RunLifecycle& runs,
                     engine::EngineHost& engine, gateway::BudgetGuard& budget, page_services::PageServiceChannel& page);
    ~ScheduleServices();

    Scheduler& scheduler() { return m_scheduler; }
    missions::MissionService& missions() { return m_missions; }

private:
    Scheduler m_scheduler;
    missions::MissionService m_missions;
};

/// Builds the services, registers their methods and starts the scheduler's timer.
std::unique_ptr<ScheduleServices> installScheduleServices(core::CoreRuntime& core, storage::StorageService& storage,
                                                          runs::RunLifecycle& runs, engine::EngineHost& engine,
                                                          gateway::BudgetGuard& budget,
                                                          page_services::PageServiceChannel& page);

/// The notice of missed runs: "2 scheduled runs missed while the app was closed. …".
std::string missedRunsNotice(int count);

} // namespace zornes::schedules
