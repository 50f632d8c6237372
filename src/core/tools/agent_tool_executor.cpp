#include "core/tools/agent_tool_executor.hpp"

#include "core/foundation/bounded_json.hpp"
#include "core/foundation/result.hpp"

namespace zornes::tools {

namespace {

/// Arguments the model's wire could not read arrive as {__raw_arguments__, __parse_error__}: say so, naming why.
void refuseUnreadableArguments(const gateway::ToolTask& task)
{
    const Json& payload = task.payload;
    if (!payload.is_object() || !payload.value("__parse_error__", false))
        return;
    const Json raw = payload.value("__raw_arguments__", Json(""));
    auto parsed = parseBoundedJson(raw.is_string() ? raw.get_ref<const std::string&>() : std::string());
    const std::string reason = parsed ? std::string("not an object") : parsed.error().message;
    throw CoreError("bad_arguments", "The arguments of " + task.type + " are not valid JSON (" + reason +
                                         "), so nothing was run. Call it again with the arguments as one complete "
                                         "JSON object.");
}

} // namespace

boost::asio::awaitable<gateway::ToolOutput> AgentToolExecutor::executeTask(gateway::ToolTask task)
{
    auto found = m_operations.find(task.type);
    if (found == m_operations.end())
        throw CoreError("unsupported_task", "Unsupported task type: " + task.type);
    refuseUnreadableArguments(task);
    // Named step: GCC 12 destroys temporaries made inside a co_await expression twice.
    auto running = found->second(std::move(task.payload), std::move(task.signal));
    co_return co_await std::move(running);
}

} // namespace zornes::tools
