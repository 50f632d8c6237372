/*
 * Joins the scheduler and the mission service to the run lifecycle and exposes both as core
 * methods. A due occurrence travels as a request to the replay coroutine, which sends a background
 * run; when that run ends, the lifecycle calls back and the outcome is written to the schedule.
 * The constructor sets these callbacks before the timer starts, so the first tick finds them in
 * place. Callbacks and methods hold references, so the core, the run lifecycle and the returned
 * services must stay alive while they can be called.
 */
#include "core/schedules/schedule_services.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/method_params.hpp"
#include "core/missions/mission_lookup.hpp"

#include <algorithm>

namespace zornes::schedules {

namespace asio = boost::asio;

namespace {

constexpr const char* SCHEDULE_SERVICES_LOG = "[scheduler]";

void notice(core::EventBus& events, const std::string& text)
{
    events.emit("runs.notice", Json{{"kind", "notice"}, {"text", text}});
}

/// Starts the occurrence's run in the background; nothing while a run is in flight or when refused.
asio::awaitable<std::optional<std::string>> replayRun(runs::RunLifecycle& runs, core::EventBus& events,
                                                      ScheduleReplayRequest request)
{
    // An empty result means that no run was started, which the caller can tell apart from the
    // exception thrown on a failed start.
    if (runs.inFlight())
        co_return std::nullopt;
    runs::SendOptions options;
    options.promptOverride = request.prompt;
    options.background = true;
    // Carries the schedule's id into the run, so that its end can be matched to the schedule.
    options.scheduled = runs::ScheduledFrom{request.scheduleId, request.scheduleName, request.sourceRunId,
                                            request.occurrenceAt};
    auto sending = runs.handleSend(std::move(options));
    runs::SendOutcome outcome = co_await std::move(sending);
    // Tested before the missing run id, since a failed start must surface as an error and not pass
    // for a quiet refusal.
    if (outcome.startFailed)
        throw CoreError("start_failed", outcome.failureMessage);
    if (!outcome.runId || outcome.rejection)
        co_return std::nullopt;
    // Reached only once a run exists, so a skipped or refused occurrence is never announced as
    // started.
    if (request.notify)
        notice(events, "Scheduled run \"" + request.scheduleName + "\" started.");
    co_return outcome.runId;
}

// Takes its parameters by value, so they live in the coroutine's frame while the run is being
// started. The answer always has a `runId` key, null when nothing started.
asio::awaitable<Json> runNowMethod(Scheduler& scheduler, Json params)
{
    const std::string id = core::requireText(params, "scheduleId");
    auto running = scheduler.runNow(id);
    std::optional<std::string> runId = co_await std::move(running);
    co_return Json{{"scheduleId", id}, {"runId", runId ? Json(*runId) : Json(nullptr)}};
}

void installMethods(core::MethodRegistry& methods, storage::StorageService& storage, Scheduler& scheduler,
                    missions::MissionService& missions)
{
    // Sorted for each call, with schedules that have no fire time at the end.
    methods.add("schedules.list", [&scheduler](Json) -> asio::awaitable<Json> {
        co_return Json{{"schedules", Json(sortedByNextRun(scheduler.schedules()))}};
    });
    methods.add("schedules.create", [&scheduler](Json params) -> asio::awaitable<Json> {
        // Refuses a missing recurrence up front; the whole parameter object then goes on, as the
        // other fields are read from it.
        core::requireObject(params, "recurrence");
        co_return scheduler.createSchedule(params);
    });
    methods.add("schedules.update", [&scheduler](Json params) -> asio::awaitable<Json> {
        const std::string id = core::requireText(params, "scheduleId");
        co_return scheduler.updateSchedule(id, core::requireObject(params, "changes"));
    });
    methods.add("schedules.pause", [&scheduler](Json params) -> asio::awaitable<Json> {
        co_return scheduler.pauseSchedule(core::requireText(params, "scheduleId"));
    });
    methods.add("schedules.resume", [&scheduler](Json params) -> asio::awaitable<Json> {
        co_return scheduler.resumeSchedule(core::requireText(params, "scheduleId"));
    });
    methods.add("schedules.delete", [&scheduler](Json params) -> asio::awaitable<Json> {
        const std::string id = core::requireText(params, "scheduleId");
        scheduler.deleteSchedule(id);
        co_return Json{{"deleted", id}};
    });
    // A plain lambda that hands over to a named coroutine, so nothing needed after the wait
    // depends on the lambda's own captures.
    methods.add("schedules.runNow", [&scheduler](Json params) { return runNowMethod(scheduler, std::move(params)); });

    methods.add("missions.active", [&missions](Json) -> asio::awaitable<Json> {
        co_return Json{{"mission", missions.getActive()}};
    });
    methods.add("missions.list", [&storage](Json) -> asio::awaitable<Json> {
        co_return Json{{"missions", Json(missions::storedMissionsNewestFirst(storage))}};
    });
    // The lookup is given both the mission service and storage, and an id found through neither
    // becomes "not_found".
    methods.add("missions.get", [&storage, &missions](Json params) -> asio::awaitable<Json> {
        const std::string id = core::requireText(params, "missionId");
        auto mission = missions::findMission(missions, storage, id);
        if (!mission)
            throw CoreError("not_found", "Mission `" + id + "` not found");
        co_return *mission;
    });
    methods.add("missions.cancel", [&missions](Json) -> asio::awaitable<Json> {
        // Read before cancelling, because the answer needs the mission's id and the mission may no
        // longer be active afterwards.
        Json active = missions.getActive();
        if (!active.is_object())
            throw CoreError("rejected", "No mission is running.");
        missions.cancel();
        co_return Json{{"missionId", active.at("id")}, {"cancelled", true}};
    });
}

} // namespace

std::string missedRunsNotice(int count)
{
    return std::to_string(count) + " scheduled run" + (count == 1 ? "" : "s") +
           " missed while the app was closed. Open the Scheduled view to review.";
}

ScheduleServices::ScheduleServices(core::CoreRuntime& core, storage::StorageService& storage, runs::RunLifecycle& runs,
                                   engine::EngineHost& engine, gateway::BudgetGuard& budget,
                                   page_services::PageServiceChannel& page)
    : m_scheduler(core.executor(), storage, core.sources()),
      m_missions(missions::MissionDeps{storage, core.events(), engine, budget, core.sources()})
{
    // The callbacks capture this reference and so refer to the bus itself, not to a local of the
    // constructor. They stay valid after it returns, as long as the core lives.
    core::EventBus& events = core.events();
    m_scheduler.setReplay([&runs, &events](ScheduleReplayRequest request) {
        return replayRun(runs, events, std::move(request));
    });
    // Asks the same question as the test in replayRun, so the scheduler can learn of a run in
    // flight before it fires. That test is still needed, because a run may begin in between.
    m_scheduler.setIsBusy([&runs] { return runs.inFlight(); });
    // The first tick runs at start-up, before the page listens: the notice waits for it.
    m_scheduler.setMissedHandler([&events, &page](int count) {
        // The count is captured by value, as the notice may be sent long after this handler has
        // returned.
        page.whenAttached([&events, count] { notice(events, missedRunsNotice(count)); });
    });
    // Captures `this`, so the object must keep its address; building it behind a unique_ptr
    // ensures that even when ownership moves.
    runs.setScheduledRunEnd([this](const std::string& scheduleId, const std::string& status, const std::string& runId) {
        m_scheduler.recordRunOutcome(scheduleId, status, runId);
    });
    runs.setMissionService(&m_missions);
}

// Stops the scheduler while both members still exist. Members are destroyed in reverse order, so
// the mission service goes before the scheduler.
ScheduleServices::~ScheduleServices()
{
    m_scheduler.stop();
}

std::unique_ptr<ScheduleServices> installScheduleServices(core::CoreRuntime& core, storage::StorageService& storage,
                                                          runs::RunLifecycle& runs, engine::EngineHost& engine,
                                                          gateway::BudgetGuard& budget,
                                                          page_services::PageServiceChannel& page)
{
    auto services = std::make_unique<ScheduleServices>(core, storage, runs, engine, budget, page);
    // The registered methods refer to the two services inside the returned object, so the caller
    // must keep it for as long as methods can be called.
    installMethods(core.methods(), storage, services->scheduler(), services->missions());
    core::EventBus& events = core.events();
    // Starts after the callbacks and methods are in place, and before the page is subscribed.
    services->scheduler().start();
    // Told after every change; the page listens while its schedule views are open.
    auto relay = [&events](const std::vector<Json>& all) { events.emit(SCHEDULES_CHANGED_EVENT, Json{{"schedules", all}}); };
    // A failed subscription costs the page its change events but not the services: the error is
    // logged and the running scheduler is still returned.
    try {
        services->scheduler().subscribe(relay);
    } catch (const std::exception& e) {
        log::error(SCHEDULE_SERVICES_LOG, "subscribing the page failed: {}", e.what());
    }
    return services;
}

} // namespace zornes::schedules
