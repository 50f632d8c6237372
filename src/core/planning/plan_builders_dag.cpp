// The model-written task graph: one planner call, a lenient read of its JSON,
// the whole graph rejected on the first bad task, then the plan and graph checks.

#include "core/engine/task_graph.hpp"
#include "core/foundation/logger.hpp"
#include "core/planning/lenient_json.hpp"
#include "core/planning/plan_builders.hpp"
#include "core/planning/text_rules.hpp"

#include <algorithm>
#include <cmath>

namespace zornes::planning {

namespace {

// Null, numbers and other non-strings all read as empty text, so one emptiness test covers a field
// that is absent, of the wrong type or blank.
std::string trimmedText(const Json& value)
{
    return value.is_string() ? jsTrim(value.get<std::string>()) : std::string();
}

// Copies the fallback plan out of the input and leaves usedPlanner false, which tells buildRunPlan
// to keep the plan it already has.
PlanDagResult fallback(const PlanDagInput& input, std::string reason)
{
    return PlanDagResult{input.fallbackPlan, false, std::move(reason)};
}

/// Ids the run driver keeps for its own blackboard entries.
bool isReservedTaskId(const std::string& id)
{
    return engine::reserved::isReservedKey(id) || id == engine::reserved::MERGE_TASK_ID ||
           id == engine::reserved::SYNTHESIS_TASK_ID || id == engine::reserved::FORAGE_TASK_ID;
}

} // namespace

// Builds the plan in one pass over the tasks. A return through fallback drops everything built so
// far, so a partly read graph never reaches the caller.
PlanDagResult planFromDagReply(const PlanDagInput& input, const std::string& reply)
{
    auto object = readJsonObjectReply(reply);
    if (!object || !object->is_object() || !object->contains("tasks") || !(*object)["tasks"].is_array() ||
        (*object)["tasks"].empty())
        return fallback(input, "planner returned no tasks");

    engine::Plan plan;
    plan.run_id = input.runId;
    std::vector<std::string> roles;
    for (const Json& raw : (*object)["tasks"]) {
        // An entry that is not an object becomes an empty one, so it fails the id and role test
        // below and rejects the graph instead of being skipped.
        const Json& item = raw.is_object() ? raw : Json::object();
        std::string id = trimmedText(item.value("task_id", Json()));
        std::string role = trimmedText(item.value("role", Json()));
        if (id.empty() || role.empty())
            return fallback(input, "task missing task_id or role");
        if (isReservedTaskId(id))
            return fallback(input, "invalid plan: task_id " + id + " is reserved");
        auto task = std::make_shared<engine::TaskSpec>();
        task->task_id = id;
        std::string kind = trimmedText(item.value("output_kind", Json()));
        // An unknown or missing kind is no reason to reject the graph; the task becomes markdown.
        task->output.kind = engine::isOutputKind(kind) ? kind : "markdown";
        task->output.max_tokens = input.maxTokensPerCall;
        std::vector<std::string> deps;
        if (item.contains("depends_on") && item["depends_on"].is_array()) {
            for (const Json& dep : item["depends_on"]) {
                std::string d = trimmedText(dep);
                if (!d.empty())
                    deps.push_back(d);
            }
        }
        int priority = 3;
        if (const Json& p = item.value("priority", Json()); p.is_number()) {
            double value = p.get<double>();
            // The range is tested before rounding, and halves round up: 2.5 gives 3 and 4.5 gives
            // 5, while 0.6 or 5.2 is out of range and leaves the default 3.
            if (value >= 1 && value <= 5)
                priority = static_cast<int>(std::floor(value + 0.5));
        }
        std::string title = trimmedText(item.value("title", Json()));
        task->title = title.empty() ? id : title;
        task->description = trimmedText(item.value("description", Json()));
        task->inputs.from_user_prompt = true;
        // The same list feeds the blackboard inputs, depends_on and the edges below. Keep the
        // three in step, or a task would wait for other results than it reads.
        task->inputs.from_blackboard = deps;
        task->execution.agent_role = role;
        // The two flags default in opposite directions: this one is off only for a JSON false, and
        // tools are on only for a JSON true, so the string "true" leaves tools off.
        task->execution.allow_markovian = !(item.value("allow_markovian", Json()) == Json(false));
        task->execution.allow_tools = item.value("allow_tools", Json()) == Json(true);
        task->execution.priority = priority;
        task->depends_on = deps;
        // An edge names the dependency first and the dependent task second.
        for (const auto& d : deps)
            plan.edges.push_back({d, id});
        plan.tasks.push_back(task);
        // The first task with a role adds its agent spec, and later ones share it. The collected
        // roles are also what validatePlan receives below.
        if (std::find(roles.begin(), roles.end(), role) == roles.end()) {
            roles.push_back(role);
            plan.agent_specs.push_back({role, input.defaultProvider, input.defaultModel, input.maxTokensPerCall});
        }
    }
    // With a fallback limit of 15, six tasks keep 15, since 6 + 5 is only 11, while twelve tasks
    // raise it to 17.
    plan.constraints.max_agents =
        std::max<int64_t>(input.fallbackPlan.constraints.max_agents, static_cast<int64_t>(plan.tasks.size()) + 5);

    auto planCheck = engine::validatePlan(engine::toJson(plan), roles);
    if (!planCheck.valid)
        return fallback(input, "invalid plan: " + (planCheck.errors.empty() ? std::string() : planCheck.errors.front()));
    auto graphCheck = engine::validateTaskGraph(plan.tasks, plan.edges);
    if (!graphCheck.valid)
        return fallback(input, "invalid graph: " + (graphCheck.errors.empty() ? std::string() : graphCheck.errors.front()));
    return PlanDagResult{std::move(plan), true, std::nullopt};
}

boost::asio::awaitable<PlanDagResult> planDag(PlanDagInput input)
{
    std::string reply;
    try {
        // A failed model call becomes a fallback reason here, so the caller's run continues with
        // the flat plan.
        reply = co_await input.generate("User request:\n" + input.userPrompt,
                                        input.systemPromptOverride.value_or(DAG_PLANNER_PROMPT), "ARCHITECT");
    } catch (const std::exception& e) {
        co_return fallback(input, std::string("planner call failed: ") + e.what());
    }
    co_return planFromDagReply(input, reply);
}

} // namespace zornes::planning
