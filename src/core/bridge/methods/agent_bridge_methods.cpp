/*
 * Builds the method table by letting each group add its entries to one map, all handed the same
 * shared copy of the dependencies.
 */
#include "core/bridge/methods/agent_bridge_methods.hpp"

#include "core/bridge/methods/method_groups.hpp"

namespace zornes::bridge {

void addImmediate(BridgeMethodTable& table, const std::shared_ptr<AgentBridgeMethodDeps>& deps, const std::string& name,
                  ImmediateMethod body)
{
    // The coroutine reads `deps` and `body` through the stored closure, which must therefore
    // outlive the call.
    table[name] = [deps, body](Json params) -> boost::asio::awaitable<Json> { co_return body(*deps, params); };
}

BridgeMethodTable buildAgentBridgeMethods(AgentBridgeMethodDeps deps)
{
    auto shared = std::make_shared<AgentBridgeMethodDeps>(std::move(deps));
    BridgeMethodTable table;
    addRunMethods(table, shared);
    addModelMethods(table, shared);
    addScheduleMethods(table, shared);
    addMissionMethods(table, shared);
    return table;
}

} // namespace zornes::bridge
