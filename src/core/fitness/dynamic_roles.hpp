#pragma once
// The specialist roles a running plan may gain (DYNAMIC_ROLES), with the model
// binding each gets when the plan has none for it, the output they write
// and the spawn reasons they answer. One table for the application. Pure; any thread.

#include "core/engine/run_types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::fitness {

struct DynamicRoleDefinition {
    std::string role;
    engine::AgentSpec spec;
    std::string defaultOutputSchemaId;
    std::string defaultOutputKind;
    std::vector<std::string> triggers;
};

/// The six roles, in table order.
const std::vector<DynamicRoleDefinition>& DYNAMIC_ROLES();

/// The role's definition, or none for a role that is not dynamic.
std::optional<DynamicRoleDefinition> getDefinition(std::string_view role);

/// The role's model binding, or none.
std::optional<engine::AgentSpec> getAgentSpec(std::string_view role);

} // namespace zornes::fitness
