#pragma once
// The agent tools offered to tool-calling models: the table of the 24 tool
// declarations (name, description, JSON-schema parameters), the schema of a
// reference to an attached file, and `getActiveTools`, which keeps the tools
// usable where the core runs. Pure values; any thread.

#include "core/foundation/json.hpp"
#include "core/gateway/gateway_types.hpp"

#include <vector>

namespace zornes::tools {

/// The schema of a reference to an attached file inside a tool's arguments.
Json ToolFileRef();

/// What the environment supports; the desktop has no Node container and does web retrieval.
struct ToolEnvironment {
    bool nodeContainerSupported = false;
    bool webRetrievalSupported = true;
};

/// Every declaration, in table order (24).
const std::vector<gateway::ToolDeclaration>& allToolDeclarations();

/// Fresh copies of the declarations usable in `environment`, in table order.
std::vector<gateway::ToolDeclaration> getActiveTools(ToolEnvironment environment = {});

} // namespace zornes::tools
