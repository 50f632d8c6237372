#include "core/bridge/methods/agent_bridge_methods.hpp"

#include "core/bridge/methods/method_groups.hpp"

namespace zornes::bridge {

BridgeMethodTable buildAgentBridgeMethods(AgentBridgeMethodDeps deps)
{
    auto shared = std::make_shared<AgentBridgeMethodDeps>(std::move(deps));
    BridgeMethodTable table;
    addRunMethods(table, shared);
    addModelMethods(table, shared);
    // The schedules ("schedule.list", "schedule.create", "schedule.pause", "schedule.resume",
    // "schedule.delete", "schedule.run_now") and missions ("mission.list", "mission.get",
    // "mission.cancel") join this table here, from the scheduler and the mission service.
    return table;
}

} // namespace zornes::bridge
