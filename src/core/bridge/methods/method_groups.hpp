#pragma once
// The groups of methods `buildAgentBridgeMethods` puts into one table. Each
// method holds the shared deps. Core thread only.

#include "core/bridge/methods/agent_bridge_methods.hpp"

#include <memory>
#include <string>

namespace zornes::bridge {

void addRunMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps);
void addModelMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps);
void addScheduleMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps);
void addMissionMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps);

/// The running mission's id, else null.
Json activeMissionId(const missions::MissionService& missions);

/// A method that answers without waiting.
using ImmediateMethod = Json (*)(AgentBridgeMethodDeps& deps, const Json& params);
/// Puts `body` into the table under `name`, holding the deps.
void addImmediate(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps, const std::string& name,
                  ImmediateMethod body);

} // namespace zornes::bridge
