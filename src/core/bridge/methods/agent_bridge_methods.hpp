#pragma once
// The methods outside agents call through the agent bridge, built from the
// services they read and steer: runs and artifacts ("run.list", "run.get",
// "run.report", "run.artifacts", "artifact.get", "run.pause", "run.resume",
// "run.steer") and models ("models.list", "models.set"), plus the main
// screen's four ("app.info", "run.start", "run.cancel", "run.continue"),
// which touch the run in flight. Every method reads its params with the
// bridge's argument readers. Core thread only.

#include "core/bridge/agent_bridge_client.hpp"
#include "core/bridge/methods/live_runs.hpp"
#include "core/engine/run_control.hpp"
#include "core/foundation/sources.hpp"
#include "core/foundation/storage/storage_service.hpp"
#include "core/gateway/registry/model_registry.hpp"
#include "core/runs/run_lifecycle.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zornes::bridge {

using BridgeMethodTable = std::map<std::string, BridgeMethod>;

struct AgentBridgeMethodDeps {
    storage::StorageService& storage;
    engine::RunControl& runControl;
    gateway::ModelRegistry& models;
    GetLive getLive;
    /// Told after the routing changed (raises "quelt:model-routing-changed").
    std::function<void()> onRoutingChanged;
    Sources sources;
};

/// The runs, artifacts and models methods.
BridgeMethodTable buildAgentBridgeMethods(AgentBridgeMethodDeps deps);

struct MainScreenMethodDeps {
    runs::RunLifecycle& lifecycle;
    LiveRuns& live;
    storage::StorageService& storage;
    gateway::ModelRegistry& models;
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
