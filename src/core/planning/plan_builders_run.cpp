// The fan-out steps of a create or research run, in order: angles, tasks,
// forage, research metadata, baseline request, and the model-written graph
// that replaces the fan-out when asked for. Model-dependent steps fall back
// and log why.

#include "core/foundation/logger.hpp"
#include "core/planning/plan_builders.hpp"
#include "core/planning/query_planner.hpp"

namespace zornes::planning {

namespace {

constexpr const char* PLAN_BUILDERS_RUN_LOG = "[handleSend]";

// The order of the tests matters. The tool path and missing web retrieval refuse even a research
// run; past them, research arms whatever forageEnabled and the medium say, while other modes need
// the setting, markdown and a prompt that asks for sources. The typed prompt is tested, so text
// added during assembly cannot trigger it.
bool shouldArmForage(const RunPlanRequest& r)
{
    if (r.toolPath || !r.webRetrievalSupported)
        return false;
    if (r.mode == "research")
        return true;
    return r.forageEnabled && r.medium == "markdown" && promptAsksForSources(r.prompt);
}

// The metadata is written only after the queries are planned, so a failure there leaves no forage
// entry and the plan stays usable.
void armForage(engine::Plan& plan, const RunPlanRequest& r)
{
    try {
        QueryPlan queries = planQueries(r.prompt, QueryPlanOptions{r.referenceYear});
        // Set before the plan is turned into JSON, so research demands citations whatever
        // planQueries decided.
        if (r.mode == "research")
            queries.citationRequired = true;
        plan.mutableMetadata()["forage"] = Json{{"requested", true},
                                                {"queryPlan", toJson(queries)},
                                                {"referenceYear", r.referenceYear},
                                                {"config", r.forageConfig}};
        log::info(PLAN_BUILDERS_RUN_LOG, "Forage armed: intent={}, {} queries.", queries.primaryIntent, queries.queries.size());
    } catch (const std::exception& e) {
        log::warn(PLAN_BUILDERS_RUN_LOG, "forage planning failed; running unforaged. ({})", e.what());
    }
}

} // namespace

engine::Plan buildFanOutRunPlan(const RunPlanRequest& r, std::vector<VariantAngle> angles)
{
    FanOutInput fanOut{r.runId, r.count, r.medium, r.toolPath, std::move(angles), r.assembledPrompt, r.worker,
                       r.temperatureVarianceEnabled, r.roles};
    // Overrides the flag inside the copied role context, so that the roles and the tasks follow
    // the same path.
    fanOut.roles.toolPath = r.toolPath;
    engine::Plan plan = buildFanOutPlan(fanOut);

    if (shouldArmForage(r))
        armForage(plan, r);
    if (r.mode == "research")
        plan.mutableMetadata()["workflow"] = Json{{"mode", "research"}, {"degraded", r.degraded}};
    if (r.compareBaseline && !r.toolPath)
        plan.mutableMetadata()["compareBaseline"] = Json{{"modelId", r.worker.model}};
    return plan;
}

boost::asio::awaitable<engine::Plan> buildRunPlan(RunPlanRequest r)
{
    auto angles = co_await planVariantAngles(r.assembledPrompt, r.count, r.medium, r.generate, r.embedder);
    // Built before the planner is asked, because it serves as the fallback and as the source of
    // the metadata copied below.
    engine::Plan plan = buildFanOutRunPlan(r, std::move(angles));

    if (r.dagPlannerEnabled && !r.toolPath) {
        auto generate = r.generate;
        // The plan is copied into the input, not moved, since its metadata is still needed after
        // the call. The lambda adapts the generator by adding the fixed "text" argument.
        PlanDagInput input{r.assembledPrompt, r.runId, plan, r.worker.provider, r.worker.model, r.worker.maxTokensPerCall,
                           [generate](std::string prompt, std::string system, std::string role) {
                               return generate(std::move(prompt), std::move(system), std::move(role), "text");
                           },
                           r.mode == "research" ? std::optional<std::string>(RESEARCH_PLANNER_PROMPT) : std::nullopt};
        PlanDagResult dag = co_await planDag(std::move(input));
        if (!dag.usedPlanner) {
            log::info(PLAN_BUILDERS_RUN_LOG, "DAG planner fell back to flat fan-out: {}", dag.reason.value_or(""));
        } else {
            // The plan read from the reply carries none of this metadata, so without the copy a
            // model-written graph would lose its forage, research and baseline requests. Absent
            // entries are skipped.
            for (const char* key : {"forage", "workflow", "compareBaseline"})
                if (const Json& value = plan.meta(key); !value.is_null())
                    dag.plan.mutableMetadata()[key] = value;
            plan = std::move(dag.plan);
        }
    }
    co_return plan;
}

} // namespace zornes::planning
