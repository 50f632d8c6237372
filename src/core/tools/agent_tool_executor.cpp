#include "core/tools/agent_tool_executor.hpp"

#include "core/foundation/bounded_json.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/result.hpp"
#include "core/tools/tool_declarations.hpp"

#include <algorithm>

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

/// The arguments `task`'s declaration lists as required that the call left out (absent or null). The
/// CSV tools also read their data from an undeclared `csvData`, which stands in for `csvContent`.
std::vector<std::string> missingRequired(const gateway::ToolTask& task)
{
    const auto& declarations = allToolDeclarations();
    auto declaration = std::find_if(declarations.begin(), declarations.end(),
                                    [&](const gateway::ToolDeclaration& d) { return d.name == task.type; });
    std::vector<std::string> missing;
    if (declaration == declarations.end())
        return missing;
    const auto given = [&](std::string_view name) {
        const Json* value = fieldOf(task.payload, name);
        return value && !value->is_null();
    };
    for (const Json& name : declaration->parameters.value("required", Json::array())) {
        if (!name.is_string())
            continue;
        const std::string& key = name.get_ref<const std::string&>();
        if (!given(key) && !(key == "csvContent" && given("csvData")))
            missing.push_back(key);
    }
    return missing;
}

void refuseMissingRequired(const gateway::ToolTask& task)
{
    std::vector<std::string> missing = missingRequired(task);
    if (missing.empty())
        return;
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i)
        names += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + ("\"" + missing[i] + "\"");
    const bool one = missing.size() == 1;
    throw CoreError("bad_arguments", std::string(one ? "The argument " : "The arguments ") + names +
                                         (one ? " is" : " are") + " missing: " + task.type + " needs " +
                                         (one ? "it" : "them") + ", so nothing was run.");
}

} // namespace

boost::asio::awaitable<gateway::ToolOutput> AgentToolExecutor::executeTask(gateway::ToolTask task)
{
    auto found = m_operations.find(task.type);
    if (found == m_operations.end())
        throw CoreError("unsupported_task", "Unsupported task type: " + task.type);
    refuseUnreadableArguments(task);
    refuseMissingRequired(task);
    // Named step: GCC 12 destroys temporaries made inside a co_await expression twice.
    auto running = found->second(std::move(task.payload), std::move(task.signal));
    co_return co_await std::move(running);
}

} // namespace zornes::tools
