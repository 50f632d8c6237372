#pragma once
// The engine's core methods and events, for the page and the agent bridge:
// start a plan ("engine.run"), pause, resume, toggle, steer, read directives
// and cancel a run ("runs.*"), the run settings ("settings.zorne.*") and the
// parallelism levels of a plan ("engine.levels"). Events: "engine.live"
// (a LiveViewFeed's: {runId, view} first, then {runId, changes}, at most one
// a frame, the last before the run's end), "engine.finished", "engine.failed",
// "runControl.changed" and "settings.zorne.changed". Core thread only.

#include "core/engine/live_view_feed.hpp"
#include "core/engine/zorne_service.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/method_registry.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zornes::engine {

/// Owns the runs in flight: each has its own cancel source.
class EngineHost {
public:
    EngineHost(EngineDeps deps, ZorneSettingsStore& settings);

    ZorneService& service() { return m_service; }
    RunControl& control() { return m_control; }
    ZorneSettingsStore& settings() { return m_settings; }
    /// The cancel source of a run in flight, or null.
    CancelSignal activeRun(const std::string& runId) const;
    bool anyRunActive() const { return !m_active.empty(); }
    /// Makes a run whose plan is still being built answer "runs.cancel"; pause and steering are refused
    /// until `trackRun` hands it to the engine.
    void trackPlanning(const std::string& runId, CancelSignal signal)
    {
        m_active[runId] = std::move(signal);
        m_planning.insert(runId);
    }
    /// Makes a run driven elsewhere (the main screen's run driver) answer "runs.cancel", pause and steering.
    void trackRun(const std::string& runId, CancelSignal signal)
    {
        m_active[runId] = std::move(signal);
        m_planning.erase(runId);
    }
    void untrackRun(const std::string& runId)
    {
        m_active.erase(runId);
        m_planning.erase(runId);
    }
    /// Why pause, resume and steering cannot act on the run now (not in flight, still planned), or nothing.
    std::optional<std::string> whyNotControllable(const std::string& runId) const;

private:
    friend void installEngineMethods(core::MethodRegistry&, core::EventBus&, EngineHost&, std::chrono::milliseconds);
    friend boost::asio::awaitable<void> runInBackground(EngineHost&, core::EventBus&, std::string, Plan, std::string,
        RunSpawnOptions, RunOptions, std::shared_ptr<LiveViewFeed>);

    RunControl& m_control;
    ZorneSettingsStore& m_settings;
    ZorneService m_service;
    std::map<std::string, CancelSignal> m_active;
    std::set<std::string> m_planning;
};

/// Runs one started plan, whose live views go to `feed`, and announces its end (a named coroutine: GCC 12
/// mishandles lambda coroutines with moved captures spawned from inside a coroutine).
boost::asio::awaitable<void> runInBackground(EngineHost& host, core::EventBus& events, std::string runId, Plan plan,
    std::string prompt, RunSpawnOptions spawn, RunOptions options, std::shared_ptr<LiveViewFeed> feed);

/// Registers the engine's methods and forwards its changes as events; a run's live events come at most
/// once per `liveFrame`.
void installEngineMethods(core::MethodRegistry& methods, core::EventBus& events, EngineHost& host,
    std::chrono::milliseconds liveFrame = LIVE_FRAME);

} // namespace zornes::engine
