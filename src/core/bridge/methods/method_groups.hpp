#pragma once
// The groups of methods `buildAgentBridgeMethods` puts into one table. Each
// method holds the shared deps. Core thread only.

#include "core/bridge/methods/agent_bridge_methods.hpp"

#include <memory>

namespace zornes::bridge {

void addRunMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps);
void addModelMethods(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps);

} // namespace zornes::bridge
