/*
 * Registers the handlers that start, control and inspect runs, and ties each started run to an
 * entry in the host's `m_active` map. "engine.run" checks the plan, stores a cancel source in that
 * map and spawns `runInBackground` detached, so the caller gets the run id at once and learns the
 * outcome from an event. The background coroutine awaits the service, drains the live feed,
 * removes the entry and then announces the end. Pause, resume, toggle and steering pass one gate,
 * act on the run control and answer with its snapshot. The handlers hold the host and the event
 * bus by reference, so both must outlive them.
 */
#include "core/engine/engine_methods.hpp"

#include "core/engine/task_graph.hpp"
#include "core/engine/zorne_scheduler.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/method_params.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace zornes::engine {

namespace asio = boost::asio;

namespace {

using core::requireText;

/// The run id of a pause, resume or steering call, refused unless that run is in flight and planned.
std::string requireControllable(const EngineHost& host, const Json& params)
{
    std::string runId = requireText(params, "runId");
    // Planning and not in flight share this one error code; only the text tells them apart.
    if (auto reason = host.whyNotControllable(runId))
        throw CoreError("not_in_flight", *reason);
    return runId;
}

} // namespace

asio::awaitable<void> runInBackground(EngineHost& host, core::EventBus& events, std::string runId, Plan plan,
    std::string prompt, RunSpawnOptions spawn, RunOptions options, std::shared_ptr<LiveViewFeed> feed)
{
    // Stays empty when the run throws, which later picks the event. A catch block cannot hold a
    // co_await, so the failure text is carried out of it and the feed is awaited afterwards.
    std::optional<RunResult> result;
    std::string failure;
    try {
        result = co_await host.service().run(std::move(plan), prompt, spawn, std::move(options));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The last live state is told before the run's end.
    feed->flush();
    co_await feed->join();
    // Erased before the event goes out, so a listener that starts the same run id again is not
    // refused as busy.
    host.m_active.erase(runId);
    if (result) {
        events.emit("engine.finished", Json{{"runId", runId}, {"result", toJson(*result)}});
    } else {
        log::error("[ZorneService]", "run {} failed: {}", runId, failure);
        events.emit("engine.failed", Json{{"runId", runId}, {"error", failure}});
    }
}

// `m_control` is bound from `deps` before `deps` is moved into the service. Members initialize in
// declaration order, so `m_control` must stay declared ahead of `m_service`.
EngineHost::EngineHost(EngineDeps deps, ZorneSettingsStore& settings)
    : m_control(deps.control), m_settings(settings), m_service(std::move(deps))
{
}

// Also finds runs still being planned, since `trackPlanning` enters them in the same map; that is
// what lets "runs.cancel" reach them.
CancelSignal EngineHost::activeRun(const std::string& runId) const
{
    auto it = m_active.find(runId);
    return it == m_active.end() ? nullptr : it->second;
}

std::optional<std::string> EngineHost::whyNotControllable(const std::string& runId) const
{
    // Asked first because a run being planned is in `m_active` too and would otherwise pass as
    // controllable.
    if (m_planning.contains(runId))
        return "Run " + runId + " is still being planned — pause and steering open once its tasks start.";
    if (!m_active.contains(runId))
        return "Run " + runId + " is not in flight — only the run in flight can be paused, resumed or steered.";
    return std::nullopt;
}

void installEngineMethods(core::MethodRegistry& methods, core::EventBus& events, EngineHost& host,
    std::chrono::milliseconds liveFrame)
{
    // Both change events carry an empty object, so a listener has to read the new state through
    // the matching method.
    host.control().subscribe([&events] { events.emit("runControl.changed", Json::object()); });
    host.settings().subscribe([&events] { events.emit("settings.zorne.changed", Json::object()); });

    methods.add("engine.run", [&host, &events, liveFrame](Json params) -> asio::awaitable<Json> {
        Plan plan = planFromJson(core::requireObject(params, "plan"));
        if (plan.run_id.empty())
            core::badParam("run_id", "must be a non-empty text", "plan.");
        requireRunnablePlan(plan);
        if (host.activeRun(plan.run_id))
            throw CoreError("busy", "Run " + plan.run_id + " is already in flight");
        std::string prompt = core::optionalText(params, "prompt").value_or("");
        auto spawnOptions = core::optionalObject(params, "spawnOptions");
        RunSpawnOptions spawn = spawnOptions ? runSpawnOptionsFromJson(*spawnOptions) : RunSpawnOptions{true, 5};
        // Without "resume" the option stays empty; a sent one may lack either half, which is then
        // read from an empty object.
        std::optional<ResumeState> resume;
        if (auto sent = core::optionalObject(params, "resume"))
            resume = ResumeState{
                taskStatesFromJson(core::optionalObject(*sent, "taskStates", "resume.").value_or(Json::object())),
                blackboardFromJson(core::optionalObject(*sent, "blackboard", "resume.").value_or(Json::object()))};

        auto signal = CancelSource::create();
        // Copied because the plan is moved into the coroutine below, while the reply still needs
        // the id.
        const std::string runId = plan.run_id;
        // Entered only after the parameters are parsed, so a bad one leaves no entry that would
        // make the id look busy. Nothing waits between the busy check and this line, so two calls
        // cannot both claim the id.
        host.m_active[runId] = signal;
        RunOptions options;
        options.signal = signal;
        options.resume = std::move(resume);
        auto executor = co_await asio::this_coro::executor;
        auto feed = std::make_shared<LiveViewFeed>(executor, runId,
            [&events](const Json& data) { events.emit("engine.live", data); }, liveFrame);
        options.onUpdate = [feed](const LiveRunView& view) { feed->offer(view); };
        asio::co_spawn(executor,
            runInBackground(host, events, runId, std::move(plan), prompt, spawn, std::move(options), feed),
            asio::detached);
        co_return Json{{"runId", runId}};
    });

    // An unknown run is not an error but answers false. True means the cancel was signalled, not
    // that the run has ended; its entry stays until the run winds down.
    methods.add("runs.cancel", [&host](Json params) -> asio::awaitable<Json> {
        auto signal = host.activeRun(requireText(params, "runId"));
        if (signal)
            signal->cancel("Aborted");
        co_return Json{{"cancelled", static_cast<bool>(signal)}};
    });
    methods.add("runs.pause", [&host](Json params) -> asio::awaitable<Json> {
        std::string runId = requireControllable(host, params);
        host.control().pause(runId);
        co_return host.control().snapshot(runId);
    });
    methods.add("runs.resume", [&host](Json params) -> asio::awaitable<Json> {
        std::string runId = requireControllable(host, params);
        host.control().resume(runId);
        co_return host.control().snapshot(runId);
    });
    methods.add("runs.togglePause", [&host](Json params) -> asio::awaitable<Json> {
        std::string runId = requireControllable(host, params);
        host.control().togglePause(runId);
        co_return host.control().snapshot(runId);
    });
    methods.add("runs.steer", [&host](Json params) -> asio::awaitable<Json> {
        std::string text = requireText(params, "text");
        std::string runId = requireControllable(host, params);
        host.control().injectDirective(runId, text);
        co_return host.control().snapshot(runId);
    });
    // Skips the controllable check, so the snapshot can be asked for a run that is not in flight.
    methods.add("runs.directives", [&host](Json params) -> asio::awaitable<Json> {
        co_return host.control().snapshot(requireText(params, "runId"));
    });

    methods.add("settings.zorne.get", [&host](Json) -> asio::awaitable<Json> { co_return toJson(host.settings().snapshot()); });
    methods.add("settings.zorne.patch", [&host](Json params) -> asio::awaitable<Json> {
        auto saved = host.settings().patch(params);
        if (saved.has_error())
            throw CoreError(saved.error());
        co_return toJson(*saved);
    });
    methods.add("settings.zorne.reset", [&host](Json) -> asio::awaitable<Json> {
        auto saved = host.settings().reset();
        if (saved.has_error())
            throw CoreError(saved.error());
        co_return toJson(*saved);
    });

    // Works on a scheduler built for this call alone, so the plan need not be started and no run
    // is touched.
    methods.add("engine.levels", [](Json params) -> asio::awaitable<Json> {
        ZorneScheduler scheduler(planFromJson(core::requireObject(params, "plan")));
        co_return Json{{"order", scheduler.topologicalSort()}, {"levels", scheduler.analyzeParallelismLevels()}};
    });
}

} // namespace zornes::engine
