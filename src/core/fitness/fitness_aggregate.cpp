/*
 * Grades artifacts singly or as a population and turns the verdicts into counts, a summary line
 * and a score. One artifact passes through up to three stages: a stored verdict whose hash still
 * matches, the check for tool-made output, then the check picked by its kind; the first stage that
 * gives a verdict ends the grading. A population is shared out among a few coroutine lanes that
 * write JSON verdicts into one vector by artifact index, and the summary is made after the last
 * lane is done.
 */
#include "core/fitness/fitness_aggregate.hpp"

#include "core/engine/run_clock.hpp"
#include "core/fitness/code_fitness.hpp"
#include "core/fitness/findings_fitness.hpp"
#include "core/fitness/html_fitness.hpp"
#include "core/fitness/json_fitness.hpp"
#include "core/fitness/structural_fitness.hpp"
#include "core/fitness/tool_output_fitness.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <memory>

namespace asio = boost::asio;

namespace zornes::fitness {

namespace {

// Adds the artifact's identity to the verdict's JSON. The hash is what later allows reuse, so a
// verdict stamped without one is worked out again each time.
Json stamped(const Verdict& verdict, const engine::Artifact& artifact, bool withHash)
{
    Json json = toJson(verdict);
    json["artifact_id"] = artifact.id;
    json["task_id"] = artifact.task_id;
    json["kind"] = artifact.kind;
    if (withHash)
        json["_contentHash"] = contentHash(artifact);
    return json;
}

// Must agree with evaluatorForKind, which the caller asks first: a kind named there but given no
// branch here ends in the structural check. Of the kinds named there, markdown and render are the
// ones meant to get that far.
asio::awaitable<Verdict> runCheck(const std::string& kind, engine::Artifact artifact, FitnessContext context)
{
    if (kind == "code" || kind == "code_patch")
        co_return co_await codeFitness(std::move(artifact), std::move(context));
    if (kind == "json")
        co_return jsonFitness(artifact);
    if (kind == "html")
        co_return co_await htmlFitness(std::move(artifact), std::move(context));
    if (kind == "findings")
        co_return co_await findingsFitness(std::move(artifact), std::move(context));
    co_return structuralFitness(artifact);
}

std::string reasonOf(const Json& verdict)
{
    return verdict.contains("reason") && verdict["reason"].is_string() ? verdict["reason"].get<std::string>() : "";
}

std::string textOf(const Json& verdict, const char* key)
{
    return verdict.contains(key) && verdict[key].is_string() ? verdict[key].get<std::string>() : "";
}

} // namespace

std::optional<std::string> evaluatorForKind(const std::string& kind)
{
    if (kind == "code" || kind == "code_patch")
        return CODE_FITNESS;
    if (kind == "json")
        return JSON_FITNESS;
    if (kind == "html")
        return HTML_FITNESS;
    if (kind == "findings")
        return FINDINGS_FITNESS;
    if (kind == "markdown" || kind == "render")
        return STRUCTURAL_FITNESS;
    return std::nullopt;
}

asio::awaitable<Json> evaluateArtifactFitness(engine::Artifact artifact, FitnessContext context)
{
    if (context.reuseStampedVerdicts) {
        // Reuse needs a status and an equal hash, so edited content is graded again. The ids and
        // kind are then rewritten from this artifact, whatever the stored copy says.
        const Json& stored = artifact.meta("fitness");
        if (!verdictStatus(stored).empty() && stored.contains("_contentHash") &&
            stored["_contentHash"] == contentHash(artifact)) {
            Json reused = stored;
            reused["artifact_id"] = artifact.id;
            reused["task_id"] = artifact.task_id;
            reused["kind"] = artifact.kind;
            co_return reused;
        }
    }
    // The tool-output check may give no verdict; the artifact then goes on to the check for its
    // kind.
    if (artifact.flag("toolProduced"))
        if (auto verdict = toolOutputFitness(artifact))
            co_return stamped(*verdict, artifact, true);
    // This skip is stamped without a hash, so it cannot meet the reuse test above and the kind is
    // looked up again next time.
    auto evaluator = evaluatorForKind(artifact.kind);
    if (!evaluator)
        co_return stamped(Verdict::skip("registry", "No fitness evaluator registered for kind \"" + artifact.kind + "\"."),
            artifact, false);
    std::optional<Verdict> verdict;
    std::string thrown;
    try {
        // The check gets its own copy of the artifact, because the original is still needed for
        // the log line and the stamp afterwards.
        auto check = runCheck(artifact.kind, artifact, context);
        verdict = co_await std::move(check);
    } catch (const std::exception& e) {
        thrown = e.what();
    } catch (...) {
        thrown = "unknown error";
    }
    if (!verdict) {
        log::warn("[fitness]", "{} check of {} threw: {}", artifact.kind, artifact.id, thrown);
        // Named after the artifact's kind, so "code_patch" stays apart from "code".
        verdict = Verdict::skip(artifact.kind, "Evaluator threw: " + thrown);
    }
    co_return stamped(*verdict, artifact, true);
}

// A status other than pass or fail counts as a skip. With 3 passes, 1 fail and 2 skips the rate is
// 3 / 4 = 0.75, and the line starts "Fitness: 3 pass · 1 fail · 2 skip (75% verified)".
FitnessSummary summarize(std::vector<Json> verdicts)
{
    FitnessSummary summary;
    // These point into `verdicts`, so the vector must not change or be moved from until the line
    // is built.
    const Json* firstFail = nullptr;
    const Json* firstSkip = nullptr;
    for (const auto& verdict : verdicts) {
        const std::string status = verdictStatus(verdict);
        if (status == PASS)
            ++summary.pass;
        else if (status == FAIL) {
            ++summary.fail;
            firstFail = firstFail ? firstFail : &verdict;
        } else {
            ++summary.skip;
            firstSkip = firstSkip ? firstSkip : &verdict;
        }
    }
    // True for an empty list or skips alone as well; the rate then stays unset, which also avoids
    // a division by zero.
    summary.passesVerification = summary.fail == 0;
    if (summary.pass + summary.fail > 0)
        summary.verifiedOutputRate = static_cast<double>(summary.pass) / static_cast<double>(summary.pass + summary.fail);
    std::string line = "Fitness: " + std::to_string(summary.pass) + " pass · " + std::to_string(summary.fail) +
        " fail · " + std::to_string(summary.skip) + " skip";
    if (summary.verifiedOutputRate)
        line += " (" + std::to_string(static_cast<int64_t>(js::mathRound(*summary.verifiedOutputRate * 100))) + "% verified)";
    if (firstFail)
        line += " — e.g. " + textOf(*firstFail, "kind") + " " + textOf(*firstFail, "evaluator") + ": " + reasonOf(*firstFail);
    else if (firstSkip)
        line += " — e.g. " + textOf(*firstSkip, "evaluator") + ": " + reasonOf(*firstSkip);
    summary.line = std::move(line);
    // A verdict without a text task_id is filed under the empty id. Tasks a, b, a give two
    // entries: a with the third verdict, then b. The entries are copies, so this must come before
    // the move below.
    for (const auto& verdict : verdicts) {
        const std::string taskId = textOf(verdict, "task_id");
        auto at = std::find_if(summary.byTask.begin(), summary.byTask.end(), [&](const auto& e) { return e.first == taskId; });
        if (at == summary.byTask.end())
            summary.byTask.emplace_back(taskId, verdict);
        else
            at->second = verdict;
    }
    summary.verdicts = std::move(verdicts);
    return summary;
}

asio::awaitable<FitnessSummary> aggregateFitness(std::vector<engine::Artifact> artifacts, FitnessContext context)
{
    auto executor = co_await asio::this_coro::executor;
    // Sized before `artifacts` is moved from below. A slot belongs to the artifact of the same
    // index, so the order in which checks finish does not matter.
    auto verdicts = std::make_shared<std::vector<Json>>(artifacts.size());
    auto next = std::make_shared<size_t>(0);
    auto shared = std::make_shared<std::vector<engine::Artifact>>(std::move(artifacts));
    engine::WaitGroup group(executor);
    // Ten artifacts get 4 lanes, two get 2, and an empty list starts none.
    const size_t lanes = std::min(MAX_CONCURRENT_CHECKS, shared->size());
    for (size_t lane = 0; lane < lanes; ++lane) {
        group.add();
        // `group` is captured by reference and lives in this coroutine's frame, so the function
        // must not finish before the wait below.
        asio::co_spawn(
            executor,
            [verdicts, next, shared, context, &group]() -> asio::awaitable<void> {
                try {
                    while (*next < shared->size()) {
                        // The index is read and advanced with no suspension in between, so lanes
                        // on the one core thread cannot take the same artifact. A lane that
                        // finishes early simply takes the next.
                        const size_t i = (*next)++;
                        auto grading = evaluateArtifactFitness((*shared)[i], context);
                        (*verdicts)[i] = co_await std::move(grading);
                    }
                } catch (const std::exception& e) {
                    log::error("[fitness]", "a grading lane stopped: {}", e.what());
                }
                // Reached after a caught error too; a lane that never reported done would leave
                // the wait hanging.
                group.done();
            },
            asio::detached);
    }
    co_await group.wait();
    co_return summarize(std::move(*verdicts));
}

// Skips weigh nothing: 3 passes, 1 fail and 5 skips score 0.75. The merged document is left out
// when either its task id or its artifact id matches.
double populationScore(const std::vector<Json>& verdicts)
{
    int64_t pass = 0, gated = 0;
    for (const auto& verdict : verdicts) {
        const std::string status = verdictStatus(verdict);
        if (status != PASS && status != FAIL)
            continue;
        if (textOf(verdict, "task_id") == engine::reserved::MERGE_TASK_ID || textOf(verdict, "artifact_id") == engine::reserved::MERGE_ARTIFACT_ID)
            continue;
        // Without the evidence label a findings verdict leaves both numbers untouched, so such a
        // fail does not lower the score any more than such a pass raises it.
        if (textOf(verdict, "kind") == "findings") {
            const Json& evidence = verdict.contains("evidence") ? verdict["evidence"] : Json(nullptr);
            if (!evidence.is_object() || evidence.value("label", "") != EVIDENCE_LABEL)
                continue;
        }
        ++gated;
        if (status == PASS)
            ++pass;
    }
    return gated == 0 ? 0.5 : static_cast<double>(pass) / static_cast<double>(gated);
}

} // namespace zornes::fitness
