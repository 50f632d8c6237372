#include "core/tools/agent_tool_executor.hpp"

#include "core/foundation/result.hpp"

namespace zornes::tools {

boost::asio::awaitable<gateway::ToolOutput> AgentToolExecutor::executeTask(gateway::ToolTask task)
{
    auto found = m_operations.find(task.type);
    if (found == m_operations.end())
        throw CoreError("unsupported_task", "Unsupported task type: " + task.type);
    // Named step: GCC 12 destroys temporaries made inside a co_await expression twice.
    auto running = found->second(std::move(task.payload), std::move(task.signal));
    co_return co_await std::move(running);
}

} // namespace zornes::tools
