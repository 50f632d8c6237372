#include "core/engine/task_graph.hpp"

#include "core/foundation/result.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace zornes::engine {

namespace {

constexpr int MAX_ID_DRAWS = 8;

bool nonEmptyText(const Json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

std::string roleSlug(const std::string& role)
{
    std::string slug;
    bool inSpace = false;
    for (unsigned char c : role) {
        if (std::isspace(c)) {
            if (!inSpace)
                slug += '-';
            inSpace = true;
            continue;
        }
        inSpace = false;
        slug += static_cast<char>(std::tolower(c));
    }
    return slug;
}

std::string joinKinds()
{
    std::string out;
    for (size_t i = 0; i < OUTPUT_KINDS.size(); ++i)
        out += (i ? ", " : "") + std::string(OUTPUT_KINDS[i]);
    return out;
}

/// The first dependency cycle as "a → b → a", over the edges and every task's `depends_on`; ids known to be tasks.
std::optional<std::string> findCycle(const std::vector<TaskPtr>& tasks, const std::vector<Edge>& edges)
{
    std::unordered_map<std::string, std::vector<std::string>> next;
    for (const auto& edge : edges)
        next[edge.from].push_back(edge.to);
    for (const auto& task : tasks)
        for (const auto& dep : task->depends_on)
            next[dep].push_back(task->task_id);
    // Iterative depth-first search in plan order: 0 unvisited, 1 on the path, 2 done.
    std::unordered_map<std::string, int> mark;
    for (const auto& task : tasks) {
        if (mark[task->task_id] != 0)
            continue;
        std::vector<std::pair<std::string, size_t>> stack{{task->task_id, 0}};
        mark[task->task_id] = 1;
        while (!stack.empty()) {
            auto& [id, index] = stack.back();
            const auto& children = next[id];
            if (index == children.size()) {
                mark[id] = 2;
                stack.pop_back();
                continue;
            }
            std::string child = children[index++];
            if (mark[child] == 1) {
                auto from = std::find_if(stack.begin(), stack.end(), [&](const auto& entry) { return entry.first == child; });
                std::string path;
                for (auto it = from; it != stack.end(); ++it)
                    path += it->first + " → ";
                return path + child;
            }
            if (mark[child] == 0) {
                mark[child] = 1;
                stack.emplace_back(std::move(child), 0);
            }
        }
    }
    return std::nullopt;
}

} // namespace

ValidationResult validateTaskGraph(const std::vector<TaskPtr>& tasks, const std::vector<Edge>& edges)
{
    ValidationResult result;
    std::unordered_set<std::string> ids;
    for (const auto& task : tasks)
        ids.insert(task->task_id);
    for (const auto& task : tasks)
        for (const auto& dep : task->depends_on) {
            if (dep == task->task_id)
                result.errors.push_back("Task " + task->task_id + " depends on itself");
            else if (!ids.contains(dep))
                result.errors.push_back("Task " + task->task_id + " depends on unknown task " + dep);
        }
    for (const auto& edge : edges) {
        if (edge.from == edge.to) {
            result.errors.push_back("Self-loop edge on task " + edge.from);
            continue;
        }
        if (!ids.contains(edge.from))
            result.errors.push_back("Edge references unknown source task " + edge.from);
        if (!ids.contains(edge.to))
            result.errors.push_back("Edge references unknown target task " + edge.to);
    }
    if (result.errors.empty())
        if (auto cycle = findCycle(tasks, edges))
            result.errors.push_back("Cycle detected in task graph: " + *cycle);
    result.valid = result.errors.empty();
    return result;
}

ValidationResult validateSpawnRequest(const Json& request)
{
    ValidationResult result;
    if (!request.is_object()) {
        result.errors.push_back("Spawn request is not an object");
        result.valid = false;
        return result;
    }
    auto field = [&](const char* key) -> const Json& {
        static const Json missing;
        auto it = request.find(key);
        return it == request.end() ? missing : *it;
    };
    if (!nonEmptyText(field("role")))
        result.errors.push_back("role must be a non-empty string");
    if (!nonEmptyText(field("title")))
        result.errors.push_back("title must be a non-empty string");
    if (!nonEmptyText(field("description")))
        result.errors.push_back("description must be a non-empty string");
    const Json& priority = field("priority");
    bool integer = priority.is_number() && std::isfinite(priority.get<double>())
        && priority.get<double>() == std::floor(priority.get<double>());
    if (!integer || priority.get<double>() < 1 || priority.get<double>() > 5)
        result.errors.push_back("priority must be an integer between 1 and 5");
    const Json& output = field("output");
    if (!output.is_object())
        result.errors.push_back("output must be an object");
    else if (!output.contains("kind") || !output["kind"].is_string() || !isOutputKind(output["kind"].get<std::string>()))
        result.errors.push_back("output.kind must be one of: " + joinKinds());
    if (!field("inputs").is_object())
        result.errors.push_back("inputs must be an object");
    const Json& deps = field("depends_on");
    if (!deps.is_array())
        result.errors.push_back("depends_on must be an array");
    else if (!std::all_of(deps.begin(), deps.end(), [](const Json& d) { return nonEmptyText(d); }))
        result.errors.push_back("depends_on must contain only non-empty task id strings");
    for (const char* flag : {"allow_markovian", "allow_tools", "include_in_merge"})
        if (!field(flag).is_boolean())
            result.errors.push_back(std::string(flag) + " must be a boolean");
    result.valid = result.errors.empty();
    return result;
}

ValidationResult validatePlan(const Json& plan, const std::vector<std::string>& knownRoles)
{
    ValidationResult result;
    auto fail = [&](std::string error) { result.errors.push_back(std::move(error)); };
    if (!plan.is_object()) {
        fail("Plan is not an object");
        result.valid = false;
        return result;
    }
    if (!nonEmptyText(plan.value("run_id", Json())))
        fail("run_id must be a non-empty string");
    const Json tasks = plan.value("tasks", Json());
    if (!tasks.is_array() || tasks.empty()) {
        fail("tasks must be a non-empty array");
        result.valid = false;
        return result;
    }
    std::set<std::string> roles(knownRoles.begin(), knownRoles.end());
    if (plan.contains("agent_specs") && plan["agent_specs"].is_array())
        for (const auto& spec : plan["agent_specs"])
            if (spec.is_object() && spec.contains("role") && spec["role"].is_string())
                roles.insert(spec["role"].get<std::string>());
    std::set<std::string> seen;
    for (const auto& task : tasks) {
        if (!task.is_object() || !nonEmptyText(task.value("task_id", Json()))) {
            fail("every task must have a non-empty task_id");
            continue;
        }
        std::string id = task["task_id"].get<std::string>();
        if (!seen.insert(id).second)
            fail("duplicate task_id: " + id);
        if (!nonEmptyText(task.value("title", Json())))
            fail("task " + id + ": title must be non-empty");
        const Json output = task.value("output", Json());
        if (!output.is_object() || !output.contains("kind") || !output["kind"].is_string()
            || !isOutputKind(output["kind"].get<std::string>()))
            fail("task " + id + ": output.kind invalid");
        const Json execution = task.value("execution", Json());
        const Json role = execution.is_object() ? execution.value("agent_role", Json()) : Json();
        if (!nonEmptyText(role))
            fail("task " + id + ": execution.agent_role must be non-empty");
        else if (!roles.empty() && !roles.contains(role.get<std::string>()))
            fail("task " + id + ": unresolvable agent_role \"" + role.get<std::string>() + "\"");
        if (!task.value("depends_on", Json()).is_array())
            fail("task " + id + ": depends_on must be an array");
    }
    const Json constraints = plan.value("constraints", Json());
    const Json maxAgents = constraints.is_object() ? constraints.value("max_agents", Json()) : Json();
    if (!maxAgents.is_number() || maxAgents.get<double>() < static_cast<double>(tasks.size())) {
        std::string shown = maxAgents.is_number() ? maxAgents.dump() : maxAgents.is_null() ? "undefined" : maxAgents.dump();
        fail("constraints.max_agents (" + shown + ") must be >= task count (" + std::to_string(tasks.size()) + ")");
    }
    result.valid = result.errors.empty();
    return result;
}

AppendResult appendDynamicTasks(const Plan& plan, const std::vector<Json>& requests, const RoleRegistry& roles,
    const AppendCaps& caps, const Sources& sources, int64_t minTokensPerCall)
{
    AppendResult result;
    result.plan = plan;
    auto refuse = [&](std::string error) {
        AppendResult refused;
        refused.plan = plan;
        refused.error = std::move(error);
        return refused;
    };
    const auto n = static_cast<int64_t>(requests.size());
    if (caps.spawnedSoFar + n > caps.maxSpawns)
        return refuse("max_dynamic_spawns_per_run exceeded");
    if (static_cast<int64_t>(plan.tasks.size()) + n > caps.maxAgents)
        return refuse("max_agents exceeded");

    Plan next = plan;
    for (size_t index = 0; index < requests.size(); ++index) {
        const Json& request = requests[index];
        auto check = validateSpawnRequest(request);
        if (!check.valid)
            return refuse("Invalid spawn request: " + check.errors.front());
        SpawnRequest r = spawnRequestFromJson(request);
        auto task = std::make_shared<TaskSpec>();
        // Ids are unique within a plan: a random tail that is taken is drawn again.
        const std::string stem = "task-" + roleSlug(r.role) + "-" + std::to_string(index) + "-";
        task->task_id = stem + randomBase36(sources, 4);
        for (int draw = 0; next.findTask(task->task_id) && draw < MAX_ID_DRAWS; ++draw)
            task->task_id = stem + randomBase36(sources, 4);
        for (int extra = 1; next.findTask(task->task_id); ++extra)
            task->task_id = stem + randomBase36(sources, 4) + "-" + std::to_string(extra);

        std::optional<AgentSpec> spec = roles ? roles(r.role) : std::nullopt;
        if (!spec)
            if (const AgentSpec* planned = next.agentSpecFor(r.role))
                spec = *planned;
        if (!spec)
            return refuse("Unknown dynamic role: " + r.role);
        if (!next.agentSpecFor(r.role)) {
            AgentSpec copy = *spec;
            copy.max_tokens_per_call = std::max(copy.max_tokens_per_call, std::max<int64_t>(1024, minTokensPerCall));
            next.agent_specs.push_back(copy);
        }

        task->title = r.title;
        task->description = r.description;
        task->output.kind = r.output.kind;
        task->output.schema_id = r.output.schema_id;
        task->inputs = r.inputs;
        task->execution = TaskExecution{r.role, r.priority, r.allow_markovian, r.allow_tools};
        task->depends_on = r.depends_on;
        for (const auto& dep : r.depends_on) {
            Edge edge{dep, task->task_id};
            next.edges.push_back(edge);
            result.addedEdges.push_back(edge);
        }
        next.tasks.push_back(task);
        result.addedTaskIds.push_back(task->task_id);
        result.addedSpecs.push_back(task);
    }
    auto graph = validateTaskGraph(next.tasks, next.edges);
    if (!graph.valid)
        return refuse("Graph validation failed: " + graph.errors.front());
    result.plan = std::move(next);
    return result;
}

void requireRunnablePlan(const Plan& plan)
{
    auto check = validateTaskGraph(plan.tasks, plan.edges);
    if (check.valid)
        return;
    std::string text = "The plan cannot run: ";
    for (size_t i = 0; i < check.errors.size(); ++i)
        text += (i ? "; " : "") + check.errors[i];
    throw CoreError("invalid_plan", text + ".");
}

Json wireRequestToTasks(const Json& request, const Plan& plan, const Blackboard& blackboard)
{
    if (!request.is_object() || !request.contains("depends_on") || !request["depends_on"].is_array())
        return request;
    auto toTaskId = [&](const std::string& ref) -> std::optional<std::string> {
        if (plan.findTask(ref))
            return ref;
        for (const auto& [key, artifact] : blackboard)
            if (artifact.id == ref)
                return plan.findTask(key) ? std::optional<std::string>(key) : std::nullopt;
        return std::nullopt;
    };
    Json wired = request;
    Json deps = Json::array();
    for (const auto& dep : request["depends_on"]) {
        if (!dep.is_string()) {
            deps.push_back(dep);
            continue;
        }
        std::string ref = dep.get<std::string>();
        if (reserved::isReservedKey(ref))
            continue;
        auto id = toTaskId(ref);
        if (!id) {
            deps.push_back(dep);
            continue;
        }
        if (std::find(deps.begin(), deps.end(), Json(*id)) == deps.end())
            deps.push_back(*id);
    }
    wired["depends_on"] = deps;
    if (wired.contains("inputs") && wired["inputs"].is_object() && wired["inputs"].contains("from_blackboard")
        && wired["inputs"]["from_blackboard"].is_array()) {
        Json keys = Json::array();
        for (const auto& key : wired["inputs"]["from_blackboard"]) {
            if (key.is_string() && !reserved::isReservedKey(key.get<std::string>()) && !blackboard.contains(key.get<std::string>()))
                if (auto id = toTaskId(key.get<std::string>())) {
                    keys.push_back(*id);
                    continue;
                }
            keys.push_back(key);
        }
        wired["inputs"]["from_blackboard"] = keys;
    }
    return wired;
}

} // namespace zornes::engine
