/*
 * Resolves the run parameters from the input, then describes the resulting plan as JSON. A
 * tool-path prompt returns early with empty task and edge lists; other prompts get a real plan
 * from the builders that runs use, which is then reduced to summaries. Because the fan-out goes
 * through buildFanOutRunPlan, its forage decision follows the same rules as a real run. The steps
 * that would need a model are only flagged, not carried out.
 */
#include "core/planning/plan_preview.hpp"

#include "core/planning/intent_detection.hpp"
#include "core/planning/plan_builders.hpp"
#include "core/planning/plan_context.hpp"

namespace zornes::planning {

namespace {

constexpr const char* kPreviewRunId = "preview";

// The temperature key is present only for tasks that have one, so a reader must treat it as
// optional.
Json taskSummaries(const engine::Plan& plan)
{
    Json tasks = Json::array();
    for (const engine::TaskPtr& task : plan.tasks) {
        Json entry{{"task_id", task->task_id},
                   {"title", task->title},
                   {"role", task->execution.agent_role},
                   {"kind", task->output.kind},
                   {"depends_on", task->depends_on}};
        if (task->temperature)
            entry["temperature"] = *task->temperature;
        tasks.push_back(std::move(entry));
    }
    return tasks;
}

Json edgeList(const engine::Plan& plan)
{
    Json edges = Json::array();
    for (const engine::Edge& edge : plan.edges)
        edges.push_back(Json{{"from", edge.from}, {"to", edge.to}});
    return edges;
}

engine::Plan previewRunPlan(const PlanPreviewInput& input, const RunParameters& params)
{
    const engine::ZorneSettings& settings = input.settings;
    // The writer plan is shown with the default binding and three reviewers; only the number of
    // alternate versions depends on the prompt.
    if (params.mode == "writer") {
        WorkerBinding worker;
        return buildWriterPlan({kPreviewRunId, worker.provider, worker.model, worker.maxTokensPerCall, 3,
                                writerVersionCount(input.run.prompt)});
    }
    RunPlanRequest request;
    request.runId = kPreviewRunId;
    // The typed prompt is still needed, since both the forage decision and the query plan read it.
    request.prompt = input.run.prompt;
    // The briefs quote the prompt once per variant and are not shown, so they are left without it.
    request.assembledPrompt = "";
    request.mode = params.mode;
    request.count = params.count;
    request.medium = params.medium;
    // previewPlan has already returned for the tool path, so false holds for every request built
    // here. Fields not set, such as the worker and webRetrievalSupported, keep their defaults.
    request.toolPath = false;
    request.compareBaseline = input.compareBaseline;
    request.roles = postureRoleContext(false, settings.rolePosturesEnabled, {});
    request.temperatureVarianceEnabled = settings.temperatureVarianceEnabled;
    request.forageEnabled = settings.forageEnabled;
    request.forageConfig = forageConfigOf(settings);
    request.referenceYear = input.referenceYear;
    // Catalogue angles stand in for those a real run asks the model for, which keeps the preview
    // synchronous.
    return buildFanOutRunPlan(request, catalogVariantAngles(params.count));
}

} // namespace

Json previewPlan(const PlanPreviewInput& input)
{
    RunParameters params = resolveRunParameters(input.run);
    Json preview{{"mode", params.mode},
                 {"count", params.count},
                 {"toolPath", params.toolPath},
                 {"medium", params.medium},
                 {"formats", formatIdsJson(params.formats)},
                 {"intent", toJson(detectIntentMode(input.run.prompt))}};
    if (params.toolPath) {
        // The tool path runs one tool-using agent instead of any plan.
        preview["shape"] = "tool";
        preview["modelSteps"] = Json{{"angles", false}, {"taskGraph", false}};
        preview["tasks"] = Json::array();
        preview["edges"] = Json::array();
        preview["maxAgents"] = nullptr;
        preview["forage"] = nullptr;
        return preview;
    }
    engine::Plan plan = previewRunPlan(input, params);
    bool fanOut = params.mode != "writer";
    preview["shape"] = fanOut ? "fan-out" : "writer";
    // A single variant is reported as needing no model for its angles, and a writer plan reports
    // false for both steps.
    preview["modelSteps"] = Json{{"angles", fanOut && params.count > 1},
                                 {"taskGraph", fanOut && input.settings.dagPlannerEnabled}};
    preview["tasks"] = taskSummaries(plan);
    preview["edges"] = edgeList(plan);
    preview["maxAgents"] = plan.constraints.max_agents;
    const Json& forage = plan.meta("forage");
    // Only the query plan is passed on. armForage writes it together with the rest of the entry,
    // so the lookup finds it whenever forage is present.
    preview["forage"] = forage.is_null() ? Json(nullptr) : forage.at("queryPlan");
    return preview;
}

} // namespace zornes::planning
