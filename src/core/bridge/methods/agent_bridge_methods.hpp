#pragma once
// The methods outside agents call through the agent bridge, built from the
// services they read and steer: runs and artifacts ("run.list", "run.get",
// "run.report", "run.artifacts", "artifact.get", "run.pause", "run.resume",
// "run.steer"), models ("models.list", "models.set"), schedules
// ("schedule.list", "schedule.create", "schedule.pause", "schedule.resume",
// "schedule.delete", "schedule.run_now") and missions ("mission.list",
// "mission.get", "mission.cancel"), plus the main screen's four ("app.info",
// "run.start", "run.cancel", "run.continue"), which touch the run in flight.
// Every method reads its params with the bridge's argument readers. Core
// thread only; the reads of stored runs and artifacts decode on `readers`.

#include "core/bridge/agent_bridge_client.hpp"
#include "core/bridge/methods/live_runs.hpp"
#include "core/engine/run_control.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/missions/mission_service.hpp"
#include "core/runs/run_lifecycle.hpp"
#include "core/schedules/scheduler.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zornes::bridge {

using BridgeMethodTable = std::map<std::string, BridgeMethod>;

struct AgentBridgeMethodDeps {
    storage::StorageService& storage;
    engine::RunControl& runControl;
    gateway::ModelRegistry& models;
    schedules::Scheduler& scheduler;
    missions::MissionService& missions;
    GetLive getLive;
    /// Told after the routing changed (raises "quelt:model-routing-changed").
    std::function<void()> onRoutingChanged;
    Sources sources;
    /// Decodes the stored runs and artifacts the reads answer from, away from the core thread.
    std::shared_ptr<core::WorkerPool> readers;
};

/// The runs, artifacts, models, schedules and missions methods.
BridgeMethodTable buildAgentBridgeMethods(AgentBridgeMethodDeps deps);

struct MainScreenMethodDeps {
    runs::RunLifecycle& lifecycle;
    LiveRuns& live;
    storage::StorageService& storage;
    gateway::ModelRegistry& models;
    missions::MissionService& missions;
    /// The run setting `variantMax`, read at the call.
    std::function<int64_t()> variantMax;
    bool webResearch = false;
    std::string appVersion;
    /// The registered method names, sorted.
    std::function<std::vector<std::string>()> methodNames;
    Sources sources;
};

/// "app.info", "run.start", "run.cancel" and "run.continue".
BridgeMethodTable buildMainScreenMethods(MainScreenMethodDeps deps);

} // namespace zornes::bridge
