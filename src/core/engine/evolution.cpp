// Verification of a run's population, the repair of a failed verification and
// evolution: generation after generation is bred, run, merged and verified
// until it converges, plateaus or runs out of budget or time. Core thread only.

#include "core/engine/zorne_service.hpp"

#include "core/engine/generation_score.hpp"
#include "core/engine/graded_artifacts.hpp"
#include "core/engine/judge_tie_break.hpp"
#include "core/engine/zorne_run_state.hpp"
#include "core/foundation/js/js_number.hpp"
#include "core/foundation/logger.hpp"

#include <fmt/format.h>

namespace zornes::engine {

namespace asio = boost::asio;

// Grades the current population, stamps the verdicts on the artifacts and returns the outcome with
// its score set. Both paths use the verifier, so the caller must have one.
asio::awaitable<VerificationOutcome> ZorneService::verifyPopulation(RunState& state, int64_t generation)
{
    const ZorneSettings settings = m_deps.settings();
    // With fitness off only the merged text is checked, as an empty string when there is no merge
    // yet; no artifact is stamped and the score is 0.
    if (!settings.fitnessEnabled) {
        const Artifact* merged = state.blackboard.get(reserved::MERGE_KEY);
        // Built before the wait: GCC 12 destroys a conditional's temporary twice inside co_await.
        std::string mergedContent = merged ? merged->content : std::string();
        auto outcome = co_await m_deps.verifier->legacyCheck(std::move(mergedContent), state.signal);
        outcome.score = 0;
        co_return outcome;
    }
    // Merge results and baselines sit on the same blackboard as task artifacts and are left out,
    // so they are not graded as members of the population.
    std::vector<std::string> keys;
    for (const auto& [key, artifact] : state.blackboard)
        if (!reserved::isReservedKey(key) && !artifact.flag("bracketNode") && !artifact.flag("baseline"))
            keys.push_back(key);
    // Taken before the wait and asked again after it: a verdict is stamped only where
    // `stillGraded` still yields an artifact.
    const GradedArtifacts graded(state.blackboard, keys);
    auto outcome = co_await m_deps.verifier->verify(keys, state.plan, state.blackboard, state.signal, state.fitnessGenerate);
    outcome.score = generationScore(outcome.verdictsByTask);
    std::vector<std::pair<std::string, Json>> stamped;
    for (const auto& [taskId, verdict] : outcome.verdictsByTask)
        if (Artifact* artifact = graded.stillGraded(state.blackboard, taskId)) {
            Json& meta = artifact->mutableMetadata();
            meta["fitness"] = verdict;
            // The first stamp wins: an artifact first graded in generation 1 keeps that number
            // when generation 3 grades it again, while its fitness is overwritten.
            if (!meta.contains("generation"))
                meta["generation"] = generation;
            stamped.emplace_back(taskId, verdict);
        }
    log::info(ZORNE_SERVICE_LOG, "Gen {} — {}", generation, outcome.summaryLine);
    // Shows the fresh verdicts before the tie-break, which may wait on models.
    state.emitNow();
    co_await runJudgeTieBreak(std::move(stamped), state.blackboard, state.userPrompt, state.fitnessGenerate,
        m_deps.models.resolveMixedRotation("mix:premium"), state.signal);
    co_return outcome;
}

// Makes one attempt at repair: asks for more tasks with the verifier's issues as context, appends
// them and runs them. Nothing is verified again here, so the caller's outcome still describes the
// state before the repair.
asio::awaitable<void> ZorneService::runFailureRepair(std::shared_ptr<RunState> state, const VerificationOutcome& outcome)
{
    if (outcome.passesVerification || !state->spawnOptions.allowDynamicSpawn || !m_deps.spawnEngine)
        co_return;
    SpawnContext context = spawnContext(*state);
    context.verifierIssues = outcome.issues;
    if (const Artifact* merged = state->blackboard.get(reserved::MERGE_KEY))
        context.mergedContent = merged->content;
    auto requests = co_await m_deps.spawnEngine->decide(context);
    if (requests.empty())
        co_return;
    auto appended = appendReviewers(*state, requests);
    // A refused append only skips the repair; the run goes on with what it has.
    if (appended.error) {
        log::warn(ZORNE_SERVICE_LOG, "failure-repair mutation skipped: {}", *appended.error);
        co_return;
    }
    const auto n = static_cast<int64_t>(requests.size());
    adoptAppended(*state, appended);
    state->telemetry.dynamic_agents_spawned += n;
    recordSpawns(*state, appended.addedSpecs, requests, "fr", 0);
    co_await runExecutionLoop(state, PassOptions{PassDeadline::Enforced, PassStreaming::Off});
    // Raised only once the pass is over, unlike the telemetry above. Tasks bred by `runEvolution`
    // raise the telemetry but not this count.
    state->spawnCount += n;
}

// `firstScore` is what the first bred generation must beat. `last` goes in with the verdicts that
// guide breeding and comes out with those of the newest generation verified.
asio::awaitable<void> ZorneService::runEvolution(std::shared_ptr<RunState> state, double firstScore,
    std::optional<VerificationOutcome>& last)
{
    const ZorneSettings settings = m_deps.settings();
    const bool fitness = settings.fitnessEnabled && m_deps.verifier;
    const bool on = settings.maxGenerations > 0 && fitness && state->spawnOptions.allowDynamicSpawn && m_deps.spawnEngine;
    std::string reason;
    if (!on) {
        // Zero generations is named first, even when fitness is off as well. With generations
        // allowed, a missing verifier or disabled fitness gives "fitness off", and a missing spawn
        // permission or engine gives "evolution off".
        reason = settings.maxGenerations == 0 ? "evolution off" : !fitness ? "fitness off" : "evolution off";
    } else {
        double previous = firstScore;
        for (int64_t cycle = 0;; ++cycle) {
            // With `maxGenerations` 2, cycles 0 and 1 breed and cycle 2 stops here.
            if (cycle >= settings.maxGenerations) {
                reason = "budget";
                break;
            }
            if (isCancelled(state->signal)) {
                reason = "cancelled";
                break;
            }
            if (deadlineHit(state->runId)) {
                reason = "time_budget";
                break;
            }
            SpawnContext context = spawnContext(*state);
            context.generationComplete = true;
            context.generation = cycle;
            if (last)
                context.fitnessByTask = last->verdictsByTask;
            auto requests = co_await m_deps.spawnEngine->decide(context);
            // Checked before the empty case, so a cancel during the decision is not recorded as
            // convergence.
            if (isCancelled(state->signal)) {
                reason = "cancelled";
                break;
            }
            if (requests.empty()) {
                reason = "converged";
                break;
            }
            const auto n = static_cast<int64_t>(requests.size());
            // Makes room for the offspring and for later spawns on top: 8 tasks, 3 requests and a
            // spawn cap of 5 give a limit of 16, which leaves 5 places after the append.
            state->plan.constraints.max_agents = static_cast<int64_t>(state->plan.tasks.size()) + n + state->spawnOptions.spawnCap();
            state->planChanged();
            auto appended = appendTasks(state->plan, requests, AppendCaps{state->plan.constraints.max_agents, 0, n});
            if (appended.error) {
                log::warn(ZORNE_SERVICE_LOG, "breeding mutation skipped: {}", *appended.error);
                reason = "append error";
                break;
            }
            adoptAppended(*state, appended);
            state->telemetry.dynamic_agents_spawned += n;
            recordSpawns(*state, appended.addedSpecs, requests, "gen", 0);
            co_await runExecutionLoop(state, PassOptions{PassDeadline::Enforced, PassStreaming::Tokens});
            if (isCancelled(state->signal)) {
                reason = "cancelled";
                break;
            }
            auto leaves = mergeLeaves(*state);
            MergeResult merged = co_await m_merger.merge(leaves);
            // The entry must exist from the earlier merge. It is updated in place, so its metadata
            // stays, and the merge tree then runs with the new content already there.
            Artifact* mergedEntry = state->blackboard.find(reserved::MERGE_KEY);
            mergedEntry->content = merged.content;
            mergedEntry->timestamp = m_deps.sources.nowMillis();
            co_await runMergeTree(state);
            // The starting population is generation 1, so cycle 0 produces generation 2.
            const int64_t generation = cycle + 2;
            last = co_await verifyPopulation(*state, generation);
            co_await runFailureRepair(state, *last);
            // Rounded to two decimals for telemetry only, 0.837 becoming 0.84; the plateau test
            // uses the exact score, taken before the repair.
            state->telemetry.generations.push_back({generation, js::mathRound(last->score * 100) / 100});
            // A generation that fails to improve ends the loop but is not rolled back: its merge
            // and its outcome in `last` stand.
            if (!improvedOver(last->score, previous)) {
                reason = "plateau";
                break;
            }
            previous = last->score;
        }
    }
    if (!reason.empty())
        state->telemetry.evolution_stopped_reason = reason;
    if (state->telemetry.generations.size() > 1 || on) {
        std::string line;
        // Builds a line such as "Gen 1 0.80 · Gen 2 0.84", with the stop reason in brackets after
        // it.
        for (size_t i = 0; i < state->telemetry.generations.size(); ++i)
            line += (i ? " · " : "") + fmt::format("Gen {} {}", state->telemetry.generations[i].generation,
                                            js::toFixed(state->telemetry.generations[i].score, 2));
        log::info(ZORNE_SERVICE_LOG, "Generations: {}{}", line, reason.empty() ? "" : " (" + reason + ")");
    }
}

} // namespace zornes::engine
