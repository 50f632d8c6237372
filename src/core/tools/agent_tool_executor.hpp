#pragma once
// The agent tool executor: turns one tool call into the operation of that
// tool's name in a `ToolOperations` table and gives back its output. It keeps
// no state and catches nothing: a failing operation's error reaches the tool
// loop, which hands its text to the model. Core thread only.

#include "core/gateway/tools/tool_executor.hpp"
#include "core/tools/tool_operation.hpp"

namespace zornes::tools {

class AgentToolExecutor : public gateway::ToolExecutor {
public:
    explicit AgentToolExecutor(ToolOperations operations = {}) : m_operations(std::move(operations)) {}

    /// The table the tool groups add their operations to (before the first call).
    ToolOperations& operations() { return m_operations; }

    /// Runs the operation named `task.type`; an unknown name throws "Unsupported task type: " + type,
    /// arguments that arrived unreadable (cut off, or nested too deeply) throw an error saying so, and a
    /// call without the arguments its declaration requires throws one naming them; nothing runs then.
    boost::asio::awaitable<gateway::ToolOutput> executeTask(gateway::ToolTask task) override;

private:
    ToolOperations m_operations;
};

} // namespace zornes::tools
