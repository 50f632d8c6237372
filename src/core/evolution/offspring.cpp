#include "core/evolution/offspring.hpp"

#include "core/evolution/parent_selection.hpp"
#include "core/foundation/json_fields.hpp"
#include "core/foundation/logger.hpp"
#include "core/planning/angle_dedupe.hpp"
#include "core/planning/text_rules.hpp"
#include "core/planning/variant_brief.hpp"

#include <algorithm>

namespace zornes::evolution {

namespace {

constexpr std::string_view OFFSPRING_LOG = "[ZorneSpawnDecisionEngine]";
constexpr int OFFSPRING_PRIORITY = 5;

} // namespace

boost::asio::awaitable<std::vector<VariantAngle>> dedupeOffspring(std::vector<VariantAngle> children,
    std::vector<VariantAngle> parentTraits, planning::SignatureEmbedder embedder, CancelSignal signal)
{
    const size_t n = children.size();
    if (n < 3)
        co_return children;
    std::vector<std::string> signatures;
    for (const auto& child : children)
        signatures.push_back(planning::angleSignature(child));
    for (const auto& parent : parentTraits)
        signatures.push_back(planning::angleSignature(parent));

    planning::SignatureVectors vectors;
    if (embedder) {
        // No wait: while the embedder warms up only vectors it already holds come back.
        std::optional<planning::SignatureVectors> embedded = co_await embedder(signatures, planning::kEmbedWithoutWaiting, signal);
        if (!embedded || embedded->size() != signatures.size())
            co_return children;
        vectors = std::move(*embedded);
    } else {
        vectors = planning::lexicalSignatureVectors(signatures);
    }
    if (std::none_of(vectors.begin(), vectors.begin() + static_cast<std::ptrdiff_t>(n), [](const auto& v) { return v.has_value(); }))
        co_return children;

    std::vector<std::vector<double>> references;
    for (size_t i = n; i < vectors.size(); ++i)
        if (vectors[i])
            references.push_back(*vectors[i]);
    const size_t minimum = std::max<size_t>(1, (n + 1) / 2);
    std::vector<VariantAngle> kept;
    for (size_t i = 0; i < n; ++i) {
        const auto& vector = vectors[i];
        const size_t left = n - i;
        const size_t needed = minimum > kept.size() ? minimum - kept.size() : 0;
        if (vector && left > needed) {
            const bool duplicate = std::any_of(references.begin(), references.end(),
                [&](const std::vector<double>& ref) { return planning::cosineDense(*vector, ref) >= OFFSPRING_DUPLICATE_COSINE; });
            if (duplicate)
                continue;
        }
        if (vector)
            references.push_back(*vector);
        kept.push_back(std::move(children[i]));
    }
    co_return kept;
}

std::string buildOffspringBrief(const VariantAngle& child, const std::string& userPrompt, const std::string& outputKind,
    int64_t generation)
{
    std::vector<std::string> lines = {"GENERATION " + std::to_string(generation) + " OFFSPRING — " + child.angle, "",
        "── CREATIVE BRIEF FOR THIS OFFSPRING (bred from top-fitness parents) ──"};
    std::vector<std::string> traits = planning::angleTraitLines(child);
    lines.insert(lines.end(), traits.begin(), traits.end());
    lines.insert(lines.end(),
        {"",
            "You are an OFFSPRING bred from the highest-scoring variants of the previous generation. Inherit what made them "
            "win, commit fully to your crossover, and make your one forced mutation unmistakable. You must clearly beat "
            "your parents on correctness and completeness — not merely differ from them.",
            "", "USER REQUEST:", userPrompt, "", planning::mediumClosingLine(outputKind)});
    return planning::joinLines(lines);
}

boost::asio::awaitable<std::vector<Json>> createOffspringRequests(const engine::SpawnContext& context,
    const OffspringDeps& deps)
{
    const engine::ZorneSettings settings = deps.settings();
    if (settings.maxGenerations < 1 || context.generation >= settings.maxGenerations || context.fitnessByTask.empty()
        || !context.plan)
        co_return std::vector<Json>{};
    const engine::Plan& plan = *context.plan;
    std::vector<EliteEntry> elites =
        selectElites(withoutCutChains(context.fitnessByTask, context.blackboard), plan, settings.eliteK);
    std::vector<ParentBrief> briefs;
    std::vector<engine::TaskPtr> parents;
    for (const auto& elite : elites) {
        const engine::TaskPtr* task = plan.findTask(elite.taskId);
        if (!task)
            continue;
        briefs.push_back({elite.taskId, (*task)->title, (*task)->description, (*task)->output.kind,
            verdictFitnessSummary(elite.verdict)});
        parents.push_back(*task);
    }
    if (parents.empty())
        co_return std::vector<Json>{};

    BreedOptions options;
    options.userPrompt = context.userPrompt;
    options.generationSize = std::max<int64_t>(1, std::min(settings.generationSize, settings.variantMax));
    options.generation = context.generation + 2;
    options.generate = context.generate;
    options.signal = context.signal;
    options.convergent = textOr(plan.meta("workflow"), "mode") == "writer";
    if (const Json& steering = plan.meta("steering"); steering.is_array() && !steering.empty() && steering.back().is_string())
        options.steeringDirective = steering.back().get<std::string>();
    const int64_t generation = options.generation;

    std::vector<VariantAngle> children;
    try {
        children = co_await breedGeneration(briefs, options);
    } catch (const std::exception& e) {
        log::warn(OFFSPRING_LOG, "breeding failed; skipping this generation. ({})", e.what());
        co_return std::vector<Json>{};
    }
    std::vector<VariantAngle> parentTraits;
    for (const auto& parent : parents)
        parentTraits.push_back(parseTraits(parent->title, parent->description));
    try {
        children = co_await dedupeOffspring(children, parentTraits, deps.embedder, context.signal);
    } catch (const std::exception& e) {
        log::warn(OFFSPRING_LOG, "offspring dedup skipped. ({})", e.what());
    }

    std::vector<Json> requests;
    for (size_t x = 0; x < children.size(); ++x) {
        const VariantAngle& child = children[x];
        const engine::TaskSpec& parent = *parents[x % parents.size()];
        engine::SpawnRequest r;
        r.reason = "generation_complete";
        r.role = parent.execution.agent_role;
        r.title = child.angle.starts_with("Gen ") ? child.angle : "Gen " + std::to_string(generation) + " — " + child.angle;
        r.description = buildOffspringBrief(child, context.userPrompt, parent.output.kind, generation);
        r.output.kind = parent.output.kind;
        r.output.schema_id = parent.output.schema_id;
        r.inputs.from_user_prompt = true;
        r.priority = OFFSPRING_PRIORITY;
        r.allow_markovian = parent.execution.allow_markovian;
        r.allow_tools = parent.execution.allow_tools;
        r.include_in_merge = true;
        requests.push_back(engine::toJson(r));
    }
    co_return requests;
}

} // namespace zornes::evolution
