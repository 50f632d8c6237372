/*
 * Makes one gateway call with the user's prompt and wraps the reply as an artifact that the run's
 * verifier can judge against the plan. The model is the one named in the plan's metadata, else the
 * directory's choice for code generation. A standard exception from the call ends in a warning and
 * an empty result, so a failed baseline does not fail its caller. A verifier's exception is caught
 * separately and becomes a "skip" verdict, which keeps the answer already paid for.
 */
#include "core/engine/baseline_service.hpp"

#include "core/foundation/logger.hpp"

namespace zornes::engine {

namespace {
constexpr std::string_view BASELINE_SERVICE_LOG = "[baselineService]";
constexpr double BASELINE_TEMPERATURE = 0.7;
} // namespace

boost::asio::awaitable<std::optional<BaselineOutcome>> runBaseline(const std::string& userPrompt, const Plan& plan,
    CancelSignal signal, const BaselineDeps& deps, const FitnessGenerate& generate)
{
    if (signal && signal->cancelled())
        co_return std::nullopt;
    try {
        std::optional<std::string> modelId;
        const Json& compare = plan.meta("compareBaseline");
        // A missing or non-string modelId counts as no choice and leads to the directory's model.
        if (compare.is_object() && compare.contains("modelId") && compare["modelId"].is_string())
            modelId = compare["modelId"].get<std::string>();
        if (!modelId)
            if (auto model = deps.models.getModelForMode(gateway::AppMode::CODE_GEN))
                modelId = model->id;
        if (!modelId)
            co_return std::nullopt;

        gateway::GenerateOptions options;
        options.modelId = modelId;
        options.temperature = BASELINE_TEMPERATURE;
        options.signal = signal;
        options.costScope = deps.costScope;
        gateway::GenerateResult result = co_await deps.gateway.generate(userPrompt, std::move(options));
        // Cancellation may arrive while the call is in flight; the answer is then dropped before
        // the verifier starts.
        if (signal && signal->cancelled())
            co_return std::nullopt;

        BaselineOutcome outcome;
        Artifact& artifact = outcome.artifact;
        artifact.id = std::string(reserved::BASELINE_KEY);
        artifact.task_id = std::string(reserved::BASELINE_KEY);
        artifact.kind = "markdown";
        // The first task with a non-empty kind decides: kinds "", "html", "json" give "html".
        // Without one, the kind stays "markdown".
        for (const auto& task : plan.tasks)
            if (!task->output.kind.empty()) {
                artifact.kind = task->output.kind;
                break;
            }
        artifact.content = result.content;
        artifact.timestamp = deps.sources.nowMillis();
        // A reference into `outcome.artifact`, so the fitness written after the evaluation lands
        // in the returned artifact. The verifier sees the metadata without it.
        Json& meta = artifact.mutableMetadata();
        meta["baseline"] = true;
        meta["modelUsed"] = result.modelId;
        meta["providerUsed"] = result.provider;
        if (result.usage)
            meta["usage"] = gateway::toJson(*result.usage);

        if (deps.verifier) {
            try {
                outcome.verdict = co_await deps.verifier->evaluate(artifact, plan, signal, generate);
            } catch (const std::exception& e) {
                outcome.verdict = Json{{"evaluator", "baseline"}, {"status", "skip"},
                    {"reason", std::string("baseline fitness evaluation failed: ") + e.what()},
                    {"artifact_id", artifact.id}, {"task_id", artifact.task_id}, {"kind", artifact.kind}};
            }
            meta["fitness"] = outcome.verdict;
        }
        co_return outcome;
    } catch (const std::exception& e) {
        log::warn(BASELINE_SERVICE_LOG, "baseline run failed; omitting from report ({})", e.what());
        co_return std::nullopt;
    }
}

} // namespace zornes::engine
