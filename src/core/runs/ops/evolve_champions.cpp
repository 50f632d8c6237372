#include "core/runs/ops/evolve_champions.hpp"

#include "core/engine/role_postures.hpp"
#include "core/foundation/js/js_sort.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/json_fields.hpp"

#include <algorithm>
#include <cstdio>

namespace zornes::runs {

namespace {

constexpr const char* REFINE_DIRECTIVE =
    "Produce a SUPERIOR next-generation version through faithful refinement: keep everything that made it win, fix "
    "its weaknesses, tighten and polish. Output the complete artifact, not a critique.";
constexpr const char* REINVENT_DIRECTIVE =
    "Produce a BOLD reinvention that keeps the winning core but pushes the concept meaningfully further — take the "
    "risk the champion did not. Output the complete artifact, not a critique.";
constexpr const char* EVOLUTION_NOTE =
    "[EVOLUTION RUN] Each variant in this run starts from a proven champion of a previous zorne on this same goal. The "
    "bar is the champion itself: improve on it, never regress below it.";

bool passed(const ArtifactRecord& artifact)
{
    return textOr(objectAt(artifact.metadata, "fitness"), "status") == "pass";
}

const Json& judgeOf(const ArtifactRecord& artifact)
{
    return objectAt(artifact.metadata, "judge");
}

std::string outputKind(const std::string& type)
{
    return type == "html" || type == "json" || type == "code" ? type : std::string("markdown");
}

std::string pad2(size_t n)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02zu", n);
    return buffer;
}

engine::TaskPtr evolveTask(size_t k, const std::string& tag, const std::string& role, double temperature,
                           const std::string& context, const char* directive, const std::string& kind)
{
    auto task = std::make_shared<engine::TaskSpec>();
    task->task_id = "task-evolve-" + pad2(k + 1) + "-" + tag;
    task->title = "Evolve champion " + std::to_string(k + 1) + " — " + tag;
    task->description = context + "\n\nYOUR TASK: " + directive;
    task->output.kind = kind;
    task->inputs.from_user_prompt = true;
    task->execution.agent_role = role;
    task->execution.allow_markovian = true;
    task->execution.allow_tools = false;
    task->execution.priority = 5;
    task->done_when = "artifact_valid";
    task->temperature = temperature;
    return task;
}

} // namespace

std::vector<ArtifactRecord> evolveCandidates(const std::vector<ArtifactRecord>& artifacts)
{
    std::vector<ArtifactRecord> out;
    for (const ArtifactRecord& artifact : artifacts) {
        bool excluded = false;
        for (const char* key : {"baseline", "isFinal", "executionResult", "forageAlloc", "foragePool"}) {
            const Json* value = fieldOf(artifact.metadata, key);
            excluded = excluded || (value && !value->is_null() && !(value->is_boolean() && !value->get<bool>()));
        }
        if (!excluded && !js::jsTrim(artifact.content).empty())
            out.push_back(artifact);
    }
    return out;
}

double championScore(const ArtifactRecord& artifact)
{
    double score = 0;
    const Json& judge = judgeOf(artifact);
    if (flagField(judge, "isWinner"))
        score += 100;
    if (auto rank = numberField(judge, "rank"); rank && *rank >= 0)
        score += std::max(0.0, 20 - *rank);
    if (passed(artifact))
        score += 40;
    if (flagField(artifact.metadata, "pinned"))
        score += 30;
    return score + 10 * artifact.score;
}

std::string championCredentials(const ArtifactRecord& artifact)
{
    std::vector<std::string> parts;
    const Json& judge = judgeOf(artifact);
    if (flagField(judge, "isWinner"))
        parts.emplace_back("judge-panel winner");
    if (passed(artifact))
        parts.emplace_back("passed automated verification");
    if (auto critique = textField(judge, "critique"); critique && !critique->empty())
        parts.push_back("judges said: \"" + js::jsSlice(*critique, 0, 240) + "\"");
    if (flagField(artifact.metadata, "pinned"))
        parts.emplace_back("pinned by the operator");
    if (parts.empty())
        return "top-scored variant of its run";
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i)
        joined += (i ? "; " : "") + parts[i];
    return joined;
}

std::optional<EvolvePlan> buildEvolvePlan(const RunRecord& source, const std::vector<ArtifactRecord>& artifacts,
                                          const EvolveBinding& binding, const std::string& newRunId)
{
    std::vector<ArtifactRecord> champions = evolveCandidates(artifacts);
    if (champions.empty())
        return std::nullopt;
    js::jsStableSort(champions, [](const ArtifactRecord& a, const ArtifactRecord& b) {
        return championScore(b) - championScore(a);
    });
    if (champions.size() > EVOLVE_CHAMPIONS)
        champions.resize(EVOLVE_CHAMPIONS);

    EvolvePlan out;
    engine::Plan& plan = out.plan;
    plan.run_id = newRunId;
    std::vector<std::string> roles;
    auto useRole = [&roles](const std::string& role) {
        if (std::find(roles.begin(), roles.end(), role) == roles.end())
            roles.push_back(role);
    };
    const auto& postures = engine::ROLE_POSTURES;
    for (size_t k = 0; k < champions.size(); ++k) {
        const ArtifactRecord& champion = champions[k];
        out.championIds.push_back(champion.id);
        const std::string context =
            "You are evolving a PROVEN CHAMPION from a previous zorne run on this same goal.\n\nChampion credentials: " +
            championCredentials(champion) + ".\n\nORIGINAL GOAL:\n" + source.prompt +
            "\n\n=== CHAMPION ARTIFACT (evolve this; do not regress below it) ===\n" + js::jsSlice(champion.content, 0, 9000);
        const std::string kind = outputKind(champion.type);
        const std::string reinventRole(postures[(2 * k + 1) % postures.size()].role);
        plan.tasks.push_back(evolveTask(k, "refine", "Creative Designer", 0.4, context, REFINE_DIRECTIVE, kind));
        plan.tasks.push_back(evolveTask(k, "reinvent", reinventRole, 0.9, context, REINVENT_DIRECTIVE, kind));
        useRole("Creative Designer");
        useRole(reinventRole);
    }
    const int64_t tokens = std::max<int64_t>(1024, static_cast<int64_t>(binding.chunkSize));
    for (const std::string& role : roles)
        plan.agent_specs.push_back(engine::AgentSpec{role, binding.provider, binding.model, tokens});
    plan.constraints.max_agents = std::max<int64_t>(15, static_cast<int64_t>(plan.tasks.size()) + 5);
    if (binding.runTimeCapMinutes > 0)
        plan.constraints.max_time_ms = binding.runTimeCapMinutes * 60000;
    Json championIds = Json::array();
    for (const auto& id : out.championIds)
        championIds.push_back(id);
    plan.metadata = Json{{"evolveFrom", Json{{"runId", source.id}, {"championArtifactIds", std::move(championIds)}}}};
    out.prompt = source.prompt + "\n\n" + EVOLUTION_NOTE;
    return out;
}

} // namespace zornes::runs
