/*
 * Ties a run to the library at both ends. Before the run, the prompt's detected intent selects
 * skill texts and the ledger is asked for a bias; afterwards the result is condensed into one
 * ledger entry. Every service arrives as a pointer that may be null, which gives an empty answer
 * or no action, and nothing is kept between calls.
 */
#include "core/runs/run_library.hpp"

#include "core/library/insight_ledger.hpp"
#include "core/library/skills_service.hpp"
#include "core/planning/intent_detection.hpp"
#include "core/planning/run_additions.hpp"

namespace zornes::runs {

std::vector<std::string> intentSkillTexts(library::SkillsService* skills, const std::string& prompt)
{
    if (!skills)
        return {};
    std::optional<std::string> intent = planning::detectIntentMode(prompt).mode;
    return intent ? skills->skillTextsForIntent(*intent) : std::vector<std::string>{};
}

std::vector<Json> mentionableSkills(library::SkillsService* skills)
{
    return skills ? skills->allSkillsList() : std::vector<Json>{};
}

std::optional<Json> insightBiasFor(library::InsightLedger* insights, bool enabled, const std::string& prompt,
                                   const std::string& mode)
{
    if (!insights || !enabled)
        return std::nullopt;
    std::optional<Json> bias = insights->getBias(prompt, mode);
    if (bias)
        planning::logInsightBias(*bias);
    return bias;
}

void recordRunInsight(library::InsightLedger* insights, const std::string& runId, const std::string& prompt,
                      const std::string& mode, const engine::RunResult& result)
{
    if (!insights)
        return;
    library::InsightRunInput input;
    input.runId = runId;
    input.userPrompt = prompt;
    input.mode = mode;
    // Plan and blackboard are passed by address, not copied, so `result` must outlive the use of
    // `input`.
    input.plan = &result.plan;
    input.blackboard = &result.blackboard;
    // The rate is wrapped twice, so both layers are tested before the double dereference;
    // otherwise `verifiedRate` keeps its default.
    const auto& rate = result.telemetry.verified_output_rate;
    if (rate && *rate)
        input.verifiedRate = **rate;
    for (const auto& generation : result.telemetry.generations)
        input.generations.push_back(Json{{"generation", generation.generation}, {"score", generation.score}});
    const Json& cost = result.telemetry.cost;
    if (cost.is_object() && cost.contains("costUsd") && cost.at("costUsd").is_number())
        input.costUsd = cost.at("costUsd").get<double>();
    insights->recordRun(input);
}

} // namespace zornes::runs
