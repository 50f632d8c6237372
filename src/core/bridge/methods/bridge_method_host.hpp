#pragma once
// Puts the agent bridge's whole method table into the bridge client for as
// long as it lives: the runs, artifacts, models, schedules and missions
// methods and the main screen's four, over one `LiveRuns` whose events go out
// through the client, and relays the missions' progress reports to the
// client's event stream as "mission.progress". Core thread only.

#include "core/bridge/agent_bridge_client.hpp"
#include "core/bridge/methods/agent_bridge_methods.hpp"
#include "core/bridge/methods/live_runs.hpp"
#include "core/engine/engine_methods.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/worker_pool.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zornes::bridge {

/// The services the bridge methods read and steer.
struct BridgeServices {
    storage::StorageService& storage;
    runs::RunLifecycle& lifecycle;
    engine::EngineHost& engine;
    gateway::ModelRegistry& models;
    schedules::Scheduler& scheduler;
    missions::MissionService& missions;
    bool webResearch = false;
    std::string appVersion;
    Sources sources;
};

class BridgeMethodHost {
public:
    /// Registers every method with `client`; `events` carries the lifecycle's progress and the routing event.
    BridgeMethodHost(AgentBridge& client, core::EventBus& events, BridgeServices services);
    /// Removes the methods again.
    ~BridgeMethodHost();
    BridgeMethodHost(const BridgeMethodHost&) = delete;
    BridgeMethodHost& operator=(const BridgeMethodHost&) = delete;

    LiveRuns& live() { return m_live; }
    /// The pool the reads of stored runs and artifacts decode on.
    core::WorkerPool& readers() { return *m_readers; }
    /// The whole table, as registered.
    const BridgeMethodTable& table() const { return m_table; }

private:
    LiveRuns m_live;
    std::shared_ptr<core::WorkerPool> m_readers = std::make_shared<core::WorkerPool>(2);
    BridgeMethodTable m_table;
    std::function<void()> m_unregister;
    core::EventBus::Unsubscribe m_stopMissionRelay;
};

} // namespace zornes::bridge
